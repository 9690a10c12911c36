/*
 * Reads the performance counter and the wall clock of Windows, and turns times into local ones.
 * The arithmetic goes through FILETIME counts of 100 ns, so dividing a difference by 10000000
 * gives seconds. LocalWallSeconds follows an installed clock source; the Native functions ask the
 * system directly.
 */
#include "platform/clock.h"
#include "platform/native.h"

#include <windows.h>

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

uint64_t FileTimeValue(const FILETIME& ft)
{
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

} // namespace

int64_t NativeCounterFrequency()
{
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? int64_t(frequency.QuadPart) : 0;
}

bool NativeCounterRead(int64_t& now)
{
    LARGE_INTEGER counter;
    if (!QueryPerformanceCounter(&counter))
        return false;
    now = int64_t(counter.QuadPart);
    return true;
}

int64_t NativeWallClockSeconds()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return int64_t((FileTimeValue(ft) - kUnixEpochFileTime) / 10000000u);
}

uint32_t LocalWallSeconds()
{
    SYSTEMTIME local{};
    if (ClockSourceInstalled()) {
        // The tests' wall clock, turned into local time by the system's zone.
        const uint64_t value = uint64_t(WallClockSeconds()) * 10000000u + kUnixEpochFileTime;
        // FILETIME holds its low half first; the first cast keeps just the lower 32 bits.
        const FILETIME utc{DWORD(value), DWORD(value >> 32)};
        SYSTEMTIME utcTime{};
        if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local))
            return 0;
    } else {
        GetLocalTime(&local);
    }
    // The local time counted as if it were UTC: both calendar times as 100 ns counts.
    FILETIME localFile{};
    // The third field is the day of the week, so this reads Thursday, 1 January 1970.
    const SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    FILETIME epochFile{};
    if (!SystemTimeToFileTime(&local, &localFile) || !SystemTimeToFileTime(&epoch, &epochFile))
        return 0;
    // A local time of 01:00:00 on 1 January 1970 gives 3600, whatever the zone.
    return uint32_t((FileTimeValue(localFile) - FileTimeValue(epochFile)) / 10000000u);
}

bool LocalCalendarTime(std::time_t when, std::tm& out)
{
    return localtime_s(&out, &when) == 0;
}
