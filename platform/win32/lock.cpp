#include "platform/native.h"

#include <windows.h>

struct RecursiveLock::Native {
    CRITICAL_SECTION section;
};

RecursiveLock::Native* NativeLockCreate()
{
    auto* lock = new RecursiveLock::Native;
    // Spin 1024 times before sleeping; the high bit has the wait event made at once, so that
    // entering never fails for want of memory later.
    InitializeCriticalSectionAndSpinCount(&lock->section, 0x80000400);
    return lock;
}

void NativeLockDestroy(RecursiveLock::Native* lock)
{
    DeleteCriticalSection(&lock->section);
    delete lock;
}

void NativeLockTake(RecursiveLock::Native* lock)
{
    EnterCriticalSection(&lock->section);
}

void NativeLockGive(RecursiveLock::Native* lock)
{
    LeaveCriticalSection(&lock->section);
}
