#include "stack/core.h"

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/thread.h"
#include "stack/varex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr uint32_t kTickPeriodMs = 1;
constexpr uint32_t kTimerWaitMs = 1000;
constexpr uint32_t kMaxCatchUpTicks = 20;
// Half the deadline circle: a deadline still ahead at one reading is passed at the next once
// its time has come, however long nobody read the tick (a process stopped or starved longer
// than this would otherwise see such a deadline as far ahead again).
constexpr int64_t kMaxReadingStepMs = 32767;
constexpr auto kTickEndWait = std::chrono::milliseconds(2000);
constexpr auto kPollPause = std::chrono::milliseconds(10);

struct Service16 {
    CoreHook function;
    uint8_t busy;
    uint16_t counter;
    uint16_t period;
};

struct Service32 {
    CoreHook function;
    uint8_t busy;
    uint32_t counter;
    uint32_t period;
};

// Flags are atomic because TickStop, the parked thread and the test probes read them outside
// the lock; the other fields are touched only under the lock.
struct TimerRecord {
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> ended{0};
    uint32_t period = 0;
    int64_t frequency = 0;
    int64_t countsPerMs = 0;
    int64_t lastReading = 0;
    // A started tick (not the manual one of the tests): readings bring the counter up to date.
    bool onDemand = false;
    // A tick thread exists that can run the hook and the services.
    bool hasThread = false;
    // The thread runs the 1 ms wake-up and counts the ticks; readings leave the counter to it.
    // Set only under the lock and parkMutex, so a parked thread never misses it.
    std::atomic<bool> ticking{false};
    PeriodicTimer timer;
    std::mutex endedMutex;
    std::condition_variable endedSignal;
    std::mutex parkMutex;
    std::condition_variable parkSignal;
    TimerRecord* abandonedNext = nullptr;
};

// Never destroyed, so a thread still running while the process exits never meets a destroyed
// lock; made on first use, so no start-up order of the program's objects can come before it.
RecursiveLock& GlobalLock()
{
    static RecursiveLock* const lock = new RecursiveLock;
    return *lock;
}
std::atomic<uint8_t> g_nestingLevel{0};

uint32_t g_tickCounter = 0;
uint16_t g_tickStep = 0;
CoreHook g_tickHook = &EmptyHook<>;
uint8_t g_tickHookBusy = 0;
Service16 g_service1{.function = &EmptyHook<>, .busy = 0, .counter = 1, .period = 1};
Service16 g_service2{.function = &EmptyHook<>, .busy = 0, .counter = 1, .period = 1};
Service32 g_service3{.function = &EmptyHook<>, .busy = 0, .counter = 10, .period = 10};
uint8_t g_catchUpBusy = 0;

CoreHook g_pollSlot = &EmptyHook<>;
std::atomic<uint8_t> g_pollStop{0};

// Never destroyed: a thread still running while the process exits must not meet a destroyed
// condition variable, and a joinable std::thread must not end the program from its destructor.
struct ThreadState {
    std::mutex pollPauseMutex;
    std::condition_variable pollPauseSignal;
    // TickStart and TickStop run on the window's thread; this keeps two callers from crossing.
    std::mutex tickControl;
    std::thread tickThread;
    // A tick thread that would not end keeps its record for good, and the next start takes a
    // fresh one, so the late thread never shares a record or a timer with its successor.
    std::atomic<TimerRecord*> timer{new TimerRecord};
    TimerRecord* abandoned = nullptr;
};

ThreadState& Threads()
{
    static ThreadState* const state = new ThreadState;
    return *state;
}

TimerRecord& Timer()
{
    return *Threads().timer.load(std::memory_order_acquire);
}

CoreHook OrEmpty(CoreHook f)
{
    return f ? f : &EmptyHook<>;
}

template <class Service>
void RunService(Service& service, uint8_t& level)
{
    service.busy = 1;
    while (service.counter >= service.period) {
        service.counter -= service.period;
        const CoreHook function = service.function;
        CoreLockExit(level);
        function();
        level = CoreLockEnter();
    }
    service.busy = 0;
}

