/*
 * Checks the recursive lock, the replaceable clock source, local time and the periodic timer. The
 * clock tests install kFakeClock and steer it through the g_fake variables, which the fixture does
 * not reset, so a test sets the ones it reads. Lock and timer tests use real threads and real
 * time; they assert on results and wait with generous limits rather than measuring how long
 * something took.
 */
#include "platform/clock.h"
#include "platform/lock.h"

#include "tests/support/fake_clock.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace testsupport;

// The installed source is shared by the whole process, so TearDown goes back to the system's clock
// even after a failed assertion. The C library keeps the last zone it read, hence the tzset after
// TZ is removed.
class FakeClockTest : public ::testing::Test {
protected:
    void SetUp() override { ClockSourceInstall(&kFakeClock); }
    void TearDown() override
    {
        ClockSourceInstall(nullptr);
#ifndef _WIN32
        unsetenv("TZ");
        tzset();
#endif
    }
};

TEST(RecursiveLockTest, CountsTheCallersLevelsOnly)
{
    RecursiveLock lock;
    EXPECT_FALSE(lock.HeldByCaller());
    EXPECT_FALSE(lock.Release());
    lock.Acquire();
    lock.Acquire();
    lock.Acquire();
    EXPECT_EQ(lock.CallerDepth(), 3u);

    // launch::async forces a second thread. A deferred call would run inside get on this thread,
    // which holds the lock, and both answers would be true.
    auto other = std::async(std::launch::async, [&lock] {
        return std::make_pair(lock.HeldByCaller(), lock.Release());
    });
    const auto [otherHeld, otherReleased] = other.get();
    EXPECT_FALSE(otherHeld);
    EXPECT_FALSE(otherReleased);
    EXPECT_EQ(lock.CallerDepth(), 3u);

    EXPECT_TRUE(lock.Release());
    EXPECT_TRUE(lock.Release());
    EXPECT_EQ(lock.CallerDepth(), 1u);
    EXPECT_TRUE(lock.Release());
    EXPECT_FALSE(lock.HeldByCaller());
    EXPECT_FALSE(lock.Release());

    // Another thread getting in shows that the lock is free and that the surplus Release above did
    // not upset its count. Its depth starts at 1, with nothing left over from the first holder.
    auto taker = std::async(std::launch::async, [&lock] {
        lock.Acquire();
        const uint32_t depth = lock.CallerDepth();
        lock.Release();
        return depth;
    });
    ASSERT_EQ(taker.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(taker.get(), 1u);
}

TEST(RecursiveLockTest, ExcludesOtherThreadsAtAnyDepth)
{
    RecursiveLock lock;
    long shared = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Acquire();
                lock.Acquire();
                // Reading and writing in two steps lets an increment get lost if two threads are
                // ever inside together; the sum would then fall short of 80000. The second Acquire
                // would block for good on a lock that is not recursive.
                const long seen = shared;
                shared = seen + 1;
                lock.Release();
                lock.Release();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, long(kThreads) * kRounds);
}

// CLOCK_MONOTONIC in nanoseconds; on Windows the performance counter at its own frequency.
int64_t SystemCounterFrequency()
{
#ifdef _WIN32
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
#else
    return 1000000000;
#endif
}

TEST(CounterTest, RealCounterIsTheSystemsAndMonotonic)
{
    EXPECT_EQ(CounterFrequency(), SystemCounterFrequency());
    EXPECT_GT(CounterFrequency(), 0);
    int64_t a = 0;
    int64_t b = 0;
    ASSERT_TRUE(CounterRead(a));
    ASSERT_TRUE(CounterRead(b));
    EXPECT_GT(a, 0);
    // Two reads may fall on the same tick, so equal values are allowed.
    EXPECT_GE(b, a);
}

TEST_F(FakeClockTest, SourceReplacesCounterAndWallClock)
{
    g_fakeFrequency = 3579545;
    g_fakeCounter = 123456789;
    g_fakeCounterFails = false;
    g_fakeWall = 1700000000;
    EXPECT_EQ(CounterFrequency(), 3579545);
    int64_t now = 0;
    ASSERT_TRUE(CounterRead(now));
    EXPECT_EQ(now, 123456789);
    EXPECT_EQ(WallClockSeconds(), 1700000000);
    g_fakeCounterFails = true;
    EXPECT_FALSE(CounterRead(now));

    ClockSourceInstall(nullptr);
    EXPECT_EQ(CounterFrequency(), SystemCounterFrequency());
    ASSERT_TRUE(CounterRead(now));
    // With the source removed, a reading equal to the fake one would mean that the fake is still
    // in use.
    EXPECT_NE(now, 123456789);
}

