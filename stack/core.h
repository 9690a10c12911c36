#pragma once
// Run-time core: the global lock with its nesting level, the 1 ms tick with its services,
// deadlines, and the poll thread that drives the stack every 10 ms.
//
// The tick counter is brought up to date whenever it is read: the threads that read it are
// awake anyway, so nothing has to wake each millisecond to count. The tick thread runs its
// 1 ms wake-up only while a tick hook or a service other than EmptyHook is installed.
#include <cstdint>

// The do-nothing function every hook, service and operation slot holds until something else
// is installed. Taking its address for a slot's type instantiates the right signature.
template <class... Args>
void EmptyHook(Args...)
{
}

using CoreHook = void (*)();

// Starts the core: the lock, the tick thread, AppPoll in the poll slot. May run again after
// TickStop and CoreResetHooks, as often as wanted; a tick still running is stopped first.
void CoreStart();
uint8_t CoreLockEnter();
void CoreLockExit(uint8_t level);
void CoreLockReleaseAll();

// A locked section: enters on construction, exits at its own level on destruction, and can
// leave and re-enter around a call-out (hooks, services, notifications of other layers).
class CoreSection {
public:
    CoreSection() : m_level(CoreLockEnter()) {}
    ~CoreSection() { CoreLockExit(m_level); }
    CoreSection(const CoreSection&) = delete;
    CoreSection& operator=(const CoreSection&) = delete;
    void Leave() { CoreLockExit(m_level); }
    void Enter() { m_level = CoreLockEnter(); }

private:
    uint8_t m_level;
};

// The end of the window's use of the lock: gives back whatever the calling thread still
// holds. The lock itself lives as long as the process, so a late thread never meets a
// destroyed lock.
void CoreLockDestroy();
// Whether the calling thread holds the global lock (for checks that a hook runs unlocked).
bool CoreLockHeld();
// The shared nesting level; meaningful only to the thread that holds the lock.
uint8_t CoreNestingLevel();

// Starts the tick: readings count the milliseconds of the high-resolution counter from now
// on (without one, time stands still). True when the tick thread for the hook and services
// was created; without it time still runs, but nothing installed is ever run.
bool TickStart();
// Freezes the counter and ends the tick thread: it stops within one tick, or TickStop gives up
// after about 2 s.
void TickStop();
void CoreResetHooks();

// Deadlines live on a 65536 ms circle; a deadline counts as passed from the moment it is
// reached until 32767 ms later.
uint16_t DeadlineAfter(uint16_t ms);
bool DeadlinePassed(uint16_t deadline);
// One reading of the tick, as DeadlineAfter and DeadlinePassed take it: its low 16 bits, for a
// caller that weighs several bytes or deadlines against the same moment (DeadlineReached).
uint16_t DeadlineNow();

// The one wrap-safe comparison of 16-bit millisecond times.
constexpr bool DeadlineReached(uint16_t now, uint16_t deadline)
{
    return int16_t(uint16_t(now - deadline)) >= 0;
}

// The poll thread's body. The creator clears the stop flag (PollStopClear) before it starts
// the thread: were the thread to clear it itself, a stop set between creating the thread and
// its first instruction would be lost and the connection would never end.
void PollThreadMain();
void PollStopClear();
// Ends the poll thread: it leaves its 10 ms pause at once and calls the poll slot no more.
void PollStopSet();

// Local wall-clock seconds since 1970-01-01 00:00:00, counted as if local time were UTC.
uint32_t LocalTimeSeconds();

// Slots, each changed in a locked section. A null function installs EmptyHook. Services are
// numbered 1 to 3 (periods 1, 1 and 10 ms); another number is ignored and reads as null.
void TickHookSet(CoreHook hook);
CoreHook TickHookGet();
void TickServiceSet(unsigned service, CoreHook function);
CoreHook TickServiceGet(unsigned service);
void PollSlotSet(CoreHook poll);
CoreHook PollSlotGet();

// Deterministic time for tests of every layer. Run the core without its tick thread
// (CoreStartManualTick, or TickStartManual after CoreStart's lock exists), then ticks come
// only from the calls below, so time-outs can be tested exactly:
//   TickAdvanceForTest(n)    exactly n ticks, each run under the lock as the tick thread does,
//                            with the lock free between two ticks;
//   TickCounterSetForTest(v) the tick counter jumps to v, e.g. 0xFFFF - 50 to cross the
//                            16-bit wrap during a test;
//   TickWakeForTest()        one timer wake-up with its catch-up, timed by the counter of
//                            ClockSourceInstall (platform/clock.h).
// Not meant for use while a tick thread runs. Before any start the tick step is 0 and time
// stands still, as it does without a timer.
void CoreStartManualTick();
bool TickStartManual();
void TickAdvanceForTest(uint32_t n);
void TickCounterSetForTest(uint32_t value);
void TickWakeForTest();
// The tick counter, read (and so brought up to date) in a locked section.
uint32_t TickCount();
// Whether the tick thread runs its 1 ms wake-up now.
bool TickPeriodic();
// State of the present tick thread's record: its stop flag, and its ended flag.
bool TickStopRequested();
bool TickThreadEnded();
// Stops the tick and puts all core state back as at program start (tests only).
void CoreResetForTest();
