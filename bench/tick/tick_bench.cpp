// The real core's tick: how closely it follows CLOCK_MONOTONIC and what it costs, read on
// demand (nothing installed, as in this system), in a process that only has the core started,
// and with a service installed, when the 1 ms wake-up runs as it always did before.
#include "bench/support/cpu.h"
#include "stack/core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kIdleChild = "--idle-child";
constexpr timespec kHalfPeriod{.tv_sec = 0, .tv_nsec = 500000};
// Keeps the timed readings from being optimised away.
volatile unsigned g_readingSink;

void SleepMs(long ms)
{
    timespec ts{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Not EmptyHook: installing it starts the 1 ms wake-up.
void Nothing() {}

double TickThreadSeconds(const bench::ThreadTimes& used)
{
    double sum = 0;
    for (const auto& [tid, t] : used)
        if (t.name == "brisko-tick")
            sum += t.seconds;
    return sum;
}

// Reads the tick every 20 ms for `seconds` beside the loop and prints how it kept step.
void FollowTheClock(const char* title, double seconds)
{
    bench::WakeLoop loop;
    const bench::ThreadTimes before = bench::ReadThreadTimes();
    const double start = bench::MonotonicSeconds();
    const uint32_t ticksAtStart = TickCount();
    double maxLag = -1e300, minLag = 1e300;
    long samples = 0;
    // Sparse samples keep the observer's own cost out of the figures.
    while (bench::MonotonicSeconds() - start < seconds) {
        SleepMs(20);
        const double lag = (bench::MonotonicSeconds() - start) * 1e3 - double(uint32_t(TickCount() - ticksAtStart));
        maxLag = lag > maxLag ? lag : maxLag;
        minLag = lag < minLag ? lag : minLag;
        ++samples;
    }
    const double wall = bench::MonotonicSeconds() - start;
    const double ticks = double(uint32_t(TickCount() - ticksAtStart));
    const double tick = 100.0 * TickThreadSeconds(bench::Used(before, bench::ReadThreadTimes())) / wall;
    const double bare = loop.Stop();
    std::printf("%s (%.1f s, %ld readings 20 ms apart):\n", title, wall, samples);
    std::printf("  ticks counted           %.0f for %.1f ms of CLOCK_MONOTONIC\n", ticks, wall * 1e3);
    std::printf("  drift at the end        %+.2f ms (monotonic minus ticks)\n", wall * 1e3 - ticks);
    std::printf("  lag over the run        max %.2f ms, min %.2f ms\n", maxLag, minLag);
    std::printf("  tick thread             %s\n", bench::CpuText(tick, bare).c_str());
    std::printf("  bare 1 kHz loop beside  %.3f%% of one core\n", bare);
}

// One reading (lock, counter, catch-up) on a started core, averaged over many.
double ReadingNs()
{
    constexpr int kReadings = 1000000;
    const double t0 = bench::MonotonicSeconds();
    unsigned sink = 0;
    for (int i = 0; i < kReadings; ++i)
        sink += DeadlineNow();
    const double t1 = bench::MonotonicSeconds();
    g_readingSink = sink;
    return (t1 - t0) * 1e9 / kReadings;
}

// The CPU of a process of its own that starts the core and then only waits, as a window that
// is open but not connected does.
void IdleProcess(double seconds)
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        std::perror("pipe");
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) > 0)
            execl(self, "tick_bench", kIdleChild, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    char ready = 0;
    if (pid < 0 || read(fromChild[0], &ready, 1) != 1) {
        std::printf("idle process: the child did not start\n");
        close(toChild[1]);
        close(fromChild[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        return;
    }
    bench::WakeLoop loop;
    const bench::ThreadTimes before = bench::ReadThreadTimes(pid);
    const double start = bench::MonotonicSeconds();
    SleepMs(long(seconds * 1000));
    const bench::ThreadTimes used = bench::Used(before, bench::ReadThreadTimes(pid));
    const double wall = bench::MonotonicSeconds() - start;
    const double bare = loop.Stop();
    close(toChild[1]);
    close(fromChild[0]);
    waitpid(pid, nullptr, 0);
    std::printf("a process with the core started and nothing connected (%.1f s):\n", wall);
    std::printf("  whole process           %s, %s\n", bench::CpuText(100.0 * bench::Total(used) / wall, bare).c_str(),
                bench::AimText(100.0 * bench::Total(used) / wall, bare, 0.1, 0.1).c_str());
    for (const auto& [tid, t] : used)
        std::printf("    %-20s %s\n", t.name.c_str(), bench::CpuText(100.0 * t.seconds / wall, bare).c_str());
    std::printf("  bare 1 kHz loop beside  %.3f%% of one core\n", bare);
}

int IdleChild()
{
    CoreStart();
    if (write(1, "r", 1) != 1)
        return 1;
    char c;
    while (read(0, &c, 1) > 0) {
    }
    TickStop();
    CoreResetHooks();
    CoreLockDestroy();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], kIdleChild) == 0)
        return IdleChild();
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--seconds") == 0 || std::strcmp(argv[i], "-s") == 0) && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S]   (default 10 for each of the three parts)\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be between 0 and 3600\n");
        return 2;
    }

    CoreStart();
    FollowTheClock("on demand: the core started, nothing installed", seconds);
    std::printf("  one reading             %.0f ns (lock, counter, catch-up)\n\n", ReadingNs());

    IdleProcess(seconds);
    std::printf("\n");

    TickServiceSet(3, &Nothing);
    // Half a period out of step: two timers due together would share one wake-up of the core
    // and make each other look cheap.
    nanosleep(&kHalfPeriod, nullptr);
    FollowTheClock("periodic: a service installed, the 1 ms wake-up running", seconds);
    TickServiceSet(3, nullptr);

    TickStop();
    CoreResetHooks();
    CoreLockDestroy();
    return 0;
}
