#pragma once
// Teardown that fails on leaks: a fixture notes the process's threads and open descriptors when
// it is made, and its teardown checks that no driver thread runs and both counts are back.
#include "stack/link.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Entries of a /proc directory listing, its own descriptor not counted.
inline int CountEntries(const char* path)
{
    int n = 0;
    if (DIR* d = opendir(path)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Threads of this process right now.
inline int ThreadCount() { return CountEntries("/proc/self/task"); }

// Open file descriptors of this process right now.
inline int DescriptorCount() { return CountEntries("/proc/self/fd") - 1; }

// What each open descriptor leads to, for the message of a failed check.
inline std::string DescriptorTargets()
{
    std::string text;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::to_string(own) == e->d_name)
                continue;
            char target[PATH_MAX] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            text += std::string(text.empty() ? "" : ", ") + e->d_name + " " + (n > 0 ? target : "?");
        }
        closedir(d);
    }
    return text;
}

class LeakCheck {
public:
    LeakCheck()
        : m_threads((StartRuntimeThreads(), ThreadCount()))
        , m_descriptors(DescriptorCount())
    {
    }

    // No reader or writer thread of the serial driver runs, and the process holds no more threads
    // and descriptors than when the check was made. A thread just joined can stay listed in /proc
    // for a moment, so the counts get a deadline to come back.
    ::testing::AssertionResult NothingLeft(std::chrono::milliseconds deadline = kDeadline) const
    {
        if (const uint64_t running = LinkCountersRead().threadsRunning; running != 0)
            return ::testing::AssertionFailure() << running << " serial driver threads still run";
        const bool back =
            WaitUntil([&] { return ThreadCount() <= m_threads && DescriptorCount() <= m_descriptors; }, deadline);
        if (back)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "threads " << ThreadCount() << " (were " << m_threads << "), descriptors " << DescriptorCount()
               << " (were " << m_descriptors << "): " << DescriptorTargets();
    }

private:
    // A sanitizer's runtime starts a helper thread of its own with the first thread a program
    // makes; made here, it is there before the count and no leak of the test.
    static void StartRuntimeThreads()
    {
        static std::once_flag once;
        std::call_once(once, [] { std::thread([] {}).join(); });
    }

    int m_threads;
    int m_descriptors;
};

} // namespace testsupport