// One tick, with the lock held at `level` by the calling thread.
void TickRun(uint8_t& level)
{
    g_tickCounter += g_tickStep;
    ++g_service1.counter;
    ++g_service2.counter;
    ++g_service3.counter;

    if (g_tickHookBusy)
        return;
    g_tickHookBusy = 1;
    g_tickHook();
    g_tickHookBusy = 0;

    if (!g_service1.busy)
        RunService(g_service1, level);
    if (g_service2.busy)
        return;
    RunService(g_service2, level);
    if (g_service3.busy)
        return;
    RunService(g_service3, level);
}

// The catch-up rule: whole milliseconds of the counter since the last reading, the fraction
// carried, the first reading counting one. False when there is no usable counter.
bool TicksDue(TimerRecord& t, int64_t& due)
{
    int64_t now = 0;
    if (t.frequency == 0 || t.countsPerMs == 0 || !CounterRead(now))
        return false;
    if (t.lastReading == 0) {
        t.lastReading = now;
        due = 1;
        return true;
    }
    const int64_t elapsed = now - t.lastReading;
    due = elapsed / t.countsPerMs;
    t.lastReading = now - (elapsed - due * t.countsPerMs);
    return true;
}

// Runs the ticks due since the last reading, at most 20; the lock is held at `level`.
void TickCatchUp(TimerRecord& t, uint8_t& level)
{
    if (g_catchUpBusy)
        return;
    g_catchUpBusy = 1;
    uint32_t n = 1;
    int64_t due = 0;
    if (TicksDue(t, due)) {
        if (due <= 0) {
            g_catchUpBusy = 0;
            return;
        }
        // Whole milliseconds beyond 20 are lost: the last reading has already moved on.
        n = due > int64_t(kMaxCatchUpTicks) ? kMaxCatchUpTicks : uint32_t(due);
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!t.stop.load(std::memory_order_relaxed))
            TickRun(level);
        // Frees the lock for a moment so other threads get in between two ticks.
        CoreLockExit(level);
        level = CoreLockEnter();
    }
    g_catchUpBusy = 0;
}

template <class Counter, class Period>
Counter Drained(Counter counter, uint64_t ticks, Period period)
{
    return Counter(period ? (uint64_t(counter) + ticks) % period : uint64_t(counter) + ticks);
}

// n ticks at once, leaving every counter as n runs of TickRun leave it while every slot holds
// EmptyHook, so a service installed later starts on the same phase as it would have.
void TickAdvance(uint64_t n)
{
    g_tickCounter += uint32_t(n * g_tickStep);
    g_service1.counter = Drained(g_service1.counter, n, g_service1.period);
    g_service2.counter = Drained(g_service2.counter, n, g_service2.period);
    g_service3.counter = Drained(g_service3.counter, n, g_service3.period);
}

// A reading, with the lock held: brings the counter up to date unless the tick thread counts
// it. Nothing stalls a reading as a tick thread can be stalled, so it takes the whole time
// since the last one, up to half the deadline circle.
void TickRead()
{
    TimerRecord& t = Timer();
    if (!t.onDemand || t.ticking.load(std::memory_order_relaxed) || t.stop.load(std::memory_order_relaxed))
        return;
    int64_t due = 0;
    if (!TicksDue(t, due) || due <= 0)
        return;
    TickAdvance(uint64_t(due > kMaxReadingStepMs ? kMaxReadingStepMs : due));
}

bool SlotsInstalled()
{
    const CoreHook empty = &EmptyHook<>;
    return g_tickHook != empty || g_service1.function != empty || g_service2.function != empty ||
           g_service3.function != empty;
}

void TickingSet(TimerRecord& t, bool ticking)
{
    {
        std::lock_guard<std::mutex> hold(t.parkMutex);
        t.ticking.store(ticking, std::memory_order_relaxed);
    }
    t.parkSignal.notify_all();
}

