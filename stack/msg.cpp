/*
 * Carries one request at a time to the board and hands what comes back to hooks. A builder fills
 * the transmit node and MsgStep drives it through submitting, waiting and resending; MsgService
 * first runs the link's service, which delivers frames to MsgReceive, and then steps the request.
 * The two sides meet in the shared record: MsgReceive matches a frame against the bytes still in
 * the transmit node and clears awaitingAnswer, and the next MsgStep turns that into idle. The
 * record is guarded by the global lock, which is released around hook calls. MsgOpen must come
 * after the lower layers are attached.
 */
#include "stack/msg.h"

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <string>

#include "board/values.h"
#include "stack/core.h"
#include "stack/lock_check.h"
#include "stack/stats.h"
#include "stack/tap.h"

namespace {

MsgLayer g_msg;

// Wakes MsgClose as soon as a service pass ends instead of letting it sleep out its period.
std::mutex g_passEndMutex;
std::condition_variable g_passEnd;

uint32_t Le32(const uint8_t* p) { return LittleEndian(p, 4); }

void PutLe32(uint8_t* p, uint32_t v) { PutLittleEndian(v, 4, p); }

// Restores the node's pointer to its own storage as well as clearing the bytes. It also drops
// `next`, so the node must not be in one of the driver's queues at that moment.
void ResetNode(NodeStorage<kMsgNodeCapacity>& s)
{
    s.node = BufferNode{0, kMsgNodeCapacity, 0, nullptr, s.bytes};
    std::memset(s.bytes, 0, sizeof s.bytes);
}

std::string g_lastError;
MsgConverterOpenFn g_converterOpen = nullptr;

// Fills the converter only on success. On failure `open` stays as it was, so a later
// ConverterClose does nothing, and the reason is left in g_lastError. Clearing errno first keeps a
// stale value from being reported as the cause.
bool ConverterOpen(MsgTextConverter& c, const char* to, const char* from)
{
    errno = 0;
    c.cd = g_converterOpen ? g_converterOpen(to, from) : TextConverterOpen(to, from);
    if (!c.cd) {
        // Saved at once, because building the message below may itself change errno.
        const int why = errno;
        g_lastError = std::string("the text converter from ") + from + " to " + to + " is not available";
        if (why != 0)
            g_lastError += std::string(": ") + std::strerror(why);
        return false;
    }
    c.lock.emplace();
    c.open = 1;
    return true;
}

// The `open` flag makes a second close harmless: MsgOpen and MsgClose both call this without
// knowing whether the converter was ever opened.
void ConverterClose(MsgTextConverter& c)
{
    if (!c.open)
        return;
    TextConverterClose(c.cd);
    c.cd = nullptr;
    c.lock.reset();
    c.open = 0;
}

// Everything back to zero, as if the record had never been used.
void ClearRecord(MsgLayer* rec)
{
    // Field by field, since the atomics and the optional mutexes keep the record from being
    // assigned as a whole. The caller holds the lock and has closed the converters.
    rec->open.store(0, std::memory_order_relaxed);
    rec->link = nullptr;
    rec->requestBusy.store(0, std::memory_order_relaxed);
    rec->linkBusy.store(0, std::memory_order_relaxed);
    rec->requestBusyThread = {};
    rec->linkBusyThread = {};
    rec->linkUp = 0;
    rec->OnLinkUp = nullptr;
    rec->OnLinkDown = nullptr;
    rec->requestState = kReqIdle;
    rec->stepBusy = 0;
    rec->sequence = 0;
    ResetNode(rec->tx);
    rec->sendLength = 0;
    rec->awaitingAnswer = 0;
    rec->retryCount = 0;
    rec->retriesLeft = 0;
    rec->answerDeadline = 0;
    rec->answerTimeout = 0;
    rec->idleTest = nullptr;
    rec->OnErrorAnswer = nullptr;
    rec->valueHook = nullptr;
    rec->writeHook = nullptr;
    rec->listHook = nullptr;
    rec->OnByteMessage = nullptr;
    rec->OnOtherMessage = nullptr;
    rec->failureHook = nullptr;
    rec->OnCrcError = nullptr;
    rec->OnShortAnswer = nullptr;
    rec->service = nullptr;
    ResetNode(rec->rx1);
    ResetNode(rec->rx2);
    rec->toCp1250.open = 0;
    rec->toCp1250.cd = nullptr;
    rec->fromCp1250.open = 0;
    rec->fromCp1250.cd = nullptr;
    rec->malformedCount = 0;
}

// Called with the lock held. The state becomes kReqNew before the builder has written the payload,
// which works because the builder keeps the lock until the message is whole and MsgStep reads the
// state under it. The length leaves out the CRC. The sequence number wraps from 255 to 0.
void BeginRequest(MsgLayer* rec, uint8_t type, uint16_t length)
{
    uint8_t* m = rec->tx.bytes;
    m[0] = CLASS_REQUEST;
    m[1] = rec->sequence++;
    m[2] = type;
    rec->tx.node.length = length;
    rec->awaitingAnswer = 1;
    rec->requestState = kReqNew;
}

// Entered and left with the lock held, but released around the hooks, so the caller's `level` is
// replaced. The state stays kReqWaiting until both hooks have returned: MsgIsIdle is false inside
// them, and a request built there would be wiped by the reset to idle at the end.
void GiveUp(MsgLayer* rec, uint8_t& level)
{
    LinkStatsCount(LinkStat::kGiveUps);
    const bool open = rec->open.load(std::memory_order_relaxed);
    const MsgFailureHook failure = rec->failureHook;
    BufferNode* tx = &rec->tx.node;
    CoreLockExit(level);
    if (open) {
        AssertUnlocked();
        if (failure)
            failure(rec, tx);
        level = CoreLockEnter();
        // Read and cleared in one locked section, so the link-down hook runs once for each time
        // the link came up. Further requests that fail while the link is down reach only the
        // failure hook.
        const bool wasUp = rec->linkUp;
        rec->linkUp = 0;
        const MsgLinkHook down = rec->OnLinkDown;
        CoreLockExit(level);
        if (wasUp && down)
            down(rec, tx);
    }
    level = CoreLockEnter();
    rec->awaitingAnswer = 0;
    rec->requestState = kReqIdle;
}

// What a frame with a good CRC was to the layer, for the statistics; locked, before it is handled.
void CountReceived(const MsgLayer* rec, const BufferNode* node, bool matches, bool notice, bool wellFormed)
{
    const uint8_t nibble = node->length >= 1 ? node->data[0] & 0xF0 : 0;
    if (!matches && !notice) {
        LinkStatsCount(node->length < 3 ? LinkStat::kMalformed : LinkStat::kIgnored);
        return;
    }
    if (!wellFormed) {
        LinkStatsCount(LinkStat::kMalformed);
        return;
    }
    if (notice) {
        LinkStatsCount(LinkStat::kNotices);
        return;
    }
    LinkStatsCount(nibble == CLASS_ERROR ? LinkStat::kErrorAnswers : LinkStat::kAnswers);
    // Must run before MsgReceive clears awaitingAnswer. A repeated answer to a request already
    // answered is counted above but is not taken as the end of a wait.
    if (rec->awaitingAnswer)
        LinkStatsAnswered(node);
}

void PassEnded()
{
    // Callers hold the global lock here, so the order is global lock first, then this mutex.
    // MsgClose releases the global lock before taking the mutex; holding both the other way round
    // could deadlock.
    std::lock_guard<std::mutex> lk(g_passEndMutex);
    g_passEnd.notify_all();
}

// What an accepted message holds for its type.
struct MsgShape {
    bool complete;  // every byte its type needs is there
    uint8_t count;  // a list: the identifiers passed on, those that fit when it is short
};

// Needs at least three bytes. The minimums are the 3-byte head plus the body: 4 for an identifier,
// 2 for an error code, 1 for a byte or a list count. Errors are tested first because they repeat
// the request's type but carry a code instead of its body.
MsgShape ShapeOf(const uint8_t* m, uint16_t length, uint8_t nibble, uint8_t type)
{
    if (nibble == CLASS_ERROR)
        return {length >= 5, 0};
    switch (type) {
    case MSG_VAR_VALUE:
    case MSG_VAR_WRITE:
        return {length >= 7, 0};
    case MSG_BYTE:
        return {length >= 4, 0};
    case MSG_VAR_LIST: {
        // Without this the unsigned subtraction below would wrap to a huge number of identifiers.
        if (length < 4)
            return {false, 0};
        const uint8_t count = m[3] < kMsgMaxListAnswer ? m[3] : kMsgMaxListAnswer;
        // Whole identifiers after the 4-byte start. With 18 bytes and a count of 5, 14 / 4 gives
        // 3, so the list is short and 3 are passed on; with a count of 3 it is complete and 2
        // value bytes remain.
        const uint32_t fit = (length - 4u) / 4u;
        return fit >= count ? MsgShape{true, count} : MsgShape{false, static_cast<uint8_t>(fit)};
    }
    default:
        return {true, 0};
    }
}

// The list hook with `count` identifiers from offset 4 and the value bytes given; called and
// returned with the lock held at `level`.
void PassList(MsgLayer* rec, const uint8_t* m, uint8_t count, const uint8_t* from, uint32_t valuesLength,
              uint8_t& level)
{
    uint32_t ids[kMsgMaxListAnswer];
    uint8_t values[kMsgNodeCapacity];
    for (uint8_t i = 0; i < count; ++i)
        ids[i] = Le32(m + 4 + 4 * i);
    // A short list comes with a null `from` and length 0, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (valuesLength)
        std::memcpy(values, from, valuesLength);
    // The slot is copied under the lock because MsgInstallHooks may change it once the lock is
    // released; the test and the call then use the same pointer.
    const MsgListHook hook = rec->listHook;
    CoreLockExit(level);
    if (hook)
        hook(rec, count, ids, values, valuesLength);
    level = CoreLockEnter();
}

// A complete answer or notice to the hook of its class and type; the lock is held at `level`.
void Dispatch(MsgLayer* rec, BufferNode* node, const MsgShape& shape, uint8_t& level)
{
    // The node has been taken from the driver and goes back only at the end of MsgReceive, so its
    // bytes can still be read below after the lock is released.
    const uint8_t* m = node->data;
    const uint16_t length = node->length;
    const uint8_t type = m[2];
    BufferNode* tx = &rec->tx.node;
    if ((m[0] & 0xF0) == CLASS_ERROR) {
        const MsgErrorHook hook = rec->OnErrorAnswer;
        CoreLockExit(level);
        if (hook)
            hook(rec, static_cast<uint16_t>(LittleEndian(m + 3, 2)), tx, node);
        level = CoreLockEnter();
        return;
    }
    switch (type) {
    case MSG_VAR_VALUE: {
        uint8_t value[kMsgMaxValueBytes] = {};
        // ShapeOf has ensured at least 7 bytes, so this cannot go below zero. A 9-byte message
        // gives 2 value bytes and leaves 254 zeros; a full 268-byte node would give 261, hence the
        // cap in the copy.
        const uint16_t have = static_cast<uint16_t>(length - 7);
        std::memcpy(value, m + 7, have < kMsgMaxValueBytes ? have : kMsgMaxValueBytes);
        const MsgValueHook hook = rec->valueHook;
        CoreLockExit(level);
        if (hook)
            hook(rec, Le32(m + 3), value);
        level = CoreLockEnter();
        return;
    }
    case MSG_VAR_WRITE: {
        const MsgWriteHook hook = rec->writeHook;
        CoreLockExit(level);
        if (hook)
            hook(rec, Le32(m + 3));
        level = CoreLockEnter();
        return;
    }
    case MSG_VAR_LIST: {
        // The values follow the identifiers directly: with 3 of them they start at 4 + 12 = 16, so
        // a 22-byte message has 6 value bytes.
        const uint32_t start = 4u + 4u * shape.count;
        PassList(rec, m, shape.count, m + start, length - start, level);
        return;
    }
    case MSG_BYTE: {
        const MsgByteHook hook = rec->OnByteMessage;
        CoreLockExit(level);
        if (hook)
            hook(rec, m[3]);
        level = CoreLockEnter();
        return;
    }
    default: {
        const MsgFrameHook hook = rec->OnOtherMessage;
        CoreLockExit(level);
        if (hook)
            hook(rec, tx, node);
        level = CoreLockEnter();
        return;
    }
    }
}

} // namespace

