/*
 * Tests the tick, the 16-bit deadlines built on it, the nesting global lock and the poll thread.
 * Time comes from a fake counter that tests move by hand. Ticks are then produced by a reading
 * such as TickCount, by a periodic wake-up once a hook or service is installed, or by direct calls
 * after TickStartManual. Installed functions report through global atomics, because they take no
 * arguments and may run on other threads. Tests using the fake clock install it before starting a
 * real tick, and the fixture resets the core on both sides of a test.
 */
#include "platform/clock.h"
#include "stack/core.h"
#include "stack/varex.h"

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

namespace {

using namespace testsupport;
constexpr int64_t kNsPerMs = 1000000;

// What the installed functions saw; reset by every test.
std::atomic<int> g_hookCalls{0};
// Indexed by service number, 1 to 3; entry 0 stays unused.
std::atomic<int> g_serviceCalls[4];
std::atomic<bool> g_sawLockInHook{false};
std::atomic<bool> g_sawLockInService{false};
std::atomic<int> g_pollCalls{0};
std::atomic<bool> g_sawLockInPoll{false};

void CountingHook()
{
    ++g_hookCalls;
    if (CoreLockHeld())
        g_sawLockInHook = true;
}

// An installed function takes no argument that names its slot, so the template makes a separate
// function with its own counter for each service.
template <int N>
void CountingService()
{
    ++g_serviceCalls[N];
    if (CoreLockHeld())
        g_sawLockInService = true;
}

void CountingPoll()
{
    ++g_pollCalls;
    if (CoreLockHeld())
        g_sawLockInPoll = true;
}

// Resetting before and after keeps installed slots, a running tick or a held lock from leaking
// into the next test. TearDown also removes the fake clock, since some tests need the real one,
// and checks that the test thread gave back the lock.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreResetForTest();
        // At this frequency one count is one nanosecond, so kNsPerMs counts make one tick.
        g_fakeFrequency = 1000000000;
        g_fakeCounter = 0;
        g_fakeCounterFails = false;
        g_hookCalls = 0;
        for (auto& c : g_serviceCalls)
            c = 0;
        g_sawLockInHook = false;
        g_sawLockInService = false;
        g_pollCalls = 0;
        g_sawLockInPoll = false;
    }
    void TearDown() override
    {
        CoreResetForTest();
        ClockSourceInstall(nullptr);
        EXPECT_FALSE(CoreLockHeld());
    }
};

struct WakeStep {
    int64_t advance; // counter counts since the previous wake-up
    uint32_t ticks;  // ticks that wake-up must run
};

// One clock setup and the wake-ups that follow each other on it. Steps build on one another: a
// fraction of a millisecond left by one step counts towards the next.
struct CatchUpCase {
    const char* name;
    int64_t frequency;
    bool counterFails;
    std::vector<WakeStep> steps;
};

// Runs each case on a fresh tick: every step moves the fake counter, runs `step`, and then the
// tick counter (itself a reading) must have grown by the step's ticks.
template <size_t N>
void ExpectTicksPerStep(const CatchUpCase (&cases)[N], bool (*start)(), void (*step)())
{
    ClockSourceInstall(&kFakeClock);
    for (const CatchUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        CoreResetForTest();
        g_fakeFrequency = c.frequency;
        g_fakeCounterFails = c.counterFails;
        // Starting well above zero leaves room for the steps that move the counter backwards.
        g_fakeCounter = 7000000000;
        ASSERT_TRUE(start());
        uint32_t total = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            g_fakeCounter += c.steps[i].advance;
            step();
            // The running total is compared, not the step alone, so a tick that arrives late or
            // twice also shows in the steps after it.
            total += c.steps[i].ticks;
            EXPECT_EQ(TickCount(), total) << "step " << i;
        }
    }
}

// A wake-up runs at most 20 ticks and drops whole milliseconds beyond that, but keeps the
// fraction. The first one runs a single tick whatever the counter says. When the counter is
// missing, too slow or fails, a wake-up counts as one tick, so time still moves.
TEST_F(CoreTest, CatchUpFollowsTheCounter)
{
    const int64_t ms = kNsPerMs;
    // In the 50.4 ms case 50 ticks are due, 20 run, 30 are lost and 0.4 ms stays; 0.6 ms more
    // completes one tick, 999999 counts give none and the last single count gives one. At 3579545
    // counts per second a tick takes 3579 counts: 5 * 3579 + 3000 runs 5 and keeps 3000, 578 more
    // makes 3578 and runs none, and one more count completes the tick.
    const CatchUpCase cases[] = {
        {"first wake-up runs one tick", 1000000000, false, {{0, 1}, {0, 0}}},
        {"50.4 ms: 20 ticks, 30 ms lost, 0.4 ms carried",
         1000000000,
         false,
         {{0, 1}, {50 * ms + 400000, 20}, {600000, 1}, {999999, 0}, {1, 1}}},
        {"0.6 ms: no tick and the reading is kept",
         1000000000,
         false,
         {{0, 1}, {600000, 0}, {600000, 1}, {700000, 0}, {100000, 1}}},
        {"exactly 20 and 21 ms", 1000000000, false, {{0, 1}, {20 * ms, 20}, {21 * ms, 20}, {ms, 1}}},
        {"counter with 3579 counts per millisecond",
         3579545,
         false,
         {{0, 1}, {3579 * 5 + 3000, 5}, {578, 0}, {1, 1}, {3579 * 40, 20}}},
        {"counter going backwards runs no tick", 1000000000, false, {{0, 1}, {-5 * ms, 0}}},
        {"no counter: one tick per wake-up", 0, false, {{0, 1}, {0, 1}, {50 * ms, 1}}},
        {"fewer than 1000 counts per second", 999, false, {{0, 1}, {0, 1}, {5000, 1}}},
        {"failed reading: one tick per wake-up", 1000000000, true, {{0, 1}, {0, 1}, {30 * ms, 1}}},
    };
    // A manual start has no thread of its own, so the ticks come from the wake-up call and the
    // TickCount that checks them adds none.
    ExpectTicksPerStep(cases, &TickStartManual, &TickWakeForTest);
}