// With the lock held, after a slot changed: something installed wakes a started tick's thread.
void TickFollowSlots()
{
    TimerRecord& t = Timer();
    if (!t.hasThread || t.stop.load(std::memory_order_relaxed) || t.ticking.load(std::memory_order_relaxed) ||
        !SlotsInstalled())
        return;
    // The thread's catch-up drops what lies beyond 20 ticks: count the time up to now first.
    // Before any reading the thread's first wake-up counts the first tick, as after a start.
    if (t.lastReading != 0)
        TickRead();
    TickingSet(t, true);
}

void TickWake(TimerRecord& t)
{
    uint8_t level = CoreLockEnter();
    TickCatchUp(t, level);
    CoreLockExit(level);
}

// One wake-up of the thread; once every slot holds EmptyHook again the thread parks.
void TickThreadWake(TimerRecord& t)
{
    uint8_t level = CoreLockEnter();
    TickCatchUp(t, level);
    if (!SlotsInstalled())
        t.ticking.store(false, std::memory_order_relaxed);
    CoreLockExit(level);
}

// The 1 ms wake-up runs only while something is installed; otherwise the thread sleeps with
// the timer disarmed until a slot is filled or the tick stops.
void TickThreadMain(TimerRecord* t)
{
    ThreadNameSet("brisko-tick");
    bool armed = false;
    while (!t->stop.load(std::memory_order_relaxed)) {
        if (!t->ticking.load(std::memory_order_relaxed)) {
            if (armed)
                t->timer.Pause();
            armed = false;
            std::unique_lock<std::mutex> park(t->parkMutex);
            t->parkSignal.wait(park, [t] {
                return t->stop.load(std::memory_order_relaxed) || t->ticking.load(std::memory_order_relaxed);
            });
            continue;
        }
        if (!armed) {
            armed = t->timer.Start(t->period);
            if (!armed) {
                // No wake-up to be had: readings keep the time, the slots are not run.
                const uint8_t level = CoreLockEnter();
                t->ticking.store(false, std::memory_order_relaxed);
                CoreLockExit(level);
                continue;
            }
        }
        if (t->timer.Wait(kTimerWaitMs) != PeriodicTimer::WaitResult::Fired)
            continue;
        if (t->stop.load(std::memory_order_relaxed))
            continue;
        TickThreadWake(*t);
    }
    std::lock_guard<std::mutex> hold(t->endedMutex);
    t->ended.store(1, std::memory_order_relaxed);
    t->endedSignal.notify_all();
}

// Stops the tick thread of the present record; tickControl is held.
void TickStopHeld()
{
    ThreadState& threads = Threads();
    TimerRecord& t = Timer();
    {
        // Not the global lock: a hook that never returns must not keep TickStop waiting.
        std::lock_guard<std::mutex> hold(t.parkMutex);
        t.stop.store(1, std::memory_order_relaxed);
    }
    t.parkSignal.notify_all();
    t.timer.Cancel();
    if (threads.tickThread.joinable()) {
        bool ended;
        {
            std::unique_lock<std::mutex> wait(t.endedMutex);
            ended = t.endedSignal.wait_for(wait, kTickEndWait, [&t] {
                return t.ended.load(std::memory_order_relaxed) != 0;
            });
        }
        if (!ended) {
            threads.tickThread.detach();
            t.abandonedNext = threads.abandoned;
            threads.abandoned = &t;
            threads.timer.store(new TimerRecord, std::memory_order_release);
            return;
        }
        threads.tickThread.join();
    }
    t.timer.Close();
}

// Clears the record and reads the counter's frequency; tickControl is held.
TimerRecord& TickPrepareHeld()
{
    if (Threads().tickThread.joinable())
        TickStopHeld();
    TimerRecord& t = Timer();
    t.timer.Close();
    const int64_t frequency = CounterFrequency();
    const uint8_t level = CoreLockEnter();
    t.stop.store(0, std::memory_order_relaxed);
    t.ended.store(0, std::memory_order_relaxed);
    t.period = kTickPeriodMs;
    t.frequency = frequency > 0 ? frequency : 0;
    t.countsPerMs = t.frequency / 1000;
    t.lastReading = 0;
    t.onDemand = false;
    t.hasThread = false;
    t.ticking.store(false, std::memory_order_relaxed);
    g_tickStep = 1;
    CoreLockExit(level);
    return t;
}

