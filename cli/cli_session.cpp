#include "cli/cli_session.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "board/catalogue.h"
#include "board/values.h"
#include "platform/interrupt.h"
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
    Clock::time_point openedAt;
    std::thread poll;
    bool open = false;
};

CliSession g_session;

uint32_t MsSinceOpen()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_session.openedAt).count());
}

void Post(const CliEvent* events, size_t count)
{
    {
        std::lock_guard<std::mutex> hold(g_session.lock);
        g_session.events.insert(g_session.events.end(), events, events + count);
    }
    InterruptWakeWaiter();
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
    if (!events.empty())
        Post(events.data(), events.size());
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
    return InterruptInstall();
}

bool CliSessionOpen(unsigned port, std::string* reason)
{
    if (g_session.open)
        CliSessionClose();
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
    g_session.chain.clear();
    g_session.chainNext = 0;
}

CliWake CliSessionWait(std::vector<CliEvent>& out, std::optional<Clock::time_point> deadline, int* signal)
{
    for (;;) {
        if (InterruptTake(signal))
            return CliWake::kSignal;
        // Before the events: a board that never stops talking must not keep a deadline from ending.
        if (deadline && Clock::now() >= *deadline)
            return CliWake::kDeadline;
        {
            std::lock_guard<std::mutex> hold(g_session.lock);
            if (!g_session.events.empty()) {
                out.insert(out.end(), g_session.events.begin(), g_session.events.end());
                g_session.events.clear();
                return CliWake::kEvents;
            }
        }
        InterruptWait(deadline);
    }
}
