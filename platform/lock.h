#pragma once
// The stack's global lock: a recursive lock that knows which thread holds it and how deep, so a
// thread can give back exactly its own levels and never a level another thread holds. The
// system's own lock underneath is a mutex on POSIX and a critical section on Windows.
#include <atomic>
#include <cstdint>
#include <thread>

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Takes one level; blocks while another thread holds the lock.
    void Acquire();
    // Gives back one level. False, and nothing released, when the caller holds no level.
    bool Release();
    bool HeldByCaller() const;
    // Levels the calling thread holds: 0 when the lock is free or another thread holds it.
    uint32_t CallerDepth() const;

    struct Native;

private:
    Native* m_native;
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0; // touched only by the owning thread
};
