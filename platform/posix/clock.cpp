/*
 * Reads the monotonic clock as a nanosecond count and the real-time clock as whole seconds; a
 * failed read gives false or 0.
 */
#include "platform/native.h"

#include <ctime>

int64_t NativeCounterFrequency()
{
    return 1000000000;
}

bool NativeCounterRead(int64_t& now)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

int64_t NativeWallClockSeconds()
{
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return int64_t(ts.tv_sec);
}
