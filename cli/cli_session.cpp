#include "cli/cli_session.h"

#include <algorithm>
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
    bool woken = false; // a wake-up is on its way for the events not yet taken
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

// A round of reads ends with the last identifier of the first-run or of the steady list, or
// with XBUS_LINES, which follows the steady list while it is polled.
bool EndsARound(uint32_t count, const uint32_t* ids)
{
    if (count == 0)
        return true;
    const uint32_t last = Key(ids[count - 1]);
    return last == Key(FirstRunReadList().back()) || last == Key(SteadyReadList().back()) || last == VarId(XBUS_LINES);
}

// An event of the kind, stamped with the time since opening; every other field zero.
CliEvent Event(CliEvent::Kind kind, uint32_t ms = MsSinceOpen())
{
    CliEvent e{};
    e.kind = kind;
    e.ms = ms;
    return e;
}

// The request a hook's answer belongs to: its number, type and, for a write, the identifier.
void TakeRequest(const BufferNode* tx, CliEvent& e)
{
    if (!tx || !tx->data || tx->length < 3)
        return;
    e.tag = tx->data[1];
    e.requestType = tx->data[2];
    if (e.requestType == MSG_VAR_WRITE && tx->length >= 7)
        e.id = LittleEndian(tx->data + 3, 4);
}

// A refused or unconfirmed write ends the chain: nothing after it is sent.
void EndWriteChain()
{
    std::lock_guard<std::mutex> hold(g_session.lock);
    g_session.chain.clear();
    g_session.chainNext = 0;
}

void OnValue(MsgLayer*, uint32_t id, const uint8_t* value256)
{
    const std::optional<VarValue> v = DecodeVarValue(id, value256, kMsgMaxValueBytes);
    if (!v)
        return;
    CliEvent e = Event(CliEvent::kValue);
    e.id = id;
    e.value = v->value;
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
    CliEvent e = Event(CliEvent::kWritten);
    e.tag = tag;
    e.id = id;
    Post(&e, 1);
}

void OnList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t length)
{
    const uint32_t ms = MsSinceOpen();
    std::vector<CliEvent> events;
    events.reserve(count);
    VarListWalk walk(count, ids, values, length);
    // As the window walks: a number without a size takes no bytes and is passed over.
    for (VarValue v; walk.Next(v);) {
        if (v.size == 0)
            continue;
        CliEvent e = Event(CliEvent::kValue, ms);
        e.fromList = true;
        e.id = v.id;
        e.value = v.value;
        events.push_back(e);
    }
    // The walk ends at the first value cut short: that one and every later one never came.
    for (uint32_t i = walk.Walked(); i < count; ++i) {
        if (VarValueSize(VarNumber(ids[i])) == 0)
            continue;
        CliEvent e = Event(CliEvent::kMissing, ms);
        e.id = ids[i];
        events.push_back(e);
    }
    // The values of one round of reads reach the main thread together, with one wake-up and one
    // flush of its output, once the round's last list is in.
    if (!events.empty())
        Post(events.data(), events.size(), EndsARound(count, ids));
}

void OnError(MsgLayer*, uint16_t code, BufferNode* tx, BufferNode*)
{
    CliEvent e = Event(CliEvent::kError);
    e.code = code;
    TakeRequest(tx, e);
    if (e.requestType == MSG_VAR_WRITE)
        EndWriteChain();
    Post(&e, 1);
}

void OnShortAnswer(MsgLayer*, BufferNode* tx, BufferNode* rx)
{
    std::vector<CliEvent> events;
    CliEvent e = Event(CliEvent::kShort);
    e.refused = rx && rx->data && rx->length >= 1 && (rx->data[0] & 0xF0) == CLASS_ERROR;
    TakeRequest(tx, e);
    events.push_back(e);
    if (e.requestType == MSG_VAR_WRITE)
        EndWriteChain();
    // A list answer without all its identifiers leaves every variable asked for without a value.
    if (e.requestType == MSG_VAR_LIST && !e.refused && tx->length >= 4) {
        const uint32_t asked = std::min<uint32_t>(tx->data[3], (tx->length - 4u) / 4u);
        for (uint32_t i = 0; i < asked; ++i) {
            CliEvent missing = Event(CliEvent::kMissing, e.ms);
            missing.id = LittleEndian(tx->data + 4 + 4 * i, 4);
            events.push_back(missing);
        }
    }
    Post(events.data(), events.size());
}

// As the window does: the connection ends here, inside the service pass that gave up, so the
// same pass starts no further request.
void OnFailure(MsgLayer*, BufferNode*)
{
    VarExchangeClose();
    PollStopSet();
    const CliEvent e = Event(CliEvent::kFailure);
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
    if (port < 1 || port > 255) {
        if (reason)
            *reason = "no such port number";
        return false;
    }
    if (!VarExchangeOpen(static_cast<uint8_t>(port))) {
        if (reason)
            *reason = VarExchangeLastError();
        return false;
    }
    g_session.openedAt = Clock::now();
    MsgInstallHooks(TheMsgLayer(), {.value = OnValue,
                                    .written = OnWritten,
                                    .list = OnList,
                                    .error = OnError,
                                    .failure = OnFailure,
                                    .shortAnswer = OnShortAnswer});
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
        if (InterruptTake(signal))
            return CliWake::kSignal;
        // Before the events: a board that never stops talking must not keep a deadline from ending.
        if (deadline && Clock::now() >= *deadline)
            return CliWake::kDeadline;
        {
            std::lock_guard<std::mutex> hold(g_session.lock);
            g_session.woken = false;
            if (!g_session.events.empty()) {
                out.insert(out.end(), g_session.events.begin(), g_session.events.end());
                g_session.events.clear();
                return CliWake::kEvents;
            }
        }
        InterruptWait(deadline);
    }
}
