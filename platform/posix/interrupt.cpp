#include "platform/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_stopPipe[2] = {-1, -1};
sigset_t g_waitMask; // the mask during the wait: the stop signals let through
bool g_installed = false;

bool MakePipe(int fds[2])
{
    return pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;
}

// A byte per wake-up, so the waiter's poll returns; made once, on first use.
int* WakePipe()
{
    static int fds[2] = {-1, -1};
    static const bool made = MakePipe(fds);
    return made ? fds : nullptr;
}

void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

void Drain(int fd)
{
    // A read that does not fill the buffer has emptied the pipe: no second call to learn so.
    unsigned char buffer[64];
    while (read(fd, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
}

} // namespace

bool InterruptInstall()
{
    if (g_installed)
        return true;
    if (!WakePipe() || !MakePipe(g_stopPipe))
        return false;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stops, &g_waitMask) != 0)
        return false;
    sigdelset(&g_waitMask, SIGINT);
    sigdelset(&g_waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    g_installed = true;
    return true;
}

bool InterruptTake(int* signal)
{
    unsigned char byte = 0;
    if (g_stopPipe[0] < 0 || read(g_stopPipe[0], &byte, 1) != 1)
        return false;
    if (signal)
        *signal = byte;
    return true;
}

void InterruptWakeWaiter()
{
    const unsigned char byte = 1;
    // A full pipe already holds a wake-up for the waiter.
    if (int* wake = WakePipe())
        [[maybe_unused]] const ssize_t n = write(wake[1], &byte, 1);
}

void InterruptWait(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    int* wake = WakePipe();
    timespec limit{};
    timespec* limitPtr = nullptr;
    if (deadline) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now()).count();
        limit.tv_sec = ns > 0 ? static_cast<time_t>(ns / 1000000000) : 0;
        limit.tv_nsec = ns > 0 ? static_cast<long>(ns % 1000000000) : 0;
        limitPtr = &limit;
    }
    pollfd fds[2] = {{wake ? wake[0] : -1, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    ppoll(fds, 2, limitPtr, g_installed ? &g_waitMask : nullptr);
    if (wake)
        Drain(wake[0]);
}
