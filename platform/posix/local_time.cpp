#include "platform/clock.h"

#include <ctime>

uint32_t LocalWallSeconds()
{
    const time_t now = time_t(WallClockSeconds());
    // Re-read the zone each time, so a change of the system's zone counts at once.
    tzset();
    tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    const time_t asIfUtc = timegm(&local);
    return uint32_t(uint64_t(int64_t(asIfUtc)));
}

bool LocalCalendarTime(std::time_t when, std::tm& out)
{
    return localtime_r(&when, &out) != nullptr;
}
