/*
 * Drives a periodic timer from two descriptors: a timerfd that counts expiries and an eventfd that
 * ends waits. Open makes both, Start arms the timer, and Wait polls the two together. Cancel
 * leaves the eventfd readable, so waits keep ending until Start drains it, while Pause only stops
 * the expiries.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

struct PeriodicTimer::Native {
    int timerFd = -1;
    int wakeFd = -1;
};

PeriodicTimer::~PeriodicTimer()
{
    Close();
}

bool PeriodicTimer::Open()
{
    Close();
    const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0)
        return false;
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(timerFd);
        return false;
    }
    m_native = new Native{timerFd, wakeFd};
    return true;
}

bool PeriodicTimer::Start(uint32_t periodMs)
{
    if (!m_native || periodMs == 0)
        return false;
    uint64_t pending = 0;
    // Takes back an earlier Cancel. The descriptor is non-blocking, so reading an empty counter
    // fails and ends the loop.
    while (read(m_native->wakeFd, &pending, sizeof pending) == sizeof pending) {
    }
    itimerspec timer{};
    // An absolute first expiry that is already due fires at once; later ones follow on
    // multiples of the period from it.
    if (clock_gettime(CLOCK_MONOTONIC, &timer.it_value) != 0)
        return false;
    timer.it_interval.tv_sec = time_t(periodMs / 1000);
    // 1500 ms splits into 1 s and 500000000 ns, as tv_nsec must stay below one second.
    timer.it_interval.tv_nsec = long(periodMs % 1000) * 1000000L;
    return timerfd_settime(m_native->timerFd, TFD_TIMER_ABSTIME, &timer, nullptr) == 0;
}

PeriodicTimer::WaitResult PeriodicTimer::Wait(uint32_t maxMs)
{
    if (!m_native)
        return WaitResult::Failed;
    pollfd fds[2] = {{.fd = m_native->timerFd, .events = POLLIN, .revents = 0},
                     {.fd = m_native->wakeFd, .events = POLLIN, .revents = 0}};
    // poll takes a signed int, so any larger limit becomes a wait without end.
    const int ready = poll(fds, 2, maxMs > 0x7FFFFFFFu ? -1 : int(maxMs));
    if (ready < 0)
        return errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed;
    if (ready == 0)
        return WaitResult::TimedOut;
    // Looked at before the timer, so a cancel wins over an expiry due at the same time.
    if (fds[1].revents != 0)
        return WaitResult::Cancelled;
    if ((fds[0].revents & POLLIN) == 0)
        return WaitResult::Failed;
    // One read takes the whole count and resets it: three missed periods give a single Fired.
    uint64_t expirations = 0;
    if (read(m_native->timerFd, &expirations, sizeof expirations) != sizeof expirations)
        return WaitResult::TimedOut; // another reader or a clock change took the expiry
    return WaitResult::Fired;
}

void PeriodicTimer::Pause()
{
    if (!m_native)
        return;
    // A zero it_value disarms the timer.
    const itimerspec off{};
    timerfd_settime(m_native->timerFd, 0, &off, nullptr);
}

void PeriodicTimer::Cancel()
{
    if (!m_native)
        return;
    Pause();
    const uint64_t one = 1;
    // Left unread on purpose: every later Wait ends at once as well.
    [[maybe_unused]] ssize_t written = write(m_native->wakeFd, &one, sizeof one);
}

void PeriodicTimer::Close()
{
    if (!m_native)
        return;
    close(m_native->timerFd);
    close(m_native->wakeFd);
    delete m_native;
    m_native = nullptr;
}
