#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<const ClockSource*> g_source{nullptr};

} // namespace

void ClockSourceInstall(const ClockSource* source)
{
    g_source.store(source, std::memory_order_release);
}

int64_t CounterFrequency()
{
    if (const ClockSource* s = g_source.load(std::memory_order_acquire))
        return s->frequency ? s->frequency() : 0;
    return 1000000000;
}

bool CounterRead(int64_t& now)
{
    if (const ClockSource* s = g_source.load(std::memory_order_acquire))
        return s->readCounter ? s->readCounter(now) : false;
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

int64_t WallClockSeconds()
{
    if (const ClockSource* s = g_source.load(std::memory_order_acquire))
        return s->wallSeconds ? s->wallSeconds() : 0;
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return int64_t(ts.tv_sec);
}