void PutPollAppPoll()
{
    const uint8_t level = CoreLockEnter();
    g_pollSlot = &AppPoll;
    CoreLockExit(level);
}

template <class T>
void SetLocked(T& slot, T value)
{
    const uint8_t level = CoreLockEnter();
    slot = value;
    CoreLockExit(level);
}

template <class T>
T GetLocked(const T& slot)
{
    const uint8_t level = CoreLockEnter();
    const T value = slot;
    CoreLockExit(level);
    return value;
}

} // namespace

void CoreStart()
{
    g_nestingLevel.store(0, std::memory_order_relaxed);
    TickStart();
    PutPollAppPoll();
    CoreLockReleaseAll();
}

void CoreStartManualTick()
{
    g_nestingLevel.store(0, std::memory_order_relaxed);
    TickStartManual();
    PutPollAppPoll();
    CoreLockReleaseAll();
}

uint8_t CoreLockEnter()
{
    GlobalLock().Acquire();
    const uint8_t level = uint8_t(g_nestingLevel.load(std::memory_order_relaxed) + 1);
    g_nestingLevel.store(level, std::memory_order_relaxed);
    return level;
}

void CoreLockExit(uint8_t level)
{
    // The level is another thread's while it holds the lock: a stray exit leaves it alone.
    if (!GlobalLock().HeldByCaller())
        return;
    g_nestingLevel.store(uint8_t(level - 1), std::memory_order_relaxed);
    GlobalLock().Release();
}

void CoreLockReleaseAll()
{
    while (GlobalLock().HeldByCaller()) {
        g_nestingLevel.store(uint8_t(g_nestingLevel.load(std::memory_order_relaxed) - 1),
                             std::memory_order_relaxed);
        GlobalLock().Release();
    }
}

void CoreLockDestroy()
{
    CoreLockReleaseAll();
}

bool CoreLockHeld()
{
    return GlobalLock().HeldByCaller();
}

uint8_t CoreNestingLevel()
{
    return g_nestingLevel.load(std::memory_order_relaxed);
}

bool TickStart()
{
    ThreadState& threads = Threads();
    std::lock_guard<std::mutex> control(threads.tickControl);
    TimerRecord& t = TickPrepareHeld();
    // Time runs from the readings alone; the timer and the thread serve the hook and services.
    const bool opened = t.timer.Open();
    uint8_t level = CoreLockEnter();
    t.onDemand = true;
    t.hasThread = opened;
    t.ticking.store(opened && SlotsInstalled(), std::memory_order_relaxed);
    CoreLockExit(level);
    if (!opened)
        return false;
    try {
        threads.tickThread = std::thread(TickThreadMain, &t);
    } catch (const std::system_error&) {
        level = CoreLockEnter();
        t.hasThread = false;
        t.ticking.store(false, std::memory_order_relaxed);
        CoreLockExit(level);
        t.timer.Close();
        return false;
    }
    return true;
}

bool TickStartManual()
{
    std::lock_guard<std::mutex> control(Threads().tickControl);
    TickPrepareHeld();
    return true;
}

void TickStop()
{
    std::lock_guard<std::mutex> control(Threads().tickControl);
    TickStopHeld();
}

void CoreResetHooks()
{
    SetLocked(g_tickHook, CoreHook(&EmptyHook<>));
    SetLocked(g_service2.function, CoreHook(&EmptyHook<>));
    SetLocked(g_service3.function, CoreHook(&EmptyHook<>));
    SetLocked(g_pollSlot, CoreHook(&EmptyHook<>));
}

uint16_t DeadlineNow()
{
    const uint8_t level = CoreLockEnter();
    TickRead();
    const uint16_t now = uint16_t(g_tickCounter);
    CoreLockExit(level);
    return now;
}

uint16_t DeadlineAfter(uint16_t ms)
{
    return uint16_t(DeadlineNow() + ms);
}

bool DeadlinePassed(uint16_t deadline)
{
    return DeadlineReached(DeadlineNow(), deadline);
}