// With nothing installed there is no periodic wake-up, and the reading itself brings the counter
// up to date. The cap of 20 does not apply here, but one reading still adds at most 32767, the
// furthest a 16-bit deadline can lie behind and still count as passed. With no usable counter the
// time stays at 0, unlike the wake-up, which then counts one tick per call.
TEST_F(CoreTest, ReadingsBringTheCounterUpToDateWithoutTheCatchUpCap)
{
    const int64_t ms = kNsPerMs;
    // In the 40 s case 40000 ticks are due, 32767 are added and the rest is dropped, so the next
    // millisecond adds just 1. In the half-circle case 32767 ms fit exactly, and 32768 ms lose one
    // tick.
    const CatchUpCase cases[] = {
        {"first reading counts one tick", 1000000000, false, {{0, 1}, {0, 0}}},
        {"50.4 ms: all 50 ticks, 0.4 ms carried",
         1000000000,
         false,
         {{0, 1}, {50 * ms + 400000, 50}, {600000, 1}, {999999, 0}, {1, 1}}},
        {"0.6 ms: no tick and the reading is kept",
         1000000000,
         false,
         {{0, 1}, {600000, 0}, {600000, 1}, {700000, 0}, {100000, 1}}},
        {"40 s in one reading", 1000000000, false, {{0, 1}, {40000 * ms, 32767}, {ms, 1}}},
        {"exactly half the circle and one more",
         1000000000,
         false,
         {{0, 1}, {32767 * ms, 32767}, {32768 * ms + 5, 32767}, {ms, 1}}},
        {"counter with 3579 counts per millisecond",
         3579545,
         false,
         {{0, 1}, {3579 * 5 + 3000, 5}, {578, 0}, {1, 1}, {3579 * 40, 40}}},
        {"counter going backwards counts nothing", 1000000000, false, {{0, 1}, {-5 * ms, 0}}},
        {"no counter: time stands still", 0, false, {{0, 0}, {50 * ms, 0}}},
        {"fewer than 1000 counts per second", 999, false, {{0, 0}, {5000, 0}}},
        {"failed reading: time stands still", 1000000000, true, {{0, 0}, {30 * ms, 0}}},
    };
    // The step does nothing to the time; the TickCount in the helper is the reading under test.
    // The check inside it makes sure no wake-up is competing for the ticks.
    ExpectTicksPerStep(cases, &TickStart, [] { EXPECT_FALSE(TickPeriodic()); });
}

TEST_F(CoreTest, ReadingsAtAnySpacingCountWhatTheMillisecondTickCounts)
{
    ClockSourceInstall(&kFakeClock);
    // The second offset passes the 16-bit wrap after 701 ms and the third passes the 32-bit wrap
    // after 3001 ms, so both fall within the readings.
    const uint32_t offsets[] = {0, 0xFFFFu - 700, 0xFFFFFFFFu - 3000};
    for (const uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        CoreResetForTest();
        g_fakeCounter = 5000000000;
        ASSERT_TRUE(TickStart());
        // This reading uses up the single tick that the first one counts. Without it, the first
        // reading in the loop would no longer match the time elapsed.
        ASSERT_EQ(TickCount(), 1u);
        TickCounterSetForTest(offset);
        const int64_t first = g_fakeCounter;
        const uint16_t deadline = DeadlineAfter(100);
        // Gaps from a fraction of a millisecond to 30 s, as rarely woken threads read the tick.
        uint64_t gap = 333333;
        for (int reading = 0; reading < 200; ++reading) {
            // Gaps stay below 30 s and so below the 32767 ms limit of one reading; otherwise ticks
            // would be dropped and the comparison would fail. The first value is 2639768756 ns,
            // which reading 0 cuts down modulo 3 ms to 2768756 ns, making 2 ticks.
            gap = (gap * 7919 + 104729) % (30000ull * kNsPerMs);
            g_fakeCounter += int64_t(reading % 3 == 0 ? gap % (3 * kNsPerMs) : gap);
            // Worked out from the whole time since the start, not added up per gap, so a fraction
            // lost at a single reading would show up sooner or later.
            const uint32_t every = offset + uint32_t((g_fakeCounter - first) / kNsPerMs);
            // DeadlinePassed does the catching up here and TickCount then has to agree with it,
            // which covers both ways of reading. The expected result includes the stretches where
            // an old deadline counts as ahead again.
            ASSERT_EQ(DeadlinePassed(deadline), DeadlineReached(uint16_t(every), deadline)) << "reading " << reading;
            ASSERT_EQ(TickCount(), every) << "reading " << reading;
        }
    }
}

