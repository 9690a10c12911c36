#pragma once
// Teardown that fails on leaks: a fixture notes the process's threads and open descriptors (on
// Windows its handles) when it is made, and its teardown checks that no driver thread runs and
// both counts are back.
#include "stack/link.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

#ifdef _WIN32

// Threads of this process right now.
inline int ThreadCount()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return n;
}

// Open handles of this process right now (its kernel objects: files, events, threads).
inline int DescriptorCount()
{
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? int(n) : -1;
}

inline std::string DescriptorTargets() { return "handles are not listed on Windows"; }

#else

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

#endif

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
    // makes, and GoogleTest on Windows watches every thread that reports through it with a
    // thread of its own, the main thread's for the life of the process: made here, they are
    // there before the count and no leak of the test.
    static void StartRuntimeThreads()
    {
        static std::once_flag once;
        std::call_once(once, [] { std::thread([] {}).join(); });
#ifdef _WIN32
        static bool watched = false;
        if (watched)
            return;
        watched = true;
        const int before = ThreadCount();
        {
            ::testing::TestPartResultArray results;
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        }
        // The watcher starts suspended and is listed once it runs.
        WaitUntil([&] { return ThreadCount() > before; }, std::chrono::milliseconds(2000));
#endif
    }

    int m_threads;
    int m_descriptors;
};

} // namespace testsupport
