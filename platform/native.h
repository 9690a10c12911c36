#pragma once
// What each system supplies beneath the common code of platform/ (platform/posix/,
// platform/win32/). For the implementations of platform/ alone.
#include <cstdint>
#include <string>

#include "platform/lock.h"
#include "platform/serial_port.h"

RecursiveLock::Native* NativeLockCreate();
void NativeLockDestroy(RecursiveLock::Native* lock);
void NativeLockTake(RecursiveLock::Native* lock);
void NativeLockGive(RecursiveLock::Native* lock);

// The system's high-resolution counter and wall clock, as platform/clock.h offers them when no
// clock source is installed.
int64_t NativeCounterFrequency();
bool NativeCounterRead(int64_t& now);
int64_t NativeWallClockSeconds();
// Whether a clock source of the tests stands in for the system's clock now.
bool ClockSourceInstalled();

// The reason of SerialFailure::PermissionDenied, as the system's users know it.
extern const char* const kNativePermissionDenied;
// Opens the system's port of that number; null, with why and detail set, when it cannot.
SerialDevice* NativeComPortOpen(unsigned number, SerialFailure* why, std::string* detail);
