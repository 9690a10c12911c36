#pragma once
// Run-time core: the global lock with its nesting level, the 1 ms tick with its services,
// deadlines, and the poll thread that drives the stack every 10 ms.
#include <cstdint>

// The do-nothing function every hook, service and operation slot holds until something else
// is installed. Taking its address for a slot's type instantiates the right signature.
template <class... Args>
void EmptyHook(Args...)
{
}

using CoreHook = void (*)();

void CoreStart();
uint8_t CoreLockEnter();
void CoreLockExit(uint8_t level);
void CoreLockReleaseAll();

bool TickStart();
void TickStop();
void CoreResetHooks();

// Deadlines live on a 65536 ms circle; a deadline counts as passed from the moment it is
// reached until 32767 ms later.
uint16_t DeadlineAfter(uint16_t ms);
bool DeadlinePassed(uint16_t deadline);

void PollThreadMain();
void PollStopSet();

// Local wall-clock seconds since 1970-01-01 00:00:00, counted as if local time were UTC.
uint32_t LocalTimeSeconds();
