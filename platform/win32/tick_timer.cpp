#include "platform/clock.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct PeriodicTimer::Native {
    HANDLE timer = nullptr;
    HANDLE wake = nullptr; // manual reset: once set, every later Wait ends at once until Start
};

PeriodicTimer::~PeriodicTimer()
{
    Close();
}

bool PeriodicTimer::Open()
{
    Close();
    // The high-resolution timer keeps a 1 ms period without raising the system's timer rate;
    // older systems have only the plain one.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer)
        timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer)
        return false;
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
        CloseHandle(timer);
        return false;
    }
    m_native = new Native{timer, wake};
    return true;
}

bool PeriodicTimer::Start(uint32_t periodMs)
{
    if (!m_native || periodMs == 0 || periodMs > 0x7FFFFFFFu)
        return false;
    ResetEvent(m_native->wake);
    // Due at once (one 100 ns unit from now), then every period.
    LARGE_INTEGER due;
    due.QuadPart = -1;
    return SetWaitableTimer(m_native->timer, &due, LONG(periodMs), nullptr, nullptr, FALSE) != 0;
}

PeriodicTimer::WaitResult PeriodicTimer::Wait(uint32_t maxMs)
{
    if (!m_native)
        return WaitResult::Failed;
    const HANDLE handles[2] = {m_native->wake, m_native->timer};
    switch (WaitForMultipleObjects(2, handles, FALSE, maxMs > 0x7FFFFFFFu ? INFINITE : DWORD(maxMs))) {
    case WAIT_OBJECT_0: return WaitResult::Cancelled;
    case WAIT_OBJECT_0 + 1: return WaitResult::Fired;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
    }
}

void PeriodicTimer::Pause()
{
    if (m_native)
        CancelWaitableTimer(m_native->timer);
}

void PeriodicTimer::Cancel()
{
    if (!m_native)
        return;
    Pause();
    SetEvent(m_native->wake);
}

void PeriodicTimer::Close()
{
    if (!m_native)
        return;
    CloseHandle(m_native->timer);
    CloseHandle(m_native->wake);
    delete m_native;
    m_native = nullptr;
}
