/*
 * Sends each time query to the installed ClockSource or, when there is none, to the native clock.
 * The shared state is one atomic pointer, published with release and read with acquire, so a
 * reader also sees the fields filled in before the install.
 */
#include "platform/clock.h"

#include <atomic>

#include "platform/native.h"

namespace {

std::atomic<const ClockSource*> g_source{nullptr};

} // namespace

void ClockSourceInstall(const ClockSource* source)
{
    g_source.store(source, std::memory_order_release);
}

bool ClockSourceInstalled()
{
    return g_source.load(std::memory_order_acquire) != nullptr;
}

int64_t CounterFrequency()
{
    if (const ClockSource* s = g_source.load(std::memory_order_acquire))
        return s->frequency ? s->frequency() : 0;
    return NativeCounterFrequency();
}

bool CounterRead(int64_t& now)
{
    // Loaded once, so the test and the call use the same source even if another is installed
    // meanwhile.
    if (const ClockSource* s = g_source.load(std::memory_order_acquire))
        return s->readCounter ? s->readCounter(now) : false;
    return NativeCounterRead(now);
}

int64_t WallClockSeconds()
{
    if (const ClockSource* s = g_source.load(std::memory_order_acquire))
        return s->wallSeconds ? s->wallSeconds() : 0;
    return NativeWallClockSeconds();
}
