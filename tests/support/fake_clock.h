#pragma once
// A clock source the test drives by hand: counter, counter frequency, failing reads, wall clock.
#include "platform/clock.h"

#include <atomic>
#include <cstdint>

namespace testsupport {

inline std::atomic<int64_t> g_fakeFrequency{0};
inline std::atomic<int64_t> g_fakeCounter{0};
inline std::atomic<bool> g_fakeCounterFails{false};
inline std::atomic<int64_t> g_fakeWall{0};
inline std::atomic<uint64_t> g_fakeReadings{0}; // counter readings asked for, failed ones too

inline const ClockSource kFakeClock{
    .frequency = [] { return g_fakeFrequency.load(); },
    .readCounter =
        [](int64_t& now) {
            ++g_fakeReadings;
            if (g_fakeCounterFails.load())
                return false;
            now = g_fakeCounter.load();
            return true;
        },
    .wallSeconds = [] { return g_fakeWall.load(); },
};

} // namespace testsupport
