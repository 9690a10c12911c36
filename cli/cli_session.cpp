#include "cli/cli_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "board/catalogue.h"
#include "board/values.h"
#include "stack/core.h"
#include "stack/link.h"
#include "stack/msg.h"
#include "stack/varex.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CliSession {
    std::mutex lock; // guards events and the write chain
    std::vector<CliEvent> events;
    std::vector<CliQueuedWrite> chain;
    size_t chainNext = 0; // the write waiting for its confirmation
    std::optional<uint8_t> chainTag; // the request that confirmed the write before it
    int wake[2] = {-1, -1}; // a byte per batch of events, so the main thread's poll returns
    bool woken = false;     // a byte is on its way for the events not yet taken
    Clock::time_point openedAt;
    std::thread poll;
    bool open = false;
};

CliSession g_session;
int g_stopPipe[2] = {-1, -1};
sigset_t g_waitMask; // the mask during the wait: the stop signals let through
bool g_signalsInstalled = false;

void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

bool MakePipe(int fds[2])
{
    return pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;
}

void Drain(int fd)
{
    // A read that does not fill the buffer has emptied the pipe: no second call to learn so.
    unsigned char buffer[64];
    while (read(fd, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
}

uint32_t MsSinceOpen()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_session.openedAt).count());
}

// Events held back for a later wake-up are held at most this long.
constexpr uint32_t kHoldMs = 50;

// `wake` false leaves the events for the main thread's next wake-up.
void Post(const CliEvent* events, size_t count, bool wake = true)
{
    {
        std::lock_guard<std::mutex> hold(g_session.lock);
        if (!wake && !g_session.events.empty() && count > 0 && events[0].ms - g_session.events.front().ms >= kHoldMs)
            wake = true;
        g_session.events.insert(g_session.events.end(), events, events + count);
        // A wake-up already on its way is for these events too: the main thread takes them all.
        if (!wake || g_session.woken)
            return;
        g_session.woken = true;
    }
    const unsigned char byte = 1;
    // A full pipe already holds a wake-up for the main thread.
    [[maybe_unused]] const ssize_t n = write(g_session.wake[1], &byte, 1);
}

// The sequence number of the request being answered: the last one built, as the next is built
// only after this answer's service pass.
uint8_t AnsweredTag(MsgLayer* rec)
{
    return static_cast<uint8_t>(MsgGetStatus(rec).sequence - 1);
}

bool QueueWrite(const CliQueuedWrite& w)
{
    uint8_t bytes[4];
    PutLittleEndian(w.value, w.size, bytes);
    return VarQueueWrite(w.size, bytes, w.id);
}

uint32_t Key(uint32_t id) { return VarId(VarNumber(id), VarIndex(id)); }

// A round of reads ends with the last identifier of the first-run or of the steady list, or
// with XBUS_LINES, which follows the steady list while it is polled.
bool EndsARound(uint32_t count, const uint32_t* ids)
{
    if (count == 0)
        return true;
    const uint32_t last = Key(ids[count - 1]);
    return last == Key(FirstRunReadList().back()) || last == Key(SteadyReadList().back()) || last == VarId(XBUS_LINES);
}

void OnValue(MsgLayer*, uint32_t id, const uint8_t* value256)
{
    const std::optional<VarValue> v = DecodeVarValue(id, value256, kMsgMaxValueBytes);
    if (!v)
        return;
    const CliEvent e{.kind = CliEvent::kValue, .fromList = false, .requestType = 0, .tag = 0, .code = 0, .id = id,
                     .value = v->value, .ms = MsSinceOpen()};
    Post(&e, 1);
}

void OnWritten(MsgLayer* rec, uint32_t id)
{
    const uint8_t tag = AnsweredTag(rec);
    std::optional<CliQueuedWrite> next;
    {
        std::lock_guard<std::mutex> hold(g_session.lock);
        // An answer that came twice (to a request and to its resend) confirms one write.
        if (g_session.chainNext < g_session.chain.size() && Key(id) == Key(g_session.chain[g_session.chainNext].id) &&
            g_session.chainTag != tag) {
            g_session.chainTag = tag;
            if (++g_session.chainNext < g_session.chain.size())
                next = g_session.chain[g_session.chainNext];
        }
    }
    // Queued before this poll's pump runs, so the next write is the very next request.
    if (next)
        QueueWrite(*next);
    const CliEvent e{.kind = CliEvent::kWritten, .fromList = false, .requestType = 0, .tag = tag, .code = 0,
                     .id = id, .value = 0, .ms = MsSinceOpen()};
    Post(&e, 1);
}

void OnList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t length)
{
    const uint32_t ms = MsSinceOpen();
    std::vector<CliEvent> events;
    events.reserve(count);
    VarListWalk walk(count, ids, values, length);
    // A number without a size leaves the place of every later value in doubt: the rest is dropped.
    for (VarValue v; walk.Next(v) && v.size > 0;)
        events.push_back({.kind = CliEvent::kValue, .fromList = true, .requestType = 0, .tag = 0, .code = 0,
                          .id = v.id, .value = v.value, .ms = ms});
    // The values of one round of reads reach the main thread together, with one wake-up and one
    // flush of its output, once the round's last list is in.
    if (!events.empty())
        Post(events.data(), events.size(), EndsARound(count, ids));
}