MsgLayer* TheMsgLayer() { return &g_msg; }

// The lock is held throughout, so a pass that checks `open` under it finds the layer either closed
// or fully set up. On failure `open` stays 0, which makes MsgService and MsgStep do nothing, and
// no converter is left open.
bool MsgOpen()
{
    MsgLayer* rec = &g_msg;
    LinkObject* link = TheLink();
    uint8_t level = CoreLockEnter();
    // A layer reopened without a close first must not leak its converters.
    ConverterClose(rec->toCp1250);
    ConverterClose(rec->fromCp1250);
    // Only after the converters are closed, since clearing drops their handles.
    ClearRecord(rec);
    rec->link = link;
    // Five resends after the first send make six transmissions, so a silent board costs about 6 x
    // 100 ms of waiting, plus the sending time, before GiveUp.
    rec->retryCount = 5;
    rec->answerTimeout = 100;
    link->msgLayer = rec;
    g_lastError.clear();
    if (!link->driverLayer || !link->framingLayer || !link->crcLayer) {
        g_lastError = "the message layer found no serial driver, framing or CRC layer below it";
        CoreLockExit(level);
        return false;
    }
    if (!ConverterOpen(rec->fromCp1250, "UCS-2LE", "CP1250")) {
        CoreLockExit(level);
        return false;
    }
    if (!ConverterOpen(rec->toCp1250, "CP1250", "UCS-2LE")) {
        ConverterClose(rec->fromCp1250);
        CoreLockExit(level);
        return false;
    }
    rec->service = MsgService;
    rec->idleTest = MsgIsIdle;
    rec->OnErrorAnswer = EmptyHook;
    rec->valueHook = EmptyHook;
    rec->writeHook = EmptyHook;
    rec->listHook = EmptyHook;
    rec->OnByteMessage = EmptyHook;
    rec->OnOtherMessage = EmptyHook;
    rec->failureHook = EmptyHook;
    rec->OnLinkUp = EmptyHook;
    rec->OnLinkDown = EmptyHook;
    rec->OnCrcError = nullptr;
    rec->OnShortAnswer = EmptyHook;
    rec->requestState = kReqIdle;
    rec->sequence = 0;
    rec->tx.node.flags = 0;
    rec->tx.node.capacity = kMsgNodeCapacity;
    // Two nodes let the driver fill one while MsgReceive still works on the other. They are lent
    // only after ClearRecord, which rewrites both.
    link->ops.RxGive(link, &rec->rx1.node, kMsgNodeCapacity);
    link->ops.RxGive(link, &rec->rx2.node, kMsgNodeCapacity);
    link->ops.RxFrameReady = MsgReceive;
    rec->open.store(1, std::memory_order_relaxed);
    CoreLockExit(level);
    return true;
}

