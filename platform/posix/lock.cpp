/*
 * Wraps a heap-allocated std::mutex, which does not nest: its holder must give it before taking it
 * again.
 */
#include "platform/native.h"

#include <mutex>

struct RecursiveLock::Native {
    std::mutex mutex;
};

RecursiveLock::Native* NativeLockCreate()
{
    return new RecursiveLock::Native;
}

void NativeLockDestroy(RecursiveLock::Native* lock)
{
    delete lock;
}

void NativeLockTake(RecursiveLock::Native* lock)
{
    lock->mutex.lock();
}

void NativeLockGive(RecursiveLock::Native* lock)
{
    lock->mutex.unlock();
}