// Checks why one reading is limited to 32767 ticks. After 32868 ms of silence an uncapped counter
// would stand 32768 past the 100 ms deadline and take it for one still ahead. Capped, it stands
// 32667 past it.
TEST_F(CoreTest, DeadlineStillAheadIsPassedAfterAnySilence)
{
    ClockSourceInstall(&kFakeClock);
    const int64_t silencesMs[] = {100, 32767, 32868, 40000, 65536, 65636, 3 * 3600 * 1000};
    for (const int64_t silence : silencesMs) {
        SCOPED_TRACE(silence);
        CoreResetForTest();
        g_fakeCounter = 5000000000;
        ASSERT_TRUE(TickStart());
        // From 65495 the deadline of 100 ms wraps to 59, so the comparison also has to work across
        // the 16-bit wrap.
        TickCounterSetForTest(0xFFFFu - 40);
        const uint16_t deadline = DeadlineAfter(100);
        const uint16_t later = DeadlineAfter(20000);
        g_fakeCounter += silence * kNsPerMs;
        EXPECT_TRUE(DeadlinePassed(deadline)) << "made 100 ms ahead, read once " << silence << " ms later";
        // After a capped reading the later deadline lies 32767 - 20000 = 12767 ticks back, so it
        // counts as passed as well.
        EXPECT_EQ(DeadlinePassed(later), silence >= 20000);
    }
}

TEST_F(CoreTest, TickStopFreezesTheCounterAtItsLastReading)
{
    ClockSourceInstall(&kFakeClock);
    g_fakeCounter = 5000000000;
    ASSERT_TRUE(TickStart());
    EXPECT_EQ(TickCount(), 1u);
    // 12 ms on top of the first tick make 13, and the reading in the next line is what counts
    // them; time that passes unread before TickStop would not be in the frozen value.
    g_fakeCounter += 12 * kNsPerMs;
    EXPECT_EQ(TickCount(), 13u);
    TickStop();
    g_fakeCounter += 500 * kNsPerMs;
    EXPECT_EQ(TickCount(), 13u);
    // The deadline is 14 while the counter stays at 13, so a stopped tick leaves it unreached
    // however far the clock moves.
    const uint16_t deadline = DeadlineAfter(1);
    EXPECT_FALSE(DeadlinePassed(deadline));
}

// Follows one counter through changes between readings and periodic wake-ups: 1, then 6 and 9,
// capped at 29, by reading to 30, with the hook to 32 and by reading again to 39. No tick may be
// lost or counted twice at a change.
TEST_F(CoreTest, WakeUpRunsOnlyWhileSomethingIsInstalled)
{
    ClockSourceInstall(&kFakeClock);
    g_fakeCounter = 5000000000;
    ASSERT_TRUE(TickStart());
    EXPECT_FALSE(TickPeriodic());
    EXPECT_EQ(TickCount(), 1u);
    g_fakeCounter += 5 * kNsPerMs;

    // Installing counts the time so far on demand, then the thread counts: 3 ms, 3 runs.
    TickServiceSet(1, &CountingService<1>);
    EXPECT_TRUE(TickPeriodic());
    EXPECT_EQ(TickCount(), 6u);
    // The fake counter stands still between these steps, so extra wake-ups of the thread run
    // nothing and exact counts can be checked.
    g_fakeCounter += 3 * kNsPerMs;
    ASSERT_TRUE(WaitUntil([] { return g_serviceCalls[1] == 3; }));
    EXPECT_EQ(TickCount(), 9u);

    // The thread keeps its cap: of 50.4 ms it runs 20 ticks and never makes up the rest.
    g_fakeCounter += 50 * kNsPerMs + 400000;
    ASSERT_TRUE(WaitUntil([] { return TickCount() == 29u; }));
    EXPECT_EQ(g_serviceCalls[1], 23);

    TickServiceSet(1, nullptr);
    // The thread leaves periodic work in its own time, so the test has to wait before it moves the
    // counter; otherwise the thread might still run those ticks.
    ASSERT_TRUE(WaitUntil([] { return !TickPeriodic(); }));
    EXPECT_EQ(TickCount(), 29u);
    g_fakeCounter += 600000;
    EXPECT_EQ(TickCount(), 30u) << "readings go on from the thread's last one, fraction included";

    TickHookSet(&CountingHook);
    EXPECT_TRUE(TickPeriodic());
    g_fakeCounter += 2 * kNsPerMs;
    ASSERT_TRUE(WaitUntil([] { return g_hookCalls == 2; }));
    // This empties the hook but would leave service 1 in place. Service 1 was removed above, so
    // nothing is left to keep the wake-ups going.
    CoreResetHooks();
    ASSERT_TRUE(WaitUntil([] { return !TickPeriodic(); }));
    g_fakeCounter += 7 * kNsPerMs;
    EXPECT_EQ(TickCount(), 39u);
    EXPECT_EQ(g_hookCalls, 2);
    EXPECT_EQ(g_serviceCalls[1], 23);
    EXPECT_FALSE(g_sawLockInService);
}