// The pointer refers to the stored string, so it holds only until the next MsgOpen changes the
// text.
const char* MsgLastError() { return g_lastError.c_str(); }

void MsgSetConverterOpen(MsgConverterOpenFn open) { g_converterOpen = open; }

// Clearing `open` and `run` first turns new passes away; then passes already running are waited
// for, and last the converters are closed. When the second runs out, closing goes ahead even if a
// pass is still running.
void MsgClose()
{
    MsgLayer* rec = &g_msg;
    const std::thread::id self = std::this_thread::get_id();
    uint8_t level = CoreLockEnter();
    rec->open.store(0, std::memory_order_relaxed);
    if (rec->link)
        rec->link->run.store(0, std::memory_order_relaxed);
    CoreLockExit(level);

    // A pass running on this very thread (a hook ending the connection) cannot end while we
    // wait for it, so only passes on other threads are waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        level = CoreLockEnter();
        // Flag and thread id are read in one locked section, as MsgService writes them, so the id
        // belongs to the pass the flag announces.
        const bool requestRunning = rec->requestBusy.load(std::memory_order_relaxed) && rec->requestBusyThread != self;
        const bool linkRunning = rec->linkBusy.load(std::memory_order_relaxed) && rec->linkBusyThread != self;
        CoreLockExit(level);
        if (!requestRunning && !linkRunning)
            break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        std::unique_lock<std::mutex> lk(g_passEndMutex);
        // The flags are not checked under this mutex, so a pass ending just before the wait can go
        // unnoticed; the 10 ms limit bounds that delay. Taking the smaller time keeps to the
        // deadline: at 995 ms the wait is at most 5 ms.
        g_passEnd.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(10)));
    }

    level = CoreLockEnter();
    ConverterClose(rec->fromCp1250);
    ConverterClose(rec->toCp1250);
    CoreLockExit(level);
}

