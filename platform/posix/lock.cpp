#include "platform/lock.h"

void RecursiveLock::Acquire()
{
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so seeing it means the level is already ours.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

bool RecursiveLock::Release()
{
    if (!HeldByCaller())
        return false;
    if (--m_depth == 0) {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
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
