#pragma once
// Lock promises checked where a slot's comment states them: a slot documented as locked runs
// with the global lock held by the calling thread, one documented as unlocked runs without it
// (a hook that waits for the UI thread while holding the lock would deadlock it). The checks are
// compiled in with BRISKO_LOCK_CHECKS, which the test builds turn on; a broken promise aborts
// and names its place.
#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "stack/core.h"

#ifndef BRISKO_LOCK_CHECKS
#define BRISKO_LOCK_CHECKS 0
#endif

inline constexpr bool kLockChecks = BRISKO_LOCK_CHECKS;

[[noreturn]] inline void LockPromiseBroken(const char* promise, const std::source_location& where)
{
    std::fprintf(stderr, "lock promise broken: %s expected in %s at %s:%u\n", promise, where.function_name(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

inline void AssertLocked(const std::source_location& where = std::source_location::current())
{
    if constexpr (kLockChecks)
        if (!CoreLockHeld())
            LockPromiseBroken("the global lock held", where);
}

inline void AssertUnlocked(const std::source_location& where = std::source_location::current())
{
    if constexpr (kLockChecks)
        if (CoreLockHeld())
            LockPromiseBroken("the global lock free", where);
}
