/*
 * Turns per-thread CPU counters from /proc into figures: two snapshots from ReadThreadTimes go
 * through Used, whose result can be summed with Total, and the text functions format percentages.
 * WakeLoop measures its own thread for comparison; its constructor, thread and Stop share one
 * State, which the destructor frees after the join.
 */
#include "bench/support/cpu.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

double ThreadSeconds(const std::string& task)
{
    // sum_exec_runtime in nanoseconds: far finer than the 10 ms clock ticks of stat.
    {
        // The first number in schedstat is the run time; when it cannot be read, control falls
        // through to stat.
        std::ifstream sched(task + "/schedstat");
        unsigned long long runNs = 0;
        if (sched >> runNs)
            return double(runNs) / 1e9;
    }
    std::ifstream statFile(task + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The thread name sits in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one; skipping ") " leaves field 3 first.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size())
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 (utime, stime), counted from the pid as field 1.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    // At 100 ticks per second, 250 ticks give 2.5 s.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

} // namespace

ThreadTimes ReadThreadTimes(pid_t pid)
{
    ThreadTimes out;
    const std::string dir = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string task = dir + "/" + e->d_name;
        ThreadTime t;
        std::ifstream comm(task + "/comm");
        std::getline(comm, t.name);
        t.seconds = ThreadSeconds(task);
        out[pid_t(std::atol(e->d_name))] = t;
    }
    closedir(d);
    return out;
}

ThreadTimes Used(const ThreadTimes& before, const ThreadTimes& after)
{
    ThreadTimes out;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        ThreadTime used = t;
        // A thread at 1.5 s before and 1.75 s after comes out as 0.25 s.
        if (was != before.end())
            used.seconds -= was->second.seconds;
        out[tid] = used;
    }
    return out;
}

double Total(const ThreadTimes& times)
{
    double sum = 0;
    for (const auto& [tid, t] : times)
        sum += t.seconds;
    return sum;
}

double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct WakeLoop::State {
    std::atomic<bool> stop{false};
    std::thread thread;
    double percent = -1;
};

WakeLoop::WakeLoop() : m_state(new State)
{
    std::promise<pid_t> started;
    std::future<pid_t> tid = started.get_future();
    m_state->thread = std::thread([this, &started] {
        State& s = *m_state;
        const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        itimerspec every{};
        every.it_interval.tv_nsec = 1000000;
        // it_value arms the first expiry; left at zero, the timer would stay disarmed and read()
        // would block for good.
        every.it_value.tv_nsec = 1000000;
        if (fd < 0 || timerfd_settime(fd, 0, &every, nullptr) != 0) {
            if (fd >= 0)
                close(fd);
            // The constructor waits on this promise, so it must be fulfilled on failure too;
            // percent stays -1.
            started.set_value(gettid());
            return;
        }
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const double wall0 = MonotonicSeconds();
        started.set_value(gettid());
        uint64_t expirations = 0;
        // Each read() blocks until the next expiry, so a stop request is noticed after about 1 ms
        // at most on an idle core.
        while (!s.stop.load(std::memory_order_relaxed))
            if (read(fd, &expirations, sizeof expirations) < 0)
                break;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        const double wall = MonotonicSeconds() - wall0;
        close(fd);
        const double cpu = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        // 0.02 s of CPU over 10 s of wall time gives 0.2.
        s.percent = wall > 0 ? 100.0 * cpu / wall : -1;
    });
    m_tid = tid.get();
}

WakeLoop::~WakeLoop()
{
    Stop();
    delete m_state;
}

double WakeLoop::Stop()
{
    if (!m_stopped) {
        // Relaxed order is enough for the flag: join() is what makes the thread's percent visible
        // here.
        m_state->stop.store(true, std::memory_order_relaxed);
        m_state->thread.join();
        m_percent = m_state->percent;
        m_stopped = true;
    }
    return m_percent;
}

std::string CpuText(double percent, double loopPercent)
{
    char text[96];
    // Without a positive loop figure there is nothing to divide by; 0.5 beside a loop of 0.25
    // prints 2.00x.
    if (loopPercent > 0)
        std::snprintf(text, sizeof text, "%.3f%% of one core (%.2fx the loop)", percent, percent / loopPercent);
    else
        std::snprintf(text, sizeof text, "%.3f%% of one core", percent);
    return text;
}

std::string AimText(double percent, double loopPercent, double percentAim, double multipleAim)
{
    char text[160];
    // With percent 0.3, a loop of 0.2 and aims of 3.0 and 2.0, both parts read "met": 0.3 is under
    // 3.0 and under 0.4.
    std::snprintf(text, sizeof text, "aim under %.1f%% on a quiet machine: %s; under %.1fx the loop: %s", percentAim,
                  percent < percentAim ? "met" : "NOT met", multipleAim,
                  loopPercent <= 0 ? "no loop" : percent < multipleAim * loopPercent ? "met" : "NOT met");
    return text;
}

} // namespace bench
