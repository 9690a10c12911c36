#pragma once
// Lock promises checked where a slot's comment states them: a slot documented as locked runs
// with the global lock held by the calling thread, one documented as unlocked runs without it
// (a hook that waits for the UI thread while holding the lock would deadlock it). The checks are
// compiled in with BRISKO_LOCK_CHECKS, which the test builds turn on; a broken promise aborts
// and names its place.
#include <cstdio>
#include <cstdlib>

#include "stack/core.h"

#ifndef BRISKO_LOCK_CHECKS
#define BRISKO_LOCK_CHECKS 0
#endif

inline constexpr bool kLockChecks = BRISKO_LOCK_CHECKS;

// Where a check stands comes from the callers' default arguments. Not std::source_location:
// clang 14, which builds the fuzz targets, lacks the builtin libstdc++ needs for it.
[[noreturn]] inline void LockPromiseBroken(const char* promise, const char* function, const char* file, unsigned line)
{
    std::fprintf(stderr, "lock promise broken: %s expected in %s at %s:%u\n", promise, function, file, line);
    std::abort();
}

inline void AssertLocked(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                         unsigned line = __builtin_LINE())
{
    if constexpr (kLockChecks)
        if (!CoreLockHeld())
            LockPromiseBroken("the global lock held", function, file, line);
}

inline void AssertUnlocked(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                           unsigned line = __builtin_LINE())
{
    if constexpr (kLockChecks)
        if (CoreLockHeld())
            LockPromiseBroken("the global lock free", function, file, line);
}