// Receiving comes before stepping, so an answer already waiting in the driver clears
// awaitingAnswer before MsgStep looks at the deadline and does not cause a needless resend. Each
// half has its own busy flag: a call from a hook or from a second thread skips the half that is
// already running.
void MsgService(MsgLayer* rec)
{
    AssertUnlocked();
    uint8_t level = CoreLockEnter();
    if (rec->open.load(std::memory_order_relaxed) && !rec->linkBusy.load(std::memory_order_relaxed)) {
        rec->linkBusy.store(1, std::memory_order_relaxed);
        rec->linkBusyThread = std::this_thread::get_id();
        LinkObject* link = rec->link;
        if (link && link->run.load(std::memory_order_relaxed)) {
            CoreLockExit(level);
            // Tested again because MsgClose can run between the release of the lock and this line.
            if (rec->open.load(std::memory_order_relaxed) && link->run.load(std::memory_order_relaxed))
                link->ops.LinkService(link);
            level = CoreLockEnter();
        }
        rec->linkBusy.store(0, std::memory_order_relaxed);
        rec->linkBusyThread = {};
        PassEnded();
    }
    CoreLockExit(level);

    // A new locked section with its own test of `open`, since a hook called during the link
    // service may have closed the layer.
    level = CoreLockEnter();
    if (rec->open.load(std::memory_order_relaxed) && !rec->requestBusy.load(std::memory_order_relaxed)) {
        rec->requestBusy.store(1, std::memory_order_relaxed);
        rec->requestBusyThread = std::this_thread::get_id();
        CoreLockExit(level);
        if (rec->open.load(std::memory_order_relaxed))
            MsgStep(rec);
        level = CoreLockEnter();
        rec->requestBusy.store(0, std::memory_order_relaxed);
        rec->requestBusyThread = {};
        PassEnded();
    }
    CoreLockExit(level);
}

