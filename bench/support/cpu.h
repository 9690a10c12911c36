#pragma once
// CPU figures of the benchmarks. Wake-ups cost these machines twice as much on one day as on
// another (an idle VM wakes dearer), so every CPU figure is also given as a multiple of a bare
// 1 kHz wake-up loop that runs beside the measurement, in the same seconds, on the same cores.
#include <map>
#include <string>
#include <sys/types.h>

namespace bench {

struct ThreadTime {
    std::string name;
    double seconds = 0; // CPU time used by the thread so far
};
// By thread id.
using ThreadTimes = std::map<pid_t, ThreadTime>;

// The CPU time of every thread of a process (0: this one), from /proc/<pid>/task; nanosecond
// run times where the kernel keeps them, clock ticks otherwise.
ThreadTimes ReadThreadTimes(pid_t pid = 0);
// What each thread used between two readings; a thread born in between counts from zero, one
// that ended in between is missing.
ThreadTimes Used(const ThreadTimes& before, const ThreadTimes& after);
double Total(const ThreadTimes& times);

// Seconds of CLOCK_MONOTONIC, for the wall time of a measurement.
double MonotonicSeconds();

// A bare 1 kHz wake-up loop: a thread blocked in read() on a periodic timerfd, doing nothing
// else. Starts on construction.
class WakeLoop {
public:
    WakeLoop();
    ~WakeLoop();
    WakeLoop(const WakeLoop&) = delete;
    WakeLoop& operator=(const WakeLoop&) = delete;
    // Ends the loop and returns its CPU in percent of one core over the time it ran (negative
    // when no timer could be had). Later calls return the same figure.
    double Stop();
    // The loop's thread, to leave out of a process's figures.
    pid_t Thread() const { return m_tid; }

private:
    struct State;
    State* m_state;
    pid_t m_tid = 0;
    double m_percent = -1;
    bool m_stopped = false;
};

// "1.23% of one core (0.65x the loop)"; without a loop figure only the first part.
std::string CpuText(double percent, double loopPercent);
// A figure against an aim in both forms: under `percentAim` of one core (on a quiet machine)
// and under `multipleAim` times the loop (always).
std::string AimText(double percent, double loopPercent, double percentAim, double multipleAim);

} // namespace bench