void OnError(MsgLayer*, uint16_t code, BufferNode* tx, BufferNode*)
{
    CliEvent e{.kind = CliEvent::kError, .fromList = false, .requestType = 0, .tag = 0, .code = code, .id = 0,
               .value = 0, .ms = MsSinceOpen()};
    if (tx && tx->data && tx->length >= 3) {
        e.tag = tx->data[1];
        e.requestType = tx->data[2];
        if (e.requestType == MSG_VAR_WRITE && tx->length >= 7)
            e.id = LittleEndian(tx->data + 3, 4);
    }
    if (e.requestType == MSG_VAR_WRITE) {
        std::lock_guard<std::mutex> hold(g_session.lock);
        g_session.chain.clear();
        g_session.chainNext = 0;
    }
    Post(&e, 1);
}

void OnFailure(MsgLayer*, BufferNode*)
{
    const CliEvent e{.kind = CliEvent::kFailure, .fromList = false, .requestType = 0, .tag = 0, .code = 0, .id = 0,
                     .value = 0, .ms = MsSinceOpen()};
    Post(&e, 1);
}

void StopPollThread()
{
    if (!g_session.poll.joinable())
        return;
    // The thread leaves its pause at once and ends after the poll in progress.
    PollStopSet();
    g_session.poll.join();
}

} // namespace

bool CliStopSignalsInstall()
{
    if (g_signalsInstalled)
        return true;
    if (!MakePipe(g_stopPipe))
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
    g_signalsInstalled = true;
    return true;
}

bool CliSessionOpen(unsigned port, std::string* reason)
{
    if (g_session.open)
        CliSessionClose();
    if (g_session.wake[0] < 0 && !MakePipe(g_session.wake)) {
        if (reason)
            *reason = "no pipe for the poll thread's events";
        return false;
    }
    if (port < 1 || port > 255 || !VarExchangeOpen(static_cast<uint8_t>(port))) {
        if (reason)
            *reason = port < 1 || port > 255 ? "no such port number" : SerialLastError();
        return false;
    }
    g_session.openedAt = Clock::now();
    MsgInstallHooks(TheMsgLayer(), {.value = OnValue, .written = OnWritten, .list = OnList, .error = OnError,
                                    .failure = OnFailure});
    PollStopClear();
    try {
        g_session.poll = std::thread(PollThreadMain);
    } catch (const std::system_error&) {
        VarExchangeClose();
        if (reason)
            *reason = "the poll thread could not be started";
        return false;
    }
    g_session.open = true;
    return true;
}

bool CliSessionWriteInOrder(const std::vector<CliQueuedWrite>& writes)
{
    if (!g_session.open || writes.empty())
        return false;
    {
        std::lock_guard<std::mutex> hold(g_session.lock);
        g_session.chain = writes;
        g_session.chainNext = 0;
        g_session.chainTag.reset();
    }
    return QueueWrite(writes.front());
}

void CliSessionClose()
{
    if (!g_session.open)
        return;
    VarExchangeClose();
    StopPollThread();
    g_session.open = false;
    std::lock_guard<std::mutex> hold(g_session.lock);
    g_session.events.clear();
    g_session.woken = false;
    g_session.chain.clear();
    g_session.chainNext = 0;
}

CliWake CliSessionWait(std::vector<CliEvent>& out, std::optional<Clock::time_point> deadline, int* signal)
{
    for (;;) {
        if (g_stopPipe[0] >= 0) {
            unsigned char byte = 0;
            if (read(g_stopPipe[0], &byte, 1) == 1) {
                if (signal)
                    *signal = byte;
                return CliWake::kSignal;
            }
        }
        // Before the events: a board that never stops talking must not keep a deadline from ending.
        if (deadline && Clock::now() >= *deadline)
            return CliWake::kDeadline;
        if (g_session.wake[0] >= 0)
            Drain(g_session.wake[0]);
        {
            std::lock_guard<std::mutex> hold(g_session.lock);
            g_session.woken = false;
            if (!g_session.events.empty()) {
                out.insert(out.end(), g_session.events.begin(), g_session.events.end());
                g_session.events.clear();
                return CliWake::kEvents;
            }
        }
        timespec limit{};
        timespec* limitPtr = nullptr;
        if (deadline) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
            limit.tv_sec = ns > 0 ? static_cast<time_t>(ns / 1000000000) : 0;
            limit.tv_nsec = ns > 0 ? static_cast<long>(ns % 1000000000) : 0;
            limitPtr = &limit;
        }
        pollfd fds[2] = {{g_session.wake[0], POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
        ppoll(fds, 2, limitPtr, g_signalsInstalled ? &g_waitMask : nullptr);
    }
}
