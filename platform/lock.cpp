/*
 * Adds an owner and a depth to the native lock, which is taken on a thread's first level and given
 * back on its last. The native lock guards m_depth; m_owner is atomic because other threads read
 * it.
 */
#include "platform/lock.h"

#include "platform/native.h"

RecursiveLock::RecursiveLock()
    : m_native(NativeLockCreate())
{
}

RecursiveLock::~RecursiveLock()
{
    NativeLockDestroy(m_native);
}

void RecursiveLock::Acquire()
{
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so seeing it means the level is already ours.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    NativeLockTake(m_native);
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

bool RecursiveLock::Release()
{
    if (!HeldByCaller())
        return false;
    if (--m_depth == 0) {
        // Cleared before the native lock is given back; later, this store could wipe out the next
        // owner's id.
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        NativeLockGive(m_native);
    }
    return true;
}

bool RecursiveLock::HeldByCaller() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

uint32_t RecursiveLock::CallerDepth() const
{
    return HeldByCaller() ? m_depth : 0;
}