// An answer alone does not make the layer idle: the state changes in the MsgStep that follows. A
// hook called for an answer therefore still sees false here.
bool MsgIsIdle(MsgLayer* rec)
{
    uint8_t level = CoreLockEnter();
    const bool idle = rec->requestState == kReqIdle;
    CoreLockExit(level);
    return idle;
}

// A longer value is cut to 256 bytes: a length of 300 sends 7 + 256 = 263. With length 0 `value`
// is not read. The closing MsgStep submits the request at once instead of leaving it to the next
// poll.
void MsgSendWrite(MsgLayer* rec, uint16_t valueLength, uint32_t id, const uint8_t* value)
{
    const uint16_t m = valueLength < kMsgMaxValueBytes ? valueLength : kMsgMaxValueBytes;
    uint8_t level = CoreLockEnter();
    BeginRequest(rec, MSG_VAR_WRITE, static_cast<uint16_t>(7 + m));
    PutLe32(rec->tx.bytes + 3, id);
    if (m)
        std::memcpy(rec->tx.bytes + 7, value, m);
    CoreLockExit(level);
    MsgStep(rec);
}

void MsgSendReadList(MsgLayer* rec, uint8_t count, const uint32_t* ids)
{
    // More would not leave room for the CRC in the transmit node.
    if (count > kMsgMaxListRequest)
        count = kMsgMaxListRequest;
    uint8_t level = CoreLockEnter();
    // For 65 identifiers this is 4 + 260 = 264, leaving 4 bytes of the 268-byte node; one more
    // would fill it completely.
    BeginRequest(rec, MSG_VAR_LIST, static_cast<uint16_t>(4 + 4 * count));
    rec->tx.bytes[3] = count;
    for (uint8_t i = 0; i < count; ++i)
        PutLe32(rec->tx.bytes + 4 + 4 * i, ids[i]);
    CoreLockExit(level);
    MsgStep(rec);
}

