#include "stack/core.h"

#include "platform/clock.h"
#include "platform/lock.h"
#include "stack/varex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

constexpr uint32_t kTickPeriodMs = 1;
constexpr uint32_t kTimerWaitMs = 1000;
constexpr uint32_t kMaxCatchUpTicks = 20;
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

// Flags are atomic because TickStop and the test probes read them outside the lock; the
// counter fields belong to the tick thread and are touched only under the lock.
struct TimerRecord {
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> ended{0};
    uint32_t period = 0;
    int64_t frequency = 0;
    int64_t countsPerMs = 0;
    int64_t lastReading = 0;
    PeriodicTimer timer;
    std::mutex endedMutex;
    std::condition_variable endedSignal;
    TimerRecord* abandonedNext = nullptr;
};

RecursiveLock g_lock;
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

// Runs the ticks due since the last reading, at most 20; the lock is held at `level`.
void TickCatchUp(TimerRecord& t, uint8_t& level)
{
    if (g_catchUpBusy)
        return;
    g_catchUpBusy = 1;
    uint32_t n = 1;
    int64_t now = 0;
    if (t.frequency != 0 && t.countsPerMs != 0 && CounterRead(now)) {
        int64_t whole = 1;
        int64_t remainder = 0;
        if (t.lastReading != 0) {
            const int64_t elapsed = now - t.lastReading;
            whole = elapsed / t.countsPerMs;
            remainder = elapsed - whole * t.countsPerMs;
        }
        // The fraction of a millisecond is carried; whole milliseconds beyond 20 are lost.
        t.lastReading = now - remainder;
        if (whole <= 0) {
            g_catchUpBusy = 0;
            return;
        }
        n = whole > int64_t(kMaxCatchUpTicks) ? kMaxCatchUpTicks : uint32_t(whole);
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

void TickWake(TimerRecord& t)
{
    uint8_t level = CoreLockEnter();
    TickCatchUp(t, level);
    CoreLockExit(level);
}

void TickThreadMain(TimerRecord* t)
{
    pthread_setname_np(pthread_self(), "brisko-tick");
    while (!t->stop.load(std::memory_order_relaxed)) {
        if (t->timer.Wait(kTimerWaitMs) != PeriodicTimer::WaitResult::Fired)
            continue;
        if (t->stop.load(std::memory_order_relaxed))
            continue;
        TickWake(*t);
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
    t.stop.store(1, std::memory_order_relaxed);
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
    g_lock.Acquire();
    const uint8_t level = uint8_t(g_nestingLevel.load(std::memory_order_relaxed) + 1);
    g_nestingLevel.store(level, std::memory_order_relaxed);
    return level;
}

void CoreLockExit(uint8_t level)
{
    // The level is another thread's while it holds the lock: a stray exit leaves it alone.
    if (!g_lock.HeldByCaller())
        return;
    g_nestingLevel.store(uint8_t(level - 1), std::memory_order_relaxed);
    g_lock.Release();
}

void CoreLockReleaseAll()
{
    while (g_lock.HeldByCaller()) {
        g_nestingLevel.store(uint8_t(g_nestingLevel.load(std::memory_order_relaxed) - 1),
                             std::memory_order_relaxed);
        g_lock.Release();
    }
}

void CoreLockDestroy()
{
    CoreLockReleaseAll();
}

bool CoreLockHeld()
{
    return g_lock.HeldByCaller();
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
    // Without a timer no tick ever runs: the counter stays and no deadline passes.
    if (!t.timer.Open())
        return false;
    if (!t.timer.Start(t.period)) {
        t.timer.Close();
        return false;
    }
    try {
        threads.tickThread = std::thread(TickThreadMain, &t);
    } catch (const std::system_error&) {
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

uint16_t DeadlineAfter(uint16_t ms)
{
    const uint8_t level = CoreLockEnter();
    const uint16_t now = uint16_t(g_tickCounter);
    CoreLockExit(level);
    return uint16_t(now + ms);
}

bool DeadlinePassed(uint16_t deadline)
{
    const uint8_t level = CoreLockEnter();
    const uint16_t now = uint16_t(g_tickCounter);
    CoreLockExit(level);
    return DeadlineReached(now, deadline);
}

void PollThreadMain()
{
    pthread_setname_np(pthread_self(), "brisko-poll");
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
    SetLocked(g_tickHook, OrEmpty(hook));
}

CoreHook TickHookGet()
{
    return GetLocked(g_tickHook);
}

void TickServiceSet(unsigned service, CoreHook function)
{
    if (service == 1)
        SetLocked(g_service1.function, OrEmpty(function));
    else if (service == 2)
        SetLocked(g_service2.function, OrEmpty(function));
    else if (service == 3)
        SetLocked(g_service3.function, OrEmpty(function));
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
    return GetLocked(g_tickCounter);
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