// After a manual start neither the clock nor an installed service moves the time; ticks come from
// explicit calls, which is what makes the exact counts in the tests below possible.
TEST_F(CoreTest, ManualTickIgnoresTheCounter)
{
    ClockSourceInstall(&kFakeClock);
    g_fakeCounter = 5000000000;
    ASSERT_TRUE(TickStartManual());
    g_fakeCounter += 80 * kNsPerMs;
    EXPECT_EQ(TickCount(), 0u);
    TickServiceSet(1, &CountingService<1>);
    EXPECT_FALSE(TickPeriodic());
    TickAdvanceForTest(4);
    EXPECT_EQ(TickCount(), 4u);
}

// On the first tick services 1 and 2 run twice and service 3 once. After that 1 and 2 run on each
// tick, giving tick + 1 calls, and 3 runs on every tenth: at tick 35 it has run 1 + 35 / 10 = 4
// times.
TEST_F(CoreTest, FirstTickRunsServicesTwiceTwiceOnceThenByPeriod)
{
    ASSERT_TRUE(TickStartManual());
    TickHookSet(&CountingHook);
    TickServiceSet(1, &CountingService<1>);
    TickServiceSet(2, &CountingService<2>);
    TickServiceSet(3, &CountingService<3>);

    TickAdvanceForTest(1);
    EXPECT_EQ(g_hookCalls, 1);
    EXPECT_EQ(g_serviceCalls[1], 2);
    EXPECT_EQ(g_serviceCalls[2], 2);
    EXPECT_EQ(g_serviceCalls[3], 1);

    for (int tick = 2; tick <= 35; ++tick) {
        TickAdvanceForTest(1);
        EXPECT_EQ(g_hookCalls, tick);
        EXPECT_EQ(g_serviceCalls[1], tick + 1);
        EXPECT_EQ(g_serviceCalls[2], tick + 1);
        EXPECT_EQ(g_serviceCalls[3], 1 + tick / 10) << "tick " << tick;
    }
    EXPECT_EQ(TickCount(), 35u);
    EXPECT_TRUE(g_sawLockInHook) << "the tick hook runs with the lock held";
    EXPECT_FALSE(g_sawLockInService) << "services run with the lock released";
}

std::atomic<int> g_calls[4];
std::atomic<int> g_depth[4];
// The deepest entry into a single slot; it stays at 1 as long as no slot is entered while it is
// still running.
std::atomic<int> g_maxDepth{0};
// One-shot switch: the call that finds it set clears it and runs the nested ticks, so later calls
// do not nest again.
std::atomic<bool> g_nestOnce{false};
std::atomic<uint32_t> g_nestTicks{1};

// Slot 0 is the tick hook, 1 to 3 the services; the first call runs ticks from inside.
template <int Slot>
void NestingSlot()
{
    // Depth is kept per slot, because a nested tick may properly run the other slots; just a
    // second entry into the same one counts as a fault.
    const int depth = ++g_depth[Slot];
    if (depth > g_maxDepth)
        g_maxDepth = depth;
    ++g_calls[Slot];
    if (g_nestOnce.exchange(false))
        TickAdvanceForTest(g_nestTicks);
    --g_depth[Slot];
}

