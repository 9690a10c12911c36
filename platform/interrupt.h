#pragma once
// The stop requests of a console program, and a wake-up that the program's other threads give
// the one thread that waits for both. POSIX: SIGINT and SIGTERM, whose handler writes to a pipe;
// Windows: Ctrl-C, Ctrl-Break and the console's closing, through SetConsoleCtrlHandler.
#include <chrono>
#include <optional>

// Takes the stop requests from now on. On POSIX it blocks SIGINT and SIGTERM in this and every
// thread started later and lets them through only while InterruptWait waits, so call it before
// any thread is started. False when they cannot be taken: they then end the program as usual.
bool InterruptInstall();

// Takes one stop request that came: true, with the signal it stands for (SIGINT 2, SIGTERM 15;
// on Windows Ctrl-C and Ctrl-Break count as SIGINT, the console's closing as SIGTERM).
bool InterruptTake(int* signal);

// Any thread: the present or the next InterruptWait returns.
void InterruptWakeWaiter();

// Waits until woken, a stop request comes, or the deadline (none: no limit) passes. It may
// return early; the caller looks again at what it waits for.
void InterruptWait(std::optional<std::chrono::steady_clock::time_point> deadline);