// Loops while a state can move on without waiting, so a new request passes through kReqNew and
// kReqSend to kReqSending in one call. It stops where it depends on the driver or the board.
// GiveUp releases the lock midway, and stepBusy turns away a nested or parallel call during that
// time.
void MsgStep(MsgLayer* rec)
{
    uint8_t level = CoreLockEnter();
    if (!rec->open.load(std::memory_order_relaxed) || rec->stepBusy) {
        CoreLockExit(level);
        return;
    }
    rec->stepBusy = 1;
    LinkObject* link = rec->link;
    BufferNode* tx = &rec->tx.node;
    for (bool more = true; more;) {
        more = false;
        switch (rec->requestState) {
        case kReqIdle:
            break;
        case kReqNew:
            // Counted as it goes out, not as it is made: a request made just before the connection
            // ends never reaches the line, and the statistics add up to the frames sent.
            LinkStatsCount(LinkStat::kRequests);
            // The first send and the resends all use this copy, so they do not depend on what the
            // node's length field holds after it was lent to the driver.
            rec->sendLength = tx->length;
            rec->retriesLeft = rec->retryCount;
            rec->requestState = kReqSend;
            more = true;
            break;
        case kReqSend:
            // Recorded before TxSubmit, while the node still belongs to this layer.
            TapSent(tx->data, rec->sendLength);
            LinkStatsSent();
            link->ops.TxSubmit(link, tx, rec->sendLength);
            rec->requestState = kReqSending;
            more = true;
            break;
        case kReqSending:
            // The driver still has the node. The answer time starts only when it is back, so
            // sending a long message does not use up the board's 100 ms.
            if (tx->flags & kNodeBusyBit)
                break;
            rec->answerDeadline = DeadlineAfter(rec->answerTimeout);
            rec->requestState = kReqWaiting;
            more = true;
            break;
        case kReqWaiting:
            // Tested before the deadline, so an answer that was received counts even when the time
            // has run out. It also covers an answer handled while the state was still kReqSending.
            if (!rec->awaitingAnswer) {
                rec->requestState = kReqIdle;
            } else if (!DeadlinePassed(rec->answerDeadline)) {
            } else if (rec->retriesLeft > 0) {
                // Sent in this same pass, as a new request is: a late answer and the next request
                // could otherwise come first, and the resend counted would never reach the line.
                --rec->retriesLeft;
                LinkStatsCount(LinkStat::kResends);
                // The message is not rebuilt and keeps its sequence number, so a late answer to an
                // earlier transmission still matches.
                rec->requestState = kReqSend;
                more = true;
            } else {
                GiveUp(rec, level);
            }
            break;
        }
    }
    rec->stepBusy = 0;
    CoreLockExit(level);
}