void PollThreadMain()
{
    ThreadNameSet("brisko-poll");
    for (;;) {
        const uint8_t stop = g_pollStop.load(std::memory_order_relaxed);
        const uint8_t level = CoreLockEnter();
        const CoreHook poll = g_pollSlot;
        CoreLockExit(level);
        if (stop)
            return;
        poll();
        std::unique_lock<std::mutex> pause(Threads().pollPauseMutex);
        Threads().pollPauseSignal.wait_for(pause, kPollPause, [] {
            return g_pollStop.load(std::memory_order_relaxed) != 0;
        });
    }
}

void PollStopClear()
{
    g_pollStop.store(0, std::memory_order_relaxed);
}

void PollStopSet()
{
    ThreadState& threads = Threads();
    {
        std::lock_guard<std::mutex> hold(threads.pollPauseMutex);
        g_pollStop.store(1, std::memory_order_relaxed);
    }
    threads.pollPauseSignal.notify_all();
}

uint32_t LocalTimeSeconds()
{
    return LocalWallSeconds();
}

void TickHookSet(CoreHook hook)
{
    const uint8_t level = CoreLockEnter();
    g_tickHook = OrEmpty(hook);
    TickFollowSlots();
    CoreLockExit(level);
}

CoreHook TickHookGet()
{
    return GetLocked(g_tickHook);
}

void TickServiceSet(unsigned service, CoreHook function)
{
    CoreHook* const slots[] = {&g_service1.function, &g_service2.function, &g_service3.function};
    if (service < 1 || service > 3)
        return;
    const uint8_t level = CoreLockEnter();
    *slots[service - 1] = OrEmpty(function);
    TickFollowSlots();
    CoreLockExit(level);
}

CoreHook TickServiceGet(unsigned service)
{
    if (service == 1)
        return GetLocked(g_service1.function);
    if (service == 2)
        return GetLocked(g_service2.function);
    if (service == 3)
        return GetLocked(g_service3.function);
    return nullptr;
}

void PollSlotSet(CoreHook poll)
{
    SetLocked(g_pollSlot, OrEmpty(poll));
}

CoreHook PollSlotGet()
{
    return GetLocked(g_pollSlot);
}

void TickAdvanceForTest(uint32_t n)
{
    uint8_t level = CoreLockEnter();
    for (uint32_t i = 0; i < n; ++i) {
        TickRun(level);
        CoreLockExit(level);
        level = CoreLockEnter();
    }
    CoreLockExit(level);
}

void TickCounterSetForTest(uint32_t value)
{
    SetLocked(g_tickCounter, value);
}

void TickWakeForTest()
{
    TickWake(Timer());
}

uint32_t TickCount()
{
    const uint8_t level = CoreLockEnter();
    TickRead();
    const uint32_t count = g_tickCounter;
    CoreLockExit(level);
    return count;
}

bool TickPeriodic()
{
    const uint8_t level = CoreLockEnter();
    const TimerRecord& t = Timer();
    const bool ticking = t.ticking.load(std::memory_order_relaxed) && !t.stop.load(std::memory_order_relaxed);
    CoreLockExit(level);
    return ticking;
}

bool TickStopRequested()
{
    return Timer().stop.load(std::memory_order_relaxed) != 0;
}

bool TickThreadEnded()
{
    return Timer().ended.load(std::memory_order_relaxed) != 0;
}

void CoreResetForTest()
{
    TickStop();
    const uint8_t level = CoreLockEnter();
    g_tickCounter = 0;
    g_tickStep = 0;
    g_tickHook = &EmptyHook<>;
    g_tickHookBusy = 0;
    g_service1 = Service16{.function = &EmptyHook<>, .busy = 0, .counter = 1, .period = 1};
    g_service2 = Service16{.function = &EmptyHook<>, .busy = 0, .counter = 1, .period = 1};
    g_service3 = Service32{.function = &EmptyHook<>, .busy = 0, .counter = 10, .period = 10};
    g_catchUpBusy = 0;
    g_pollSlot = &EmptyHook<>;
    g_pollStop.store(0, std::memory_order_relaxed);
    CoreLockExit(level);
}