// Service counts come out as if the ticks had run one after another: 2 ticks give 3, 3 and 1
// calls, and 11 ticks give 12, 12 and 2. The hook is not made up for, so nesting inside it leaves
// 1 call for 2 ticks.
TEST_F(CoreTest, BusySlotIsNotEnteredAgainByANestedTick)
{
    struct Case {
        int nesting;
        uint32_t nestedTicks;
        int calls[4];
    };
    // Every nested tick advances the counters; a busy hook ends it at once, a busy service 1
    // is skipped, a busy service 2 or 3 ends it there. The outer tick then runs what is due.
    const Case cases[] = {
        {0, 1, {1, 3, 3, 1}},
        {1, 1, {2, 3, 3, 1}},
        {2, 1, {2, 3, 3, 1}},
        {3, 1, {2, 3, 3, 1}},
        // Ten nested ticks make service 3 due again while it is still running.
        {3, 10, {11, 12, 12, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "nesting in slot " << c.nesting << ", " << c.nestedTicks << " ticks");
        CoreResetForTest();
        ASSERT_TRUE(TickStartManual());
        // In each case one slot gets the nesting function and the others plain counters, so the
        // nested ticks start from a known place.
        const CoreHook hooks[4] = {&NestingSlot<0>, &NestingSlot<1>, &NestingSlot<2>, &NestingSlot<3>};
        const CoreHook plain[4] = {&CountingHook, &CountingService<1>, &CountingService<2>,
                                   &CountingService<3>};
        // SetUp runs once for the whole test, so the counters have to be cleared again for each
        // case.
        for (auto& v : g_calls)
            v = 0;
        for (auto& v : g_depth)
            v = 0;
        g_hookCalls = 0;
        for (auto& v : g_serviceCalls)
            v = 0;
        g_maxDepth = 0;
        g_nestOnce = true;
        g_nestTicks = c.nestedTicks;
        TickHookSet(c.nesting == 0 ? hooks[0] : plain[0]);
        for (unsigned service = 1; service <= 3; ++service)
            TickServiceSet(service, int(service) == c.nesting ? hooks[service] : plain[service]);

        TickAdvanceForTest(1);
        EXPECT_EQ(TickCount(), 1 + c.nestedTicks);
        EXPECT_EQ(g_maxDepth, 1);
        // A slot holds either the nesting or the plain function, so one of the two counters is
        // zero and the sum is its number of calls.
        EXPECT_EQ(g_hookCalls + g_calls[0], c.calls[0]);
        for (int service = 1; service <= 3; ++service)
            EXPECT_EQ(g_serviceCalls[service] + g_calls[service], c.calls[service]) << "service " << service;
        EXPECT_FALSE(CoreLockHeld());
    }
}

TEST_F(CoreTest, DeadlinesHoldForHalfTheCircleAcrossEveryWrap)
{
    ASSERT_TRUE(TickStartManual());
    // Start values around both wraps. From 0xFFFF - 99 the deadline lands exactly on 0, and from
    // 0xFFFF - 50 it becomes 49, numerically below the current time.
    const uint32_t offsets[] = {0, 0xFFFFu - 50, 0xFFFFu - 99, 0xFFFFu, 0xFFFFFFFFu - 50, 0x12345678u};
    for (const uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        TickCounterSetForTest(offset);
        const uint16_t deadline = DeadlineAfter(100);
        EXPECT_EQ(deadline, uint16_t(offset + 100));
        for (int tick = 1; tick < 100; ++tick) {
            TickAdvanceForTest(1);
            ASSERT_FALSE(DeadlinePassed(deadline)) << "tick " << tick;
        }
        TickAdvanceForTest(1);
        EXPECT_TRUE(DeadlinePassed(deadline));
        // A passed deadline keeps that state for 32767 more ticks. One tick further the signed
        // 16-bit distance turns negative and the same value means a deadline ahead, so a stored
        // deadline must not be kept longer than that.
        TickAdvanceForTest(32767);
        EXPECT_TRUE(DeadlinePassed(deadline)) << "32767 ms after the deadline";
        TickAdvanceForTest(1);
        EXPECT_FALSE(DeadlinePassed(deadline)) << "32768 ms after the deadline";
        EXPECT_EQ(TickCount(), offset + 100 + 32768);
    }
    TickCounterSetForTest(500);
    // A delay of 0 is over at once, because the deadline equals the current tick.
    EXPECT_TRUE(DeadlinePassed(DeadlineAfter(0)));
}

// The result depends on now - deadline taken as a signed 16-bit number. For 5 and 0xFFF0 it is 21,
// so the deadline is reached across the wrap; for 0 and 0x8001 it is 32767, the largest reached
// distance. Exactly half a circle apart, neither value has reached the other.
TEST(DeadlineReachedTest, SignedDistanceOnTheCircle)
{
    struct Case {
        uint16_t now, deadline;
        bool reached;
    };
    const Case cases[] = {
        {100, 100, true},     {99, 100, false},      {5, 0xFFF0, true},       {0xFFF0, 5, false},
        {0x7FFF, 0, true},    {0x8000, 0, false},    {0, 0x8000, false},      {0, 0x8001, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeadlineReached(c.now, c.deadline), c.reached) << c.now << " " << c.deadline;
}

// CoreLockEnter returns the level it reached, and CoreLockExit with that level goes back to the
// one below. Code that calls out from a nested section therefore drops from 2 to 1 and still holds
// the lock, so the function it calls enters at 2, not at 1.
TEST_F(CoreTest, NestedSectionCallingOutRestoresTheLevel)
{
    const uint8_t outer = CoreLockEnter();
    ASSERT_EQ(outer, 1);
    uint8_t level = CoreLockEnter();
    ASSERT_EQ(level, 2);

    CoreLockExit(level);
    EXPECT_TRUE(CoreLockHeld()) << "a nested call-out keeps the outer level";
    const uint8_t hookLevel = CoreLockEnter();
    EXPECT_EQ(hookLevel, 2);
    CoreLockExit(hookLevel);
    level = CoreLockEnter();
    EXPECT_EQ(level, 2);

    CoreLockExit(level);
    EXPECT_EQ(CoreNestingLevel(), outer);
    CoreLockExit(outer);
    EXPECT_FALSE(CoreLockHeld());
    EXPECT_EQ(CoreLockEnter(), 1);
    CoreLockExit(1);
}

// Leaving level 1 frees the lock itself, so another thread can enter, and it starts at its own
// level 1.
TEST_F(CoreTest, OutermostCallOutFreesTheLockForOthers)
{
    uint8_t level = CoreLockEnter();
    CoreLockExit(level);
    // The launch policy forces a real second thread. On the calling thread the lock would simply
    // nest and the test would prove nothing.
    auto other = std::async(std::launch::async, [] {
        const uint8_t l = CoreLockEnter();
        CoreLockExit(l);
        return l;
    });
    ASSERT_EQ(other.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
    level = CoreLockEnter();
    EXPECT_EQ(level, 1);
    CoreLockExit(level);
}

TEST_F(CoreTest, LockExcludesOtherThreadsWhileHeld)
{
    std::atomic<bool> otherIn{false};
    const uint8_t level = CoreLockEnter();
    std::thread other([&] {
        const uint8_t l = CoreLockEnter();
        otherIn = true;
        CoreLockExit(l);
    });
    // Going in and out of level 2 must not hand the lock to the waiting thread, because level 1 is
    // still held.
    const uint8_t inner = CoreLockEnter();
    CoreLockExit(inner);
    EXPECT_FALSE(otherIn);
    CoreLockExit(level);
    EXPECT_TRUE(WaitUntil([&] { return otherIn.load(); }));
    other.join();
}

// ReleaseAll works on the levels of the calling thread. Here the caller holds none while another
// thread sits at level 2, and that thread must keep both.
TEST_F(CoreTest, ReleaseAllLeavesAnotherThreadsLevelsAlone)
{
    std::atomic<bool> holding{false};
    std::atomic<bool> carryOn{false};
    // Starts at -1 so that a holder that never got as far as recording its depth is not mistaken
    // for one that lost its levels.
    std::atomic<int> seenDepth{-1};
    std::thread holder([&] {
        const uint8_t a = CoreLockEnter();
        const uint8_t b = CoreLockEnter();
        holding = true;
        WaitUntil([&] { return carryOn.load(); });
        // Read by the holder itself, since level and ownership are answered for the thread that
        // asks.
        seenDepth = CoreLockHeld() ? CoreNestingLevel() : 0;
        CoreLockExit(b);
        CoreLockExit(a);
    });
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    CoreLockReleaseAll();
    CoreLockExit(1); // a stray exit by a thread that holds nothing changes nothing either
    EXPECT_FALSE(CoreLockHeld());
    carryOn = true;
    holder.join();
    EXPECT_EQ(seenDepth, 2);
    const uint8_t level = CoreLockEnter();
    EXPECT_EQ(level, 1);
    CoreLockExit(level);
}

TEST_F(CoreTest, ReleaseAllGivesBackEveryLevelOfTheCaller)
{
    CoreLockEnter();
    CoreLockEnter();
    CoreLockEnter();
    CoreLockReleaseAll();
    EXPECT_FALSE(CoreLockHeld());
    // CoreLockHeld speaks for the caller alone; entering from another thread shows that the lock
    // was really freed.
    auto other = std::async(std::launch::async, [] {
        const uint8_t l = CoreLockEnter();
        CoreLockExit(l);
        return l;
    });
    ASSERT_EQ(other.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
}

TEST_F(CoreTest, SectionsFromManyThreadsKeepLevelsRight)
{
    // A plain long on purpose: if two threads were ever inside together, increments could be lost
    // and the sum would fall short of 20000.
    long shared = 0;
    std::atomic<bool> wrongLevel{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                const uint8_t a = CoreLockEnter();
                uint8_t b = CoreLockEnter();
                if (a != 1 || b != 2)
                    wrongLevel = true;
                // Dropping to level 1 and coming back in the middle of the section imitates a
                // nested call-out; the thread must find itself at 1 and 2 again, with no other
                // thread let in between.
                CoreLockExit(b);
                b = CoreLockEnter();
                ++shared;
                CoreLockExit(b);
                if (CoreNestingLevel() != 1)
                    wrongLevel = true;
                CoreLockExit(a);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 4 * 5000);
    EXPECT_FALSE(wrongLevel);
}

// No fake clock is installed, so the deadlines run on real time. Each round takes the core down
// completely, which shows that CoreStart can build up tick, hooks and lock again from nothing.
TEST_F(CoreTest, StartsAndStopsManyTimesWithTheRealTick)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CoreStart();
        EXPECT_FALSE(CoreLockHeld());
        EXPECT_EQ(PollSlotGet(), CoreHook(&AppPoll));
        const uint16_t deadline = DeadlineAfter(5);
        EXPECT_TRUE(WaitUntil([&] { return DeadlinePassed(deadline); }));
        TickStop();
        EXPECT_TRUE(TickStopRequested());
        EXPECT_TRUE(TickThreadEnded());
        CoreResetHooks();
        EXPECT_EQ(PollSlotGet(), CoreHook(&EmptyHook<>));
        // The lock goes last. A tick runs its hook with the lock held, so the tick thread must
        // have ended before the lock is destroyed.
        CoreLockDestroy();
    }
    // Starting again while the tick runs replaces it instead of adding a second one.
    CoreStart();
    CoreStart();
    const uint16_t deadline = DeadlineAfter(5);
    EXPECT_TRUE(WaitUntil([&] { return DeadlinePassed(deadline); }));
    TickStop();
    EXPECT_TRUE(TickThreadEnded());
}

std::atomic<int> g_burstCalls{0};
std::atomic<bool> g_burstBlocked{false};

// The first tick runs service 1 twice; the fifth tick of the burst blocks until TickStop.
void BurstService()
{
    if (++g_burstCalls == 2 + 5) {
        g_burstBlocked = true;
        WaitUntil([] { return TickStopRequested(); });
    }
}

// The 20 ms make 20 ticks due, within the cap, and the service blocks in the fifth. TickStop must
// abandon the other 15, leaving 1 + 5 ticks and 2 + 5 calls.
TEST_F(CoreTest, TickStopDuringABurstSkipsTheRestAndEndsTheThread)
{
    ClockSourceInstall(&kFakeClock);
    g_fakeCounter = 9000000000;
    g_burstCalls = 0;
    g_burstBlocked = false;
    // Installed before the start, so the very first tick already runs the service and gives it the
    // two calls that the count above relies on.
    TickServiceSet(1, &BurstService);
    ASSERT_TRUE(TickStart());
    // The counter stands still, so after the first tick the wake-ups run none.
    ASSERT_TRUE(WaitUntil([] { return g_burstCalls == 2; }));
    EXPECT_EQ(TickCount(), 1u);

    g_fakeCounter += 20 * kNsPerMs;
    ASSERT_TRUE(WaitUntil([] { return g_burstBlocked.load(); }));
    TickStop();
    EXPECT_TRUE(TickThreadEnded());
    EXPECT_EQ(TickCount(), 1u + 5);
    EXPECT_EQ(g_burstCalls, 2 + 5);
}

// Handshake with the blocked function: it sets g_stuckIn once it is inside and stays there until
// the test sets g_stuckRelease.
std::atomic<bool> g_stuckIn{false};
std::atomic<bool> g_stuckRelease{false};

void StuckService()
{
    g_stuckIn = true;
    WaitUntil([] { return g_stuckRelease.load(); });
}

TEST_F(CoreTest, TickThatWillNotEndIsLeftBehindWithoutHarmingTheNextStart)
{
    g_stuckIn = false;
    g_stuckRelease = false;
    TickServiceSet(1, &StuckService);
    ASSERT_TRUE(TickStart());
    ASSERT_TRUE(WaitUntil([] { return g_stuckIn.load(); }));
    TickStop(); // gives up after its time limit: the service still blocks
    EXPECT_FALSE(TickThreadEnded());
    // Empties the slot so that the new tick does not walk into the blocking service as well.
    TickServiceSet(1, nullptr);

    ClockSourceInstall(&kFakeClock);
    // With no usable counter a wake-up counts exactly one tick, which makes the check at the end
    // exact.
    g_fakeFrequency = 0;
    ASSERT_TRUE(TickStartManual());
    EXPECT_FALSE(TickStopRequested()) << "a fresh record, not the abandoned one";
    const uint32_t before = TickCount();
    // The old thread is let go only after the new start, so it wakes up to find its own record
    // replaced and must not count into the new one.
    g_stuckRelease = true;
    // Once the old thread has left its catch-up it runs no more ticks and the new ones count.
    EXPECT_TRUE(WaitUntil([&] {
        TickWakeForTest();
        return TickCount() != before;
    }));
    // From here one wake-up must add one tick, neither swallowed by the old thread nor doubled by
    // it.
    const uint32_t after = TickCount();
    TickWakeForTest();
    EXPECT_EQ(TickCount(), after + 1);
}

// The hook runs with the global lock held, so blocking here keeps the lock taken. The explicit 10
// s limit ends the block if the release never comes.
void StuckHook()
{
    g_stuckIn = true;
    WaitUntil([] { return g_stuckRelease.load(); }, std::chrono::milliseconds(10000));
}

TEST_F(CoreTest, TickStopDoesNotWaitForTheLockAHookHolds)
{
    g_stuckIn = false;
    g_stuckRelease = false;
    TickHookSet(&StuckHook);
    ASSERT_TRUE(TickStart());
    ASSERT_TRUE(WaitUntil([] { return g_stuckIn.load(); }));
    // TickStop runs on a second thread so that the test can time it and can still release the hook
    // if it hangs.
    auto stop = std::async(std::launch::async, [] { TickStop(); });
    EXPECT_EQ(stop.wait_for(kDeadline), std::future_status::ready) << "the hook still holds the global lock";
    g_stuckRelease = true;
    stop.wait();
    TickHookSet(nullptr);
}

TEST_F(CoreTest, PollThreadCallsTheSlotUnlockedAndEndsOnItsFlag)
{
    PollSlotSet(&CountingPoll);
    PollStopSet();
    PollStopClear(); // the creator clears a stale flag
    std::atomic<bool> ended{false};
    std::thread poll([&] {
        PollThreadMain();
        ended = true;
    });
    ASSERT_TRUE(WaitUntil([] { return g_pollCalls >= 3; }));
    PollStopSet();
    // Read after the flag is set, so a later increase can only come from a call that had already
    // got past the check of the flag.
    const int callsAtStop = g_pollCalls;
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
    poll.join();
    EXPECT_LE(g_pollCalls - callsAtStop, 1) << "at most the call already under way";
    EXPECT_FALSE(g_sawLockInPoll);
}

TEST_F(CoreTest, StopSetBeforeThePollThreadRunsIsNotLost)
{
    // A connect directly followed by a disconnect: the stop comes before the thread's first step.
    PollSlotSet(&CountingPoll);
    // The creator clears the flag before the thread exists. If PollThreadMain cleared it on entry,
    // the stop set here would be wiped out and the thread would run on.
    PollStopClear();
    PollStopSet();
    std::atomic<bool> ended{false};
    std::thread poll([&] {
        PollThreadMain();
        ended = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
    poll.join();
    // Zero calls means the flag is looked at before the slot is called for the first time.
    EXPECT_EQ(g_pollCalls, 0);
}

// The poll thread keeps running across the reset, so the slot is swapped under a live reader. It
// must pick up the empty hook, with at most the call already under way still reaching the old one.
TEST_F(CoreTest, ResetHooksLeavesEmptyHookEverywhereButService1)
{
    TickHookSet(&CountingHook);
    TickServiceSet(1, &CountingService<1>);
    TickServiceSet(2, &CountingService<2>);
    TickServiceSet(3, &CountingService<3>);
    PollSlotSet(&CountingPoll);

    PollStopClear();
    std::atomic<bool> ended{false};
    std::thread poll([&] {
        PollThreadMain();
        ended = true;
    });
    ASSERT_TRUE(WaitUntil([] { return g_pollCalls >= 1; }));
    CoreResetHooks();
    const int callsAtReset = g_pollCalls;

    const CoreHook empty = &EmptyHook<>;
    EXPECT_EQ(TickHookGet(), empty);
    // Service 1 survives the reset, so whoever needs it gone has to remove it with TickServiceSet.
    EXPECT_EQ(TickServiceGet(1), CoreHook(&CountingService<1>));
    EXPECT_EQ(TickServiceGet(2), empty);
    EXPECT_EQ(TickServiceGet(3), empty);
    EXPECT_EQ(PollSlotGet(), empty);

    PollStopSet();
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
    poll.join();
    EXPECT_LE(g_pollCalls - callsAtReset, 1);
}

// Setting null stores the empty hook, so a tick can call the slots without checking them, as the
// three ticks at the end do. Service numbers outside 1 to 3 are ignored by the setter and give
// nullptr from the getter.
TEST_F(CoreTest, SlotSettersRefuseNullAndUnknownServices)
{
    TickHookSet(nullptr);
    PollSlotSet(nullptr);
    TickServiceSet(2, nullptr);
    TickServiceSet(0, &CountingService<1>);
    TickServiceSet(4, &CountingService<1>);
    const CoreHook empty = &EmptyHook<>;
    EXPECT_EQ(TickHookGet(), empty);
    EXPECT_EQ(PollSlotGet(), empty);
    EXPECT_EQ(TickServiceGet(2), empty);
    EXPECT_EQ(TickServiceGet(1), empty);
    EXPECT_EQ(TickServiceGet(0), nullptr);
    EXPECT_EQ(TickServiceGet(4), nullptr);
    ASSERT_TRUE(TickStartManual());
    TickAdvanceForTest(3);
    EXPECT_EQ(TickCount(), 3u);
}

TEST_F(CoreTest, WithoutATickTimeStandsStill)
{
    const uint16_t deadline = DeadlineAfter(1);
    TickAdvanceForTest(5); // the step stays 0 until a tick is started
    EXPECT_EQ(TickCount(), 0u);
    EXPECT_FALSE(DeadlinePassed(deadline));
}

// POSIX zone strings in TZ; Windows takes its zone from the system alone.
#ifndef _WIN32
TEST_F(CoreTest, LocalTimeSecondsUsesTheLocalWallClock)
{
    ClockSourceInstall(&kFakeClock);
    // POSIX zone strings count the offset westwards, so XST-3 is a zone three hours ahead of UTC
    // and local time comes out 3 * 3600 s higher.
    setenv("TZ", "XST-3", 1);
    // Makes the C library take over the changed TZ; the same call is needed again after the
    // variable is removed, so that later tests do not keep this zone.
    tzset();
    g_fakeWall = 1766016000; // 2025-12-18 00:00:00 UTC
    EXPECT_EQ(LocalTimeSeconds(), 1766016000u + 3 * 3600);
    unsetenv("TZ");
    tzset();
}
#endif

} // namespace
