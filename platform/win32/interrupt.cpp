#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

std::atomic<int> g_pendingInterrupts{0};
std::atomic<int> g_pendingTerminations{0};

struct Events {
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);    // auto reset: one wake-up
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);    // auto reset: a request came
    HANDLE exiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the program is ending
};

// Made once, never closed: the console's handler thread may still use them at exit.
Events& TheEvents()
{
    static Events* const events = new Events;
    return *events;
}

void SignalExiting()
{
    SetEvent(TheEvents().exiting);
}

BOOL WINAPI OnConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_pendingInterrupts.fetch_add(1);
        SetEvent(TheEvents().stop);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_pendingTerminations.fetch_add(1);
        SetEvent(TheEvents().stop);
        // The system ends the process once this returns: give the program a moment (within
        // the system's own limit of about 5 s) to disconnect cleanly first.
        WaitForSingleObject(TheEvents().exiting, 4000);
        return TRUE;
    default:
        return FALSE;
    }
}

bool TakeOne(std::atomic<int>& pending)
{
    int n = pending.load();
    while (n > 0 && !pending.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

} // namespace

bool InterruptInstall()
{
    static const bool installed = [] {
        const Events& events = TheEvents();
        if (!events.wake || !events.stop || !events.exiting)
            return false;
        std::atexit(SignalExiting);
        return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
    }();
    return installed;
}

bool InterruptTake(int* signal)
{
    int taken = 0;
    if (TakeOne(g_pendingInterrupts))
        taken = SIGINT;
    else if (TakeOne(g_pendingTerminations))
        taken = SIGTERM;
    if (taken && signal)
        *signal = taken;
    return taken != 0;
}

void InterruptWakeWaiter()
{
    SetEvent(TheEvents().wake);
}

void InterruptWait(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    DWORD limit = INFINITE;
    if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        // Rounded up, so a wait never ends just short of its deadline and is made again at once.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        limit = ms <= 0 ? 0 : ms >= INFINITE ? INFINITE - 1 : DWORD(ms);
    }
    const HANDLE handles[2] = {TheEvents().wake, TheEvents().stop};
    WaitForMultipleObjects(2, handles, FALSE, limit);
}