TEST_F(FakeClockTest, MissingMembersMeanNotAvailable)
{
    // Static, because the source stays installed until TearDown, which runs after this function's
    // locals are gone.
    static const ClockSource none{.frequency = nullptr, .readCounter = nullptr, .wallSeconds = nullptr};
    ClockSourceInstall(&none);
    int64_t now = 0;
    EXPECT_EQ(CounterFrequency(), 0);
    EXPECT_FALSE(CounterRead(now));
    EXPECT_EQ(WallClockSeconds(), 0);
}

// POSIX zone strings in TZ; Windows takes its zone from the system alone.
#ifndef _WIN32
struct LocalCase {
    // In a POSIX zone string a positive offset lies west of UTC, so the sign is the reverse of the
    // usual one: XST-2 is two hours ahead and adds 7200, XST5 is five hours behind and takes off
    // 18000.
    const char* zone;
    int64_t wall;
    uint32_t expected;
};

TEST_F(FakeClockTest, LocalSecondsCountLocalTimeAsIfUtc)
{
    const LocalCase cases[] = {
        {"UTC0", 0, 0},
        {"UTC0", 1700000000, 1700000000u},
        {"XST-2", 1700000000, 1700000000u + 7200},
        {"XST5", 1700000000, 1700000000u - 5 * 3600},
        {"XST-5:30", 86400, 86400u + 5 * 3600 + 1800},
        // Central European summer time on 2026-07-01 12:00 UTC: two hours ahead.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, 1782907200u + 7200},
        // Beyond 2106 only the low 32 bits are kept.
        {"UTC0", (int64_t(1) << 32) + 5, 5},
    };
    for (const LocalCase& c : cases) {
        setenv("TZ", c.zone, 1);
        // A changed TZ takes effect for certain only after tzset, so it must come before the
        // conversion.
        tzset();
        g_fakeWall = c.wall;
        EXPECT_EQ(LocalWallSeconds(), c.expected) << c.zone << " " << c.wall;
    }
}

#endif

TEST(PeriodicTimerTest, FiresEveryPeriod)
{
    PeriodicTimer timer;
    EXPECT_EQ(timer.Wait(10), PeriodicTimer::WaitResult::Failed);
    ASSERT_TRUE(timer.Open());
    EXPECT_FALSE(timer.Start(0));
    ASSERT_TRUE(timer.Start(1));
    int fired = 0;
    EXPECT_TRUE(WaitUntil([&] {
        // A wait that ends without firing is not counted and simply tried again, so a slow machine
        // delays the test but does not fail it.
        if (timer.Wait(1000) == PeriodicTimer::WaitResult::Fired)
            ++fired;
        return fired >= 5;
    }));
}

TEST(PeriodicTimerTest, CancelEndsAWaitAtOnceUntilRestarted)
{
    PeriodicTimer timer;
    ASSERT_TRUE(timer.Open());
    ASSERT_TRUE(timer.Start(60000));
    // The first expiry is due at once; the next one is a minute away.
    ASSERT_EQ(timer.Wait(1000), PeriodicTimer::WaitResult::Fired);

    auto waiter = std::async(std::launch::async, [&timer] { return timer.Wait(60000); });
    // Cancel may come before or after the other thread has entered Wait. Both give Cancelled,
    // since a cancellation stays in force until the next Start, as the second wait shows.
    timer.Cancel();
    ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiter.get(), PeriodicTimer::WaitResult::Cancelled);
    EXPECT_EQ(timer.Wait(60000), PeriodicTimer::WaitResult::Cancelled);

    ASSERT_TRUE(timer.Start(1));
    EXPECT_TRUE(WaitUntil([&] { return timer.Wait(1000) == PeriodicTimer::WaitResult::Fired; }));
    timer.Close();
    EXPECT_FALSE(timer.IsOpen());
    EXPECT_EQ(timer.Wait(10), PeriodicTimer::WaitResult::Failed);
}

} // namespace
