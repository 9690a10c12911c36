#pragma once
// Time services of the stack: the high-resolution counter, the local wall clock and the
// periodic wake-up that drives the 1 ms tick. Tests substitute the counter and the wall clock
// for the whole process through ClockSourceInstall.
#include <cstdint>
#include <ctime>

// Counts per second of the high-resolution counter (CLOCK_MONOTONIC in ns: 10^9; on Windows
// the performance counter's frequency); 0 when no counter is available.
int64_t CounterFrequency();
// The counter's present value; false when it cannot be read.
bool CounterRead(int64_t& now);
// Real time in seconds since 1970-01-01 00:00:00 UTC.
int64_t WallClockSeconds();
// The local wall-clock time as seconds since 1970-01-01 00:00:00, counted as if local time
// were UTC, low 32 bits; 0 when the local time cannot be worked out.
uint32_t LocalWallSeconds();
// The calendar time of `when` (seconds since 1970 UTC) in the system's time zone; false when it
// cannot be worked out.
bool LocalCalendarTime(std::time_t when, std::tm& out);

struct ClockSource {
    int64_t (*frequency)();             // counts per second; 0: no counter
    bool (*readCounter)(int64_t& now);  // false: the reading failed
    int64_t (*wallSeconds)();           // seconds since 1970 UTC, as time() counts them
};

// Replaces the real clock process-wide; nullptr puts the real one back. The source and its
// functions must stay valid while installed. A null member behaves as "not available".
void ClockSourceInstall(const ClockSource* source);

// A periodic wake-up whose period never drifts (absolute CLOCK_MONOTONIC deadlines on POSIX, a
// high-resolution periodic waitable timer on Windows). Expirations that pile up while nobody
// waits count as one, like an auto-reset timer.
// Open and Close belong to the owner; Start, Pause and Wait to one waiting thread (or to the
// owner before it starts one); Cancel to any thread.
class PeriodicTimer {
public:
    enum class WaitResult { Fired, TimedOut, Cancelled, Failed };

    PeriodicTimer() = default;
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;
    ~PeriodicTimer();

    bool Open();
    // First expiry at once, then one every periodMs.
    bool Start(uint32_t periodMs);
    // Disarms the timer until the next Start; unlike Cancel it leaves Wait alone.
    void Pause();
    // Waits at most maxMs for the next expiry.
    WaitResult Wait(uint32_t maxMs);
    // Disarms the timer and ends the present and every later Wait at once, until Start.
    void Cancel();
    void Close();
    bool IsOpen() const { return m_native != nullptr; }

    struct Native;

private:
    Native* m_native = nullptr;
};