void MsgReceive(LinkObject* link)
{
    AssertUnlocked();
    // Starts as a failure: the frame is treated as good only if RxTake sets this to 0.
    uint32_t status = 1;
    BufferNode* node = link->ops.RxTake(link, &status);
    if (!node)
        return;
    MsgLayer* rec = link->msgLayer;
    if (!rec) {
        if (link->run.load(std::memory_order_relaxed))
            link->ops.RxGive(link, node, node->capacity);
        return;
    }

    uint8_t level = CoreLockEnter();
    BufferNode* tx = &rec->tx.node;
    TapReceived(node->data, node->length, status == 0);
    if (status != 0) {
        LinkStatsCount(LinkStat::kCrcErrors);
        const MsgFrameHook crcError = rec->OnCrcError;
        // The hook is given the transmit node, so it is called only when the driver is not using
        // that node.
        const bool txFree = !(tx->flags & kNodeBusyBit);
        CoreLockExit(level);
        if (crcError && txFree)
            crcError(rec, tx, node);
    } else {
        // A good CRC is enough, even if the frame answers nothing. The link-up hook runs before
        // the frame is dispatched, so an application learns of the link before its first value.
        if (!rec->linkUp) {
            rec->linkUp = 1;
            const MsgLinkHook up = rec->OnLinkUp;
            CoreLockExit(level);
            if (up)
                up(rec, tx);
            level = CoreLockEnter();
        }
        const uint8_t* m = node->data;
        const uint16_t length = node->length;
        // The substitutes here and below only keep the reads inside the message; `matches` and
        // `notice` both require three bytes.
        const uint8_t cls = length >= 1 ? m[0] : 0xFF;
        const uint8_t seq = length >= 2 ? m[1] : 0;
        const uint8_t type = length >= 3 ? m[2] : 0;
        const uint8_t nibble = cls & 0xF0;
        // For a request starting 80 05 EB, an answer starts 00 05 EB and an error has a first byte
        // of 40 to 4F. awaitingAnswer is not asked, so a repeated answer to the latest request
        // matches and reaches its hook again.
        const bool matches = length >= 3 && type == rec->tx.bytes[2] && seq == rec->tx.bytes[1] &&
                             (cls == CLASS_ANSWER || nibble == CLASS_ERROR);
        const bool notice = length >= 3 && nibble == CLASS_NOTICE;
        const MsgShape shape = matches || notice ? ShapeOf(m, length, nibble, type) : MsgShape{true, 0};
        CountReceived(rec, node, matches, notice, shape.complete);
        if (matches || notice) {
            // An answer completes its request however short it is: sending it again would only
            // bring the same answer back, and a lax board would be disconnected for it.
            if (matches)
                rec->awaitingAnswer = 0;
            if (shape.complete) {
                Dispatch(rec, node, shape, level);
            } else {
                // Frames under three bytes never get here; they appear only in the statistics.
                ++rec->malformedCount;
                // An error answer to a list request carries the same type but holds no
                // identifiers.
                if (type == MSG_VAR_LIST && nibble != CLASS_ERROR)
                    PassList(rec, m, shape.count, nullptr, 0, level);
                const MsgFrameHook hook = rec->OnShortAnswer;
                if (matches && hook) {
                    CoreLockExit(level);
                    hook(rec, tx, node);
                    level = CoreLockEnter();
                }
            }
        }
        CoreLockExit(level);
    }

    // Last, because the hooks may read the node until they return. If one of them closed the
    // layer, `run` is 0 and the node is not lent again.
    if (link->run.load(std::memory_order_relaxed))
        link->ops.RxGive(link, node, node->capacity);
}

// Null cannot remove a hook; installing EmptyHook does. A pass that has already copied the old
// pointer may still call it once after this returns.
void MsgInstallHooks(MsgLayer* rec, const MsgAppHooks& h)
{
    uint8_t level = CoreLockEnter();
    if (h.value)
        rec->valueHook = h.value;
    if (h.written)
        rec->writeHook = h.written;
    if (h.list)
        rec->listHook = h.list;
    if (h.error)
        rec->OnErrorAnswer = h.error;
    if (h.failure)
        rec->failureHook = h.failure;
    if (h.byte)
        rec->OnByteMessage = h.byte;
    if (h.other)
        rec->OnOtherMessage = h.other;
    if (h.linkUp)
        rec->OnLinkUp = h.linkUp;
    if (h.linkDown)
        rec->OnLinkDown = h.linkDown;
    if (h.crcError)
        rec->OnCrcError = h.crcError;
    if (h.shortAnswer)
        rec->OnShortAnswer = h.shortAnswer;
    CoreLockExit(level);
}

MsgStatus MsgGetStatus(MsgLayer* rec)
{
    uint8_t level = CoreLockEnter();
    // The values are matched by position, so their order must follow the fields of MsgStatus.
    MsgStatus s{rec->open.load(std::memory_order_relaxed), rec->linkUp, rec->requestState, rec->sequence,
                rec->retriesLeft, rec->awaitingAnswer, rec->malformedCount};
    CoreLockExit(level);
    return s;
}
