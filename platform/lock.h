#pragma once
// The stack's global lock: a recursive mutex that knows which thread holds it and how deep,
// so a thread can give back exactly its own levels and never a level another thread holds.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class RecursiveLock {
public:
    // Takes one level; blocks while another thread holds the lock.
    void Acquire();
    // Gives back one level. False, and nothing released, when the caller holds no level.
    bool Release();
    bool HeldByCaller() const;
    // Levels the calling thread holds: 0 when the lock is free or another thread holds it.
    uint32_t CallerDepth() const;

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0; // touched only by the owning thread
};
