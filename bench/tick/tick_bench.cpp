// Runs the real core and reports how closely the 1 ms tick follows CLOCK_MONOTONIC and what
// the running core costs in CPU time.
#include "platform/clock.h"
#include "stack/core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace {

double MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double RusageCpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

void SleepMs(long ms)
{
    timespec ts{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// CPU share of a bare 1 ms wake-up loop on the same timer: the floor under the core's cost.
double BareWakeUpPercent(double seconds)
{
    PeriodicTimer timer;
    if (!timer.Open() || !timer.Start(1))
        return -1;
    const double cpu0 = ProcessCpuMs();
    const double t0 = MonotonicMs();
    while (MonotonicMs() - t0 < seconds * 1000)
        timer.Wait(1000);
    return (ProcessCpuMs() - cpu0) / (MonotonicMs() - t0) * 100;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--seconds") == 0 || std::strcmp(argv[i], "-s") == 0) && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S]   (default 10)\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be between 0 and 3600\n");
        return 2;
    }

    const double bare = BareWakeUpPercent(seconds < 2 ? seconds : 2);

    const double cpuBefore = ProcessCpuMs();
    const double ruBefore = RusageCpuMs();
    CoreStart();
    const double start = MonotonicMs();
    const uint32_t ticksAtStart = TickCount();

    double maxLag = 0;
    double minLag = 1e300;
    long samples = 0;
    double now = start;
    // Sparse samples keep the observer's own cost out of the CPU figure.
    while ((now = MonotonicMs()) - start < seconds * 1000) {
        SleepMs(20);
        now = MonotonicMs();
        const double ticks = double(uint32_t(TickCount() - ticksAtStart));
        const double lag = (now - start) - ticks;
        if (lag > maxLag)
            maxLag = lag;
        if (lag < minLag)
            minLag = lag;
        ++samples;
    }
    const double end = MonotonicMs();
    const double ticks = double(uint32_t(TickCount() - ticksAtStart));
    TickStop();
    CoreResetHooks();
    CoreLockDestroy();
    const double cpu = ProcessCpuMs() - cpuBefore;
    const double ru = RusageCpuMs() - ruBefore;

    const double wall = end - start;
    const double percent = cpu / wall * 100;
    std::printf("tick benchmark: %.1f s of the real core, %ld samples\n", wall / 1000, samples);
    std::printf("  ticks counted           %.0f for %.1f ms of CLOCK_MONOTONIC\n", ticks, wall);
    std::printf("  drift at the end        %+.2f ms (monotonic minus ticks)\n", wall - ticks);
    std::printf("  lag over the run        max %.2f ms, min %.2f ms\n", maxLag, minLag);
    std::printf("  CPU per second of wall  %.3f ms = %.3f%% of one core (getrusage: %.3f%%)  target: under 0.5%% of one core %s\n",
                cpu / (wall / 1000), percent, ru / wall * 100, percent < 0.5 ? "(met)" : "(NOT met)");
    std::printf("  bare 1 ms wake-up loop  %.3f%% of one core on this machine; the core adds %+.3f%%\n", bare,
                percent - bare);
    return 0;
}
