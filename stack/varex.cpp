/*
 * Brings the layers of the stack up and down and feeds the message layer from two rings, one for
 * writes and one for reads. Opening empties the rings and accepts entries only once every layer is
 * up; closing refuses new entries first and shuts the port after the layers above it. AppPoll
 * queues the first-run list on its first call after an open, then services the message layer and
 * lets VarPump start a request, refilling the reads with the steady list when they run out. The
 * core lock guards the rings and the message layer pointer.
 */
#include "stack/varex.h"

#include <cstring>

#include "board/catalogue.h"
#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/link.h"
#include "stack/msg.h"
#include "stack/stats.h"

std::atomic<uint8_t> ExchangeOpenFlag{0};
std::atomic<uint32_t> PollPhase{0};
std::atomic<uint8_t> XbusLinesPoll{0};

namespace {

VarExchange g_exchange;

// One slot stays unused so that equal indexes can only mean empty. With head 0 the ring is full at
// tail 1999, holding 1,999 entries.
bool QueueFull(const VarQueue& q) { return (q.tail + 1) % kVarQueueSlots == q.head; }
bool QueueEmpty(const VarQueue& q) { return q.head == q.tail; }

// Neither this nor QueuePop checks for room or content; the caller tests that first, under the
// same hold of the lock.
void QueuePush(VarQueue& q, const VarQueueEntry& e)
{
    q.entries[q.tail] = e;
    q.tail = (q.tail + 1) % kVarQueueSlots;
}

VarQueueEntry QueuePop(VarQueue& q)
{
    const VarQueueEntry e = q.entries[q.head];
    q.head = (q.head + 1) % kVarQueueSlots;
    return e;
}

// Filled at compile time. One id too many indexes past the array and one too few reaches the throw
// below, and either stops the build, so the lists cannot drift from their sizes in the header.
template <size_t N>
struct ReadList {
    std::array<uint32_t, N> ids{};
    size_t count = 0;
    constexpr void Add(uint16_t number) { ids[count++] = VarId(number); }
    constexpr void AddChannels(uint16_t number)
    {
        for (uint32_t i = 0; i < VarChannelCount(number); ++i)
            ids[count++] = VarId(number, i);
    }
};

constexpr std::array<uint32_t, kFirstRunReads> kFirstRun = [] {
    ReadList<kFirstRunReads> l;
    for (uint16_t n : {COMM_TEST_SELECT, COMM_TEST_STATE, COMM_LINK_PRESENT, COMM_CAN_COUNT, COMM_UART_COUNT,
                       XBUS_TEST, TWI_TEST_SELECT, TWI_DEVICE_COUNT, TWI_TEST_STATE})
        l.Add(n);
    l.AddChannels(IO_DIG_IN);
    l.AddChannels(IO_DIG_OUT);
    l.AddChannels(IO_ANALOG_IN);
    l.AddChannels(IO_ANALOG_OUT);
    l.Add(RTC_TIME);
    l.Add(CALIBRATION);
    return l.count == kFirstRunReads ? l.ids : throw "first-run list miscounted";
}();

constexpr std::array<uint32_t, kSteadyReads> kSteady = [] {
    ReadList<kSteadyReads> l;
    // Analog outputs, the test selectors and the device counts are left out here; AppPoll reads
    // them once per connection, in the first run.
    l.AddChannels(IO_DIG_IN);
    l.AddChannels(IO_ANALOG_IN);
    l.AddChannels(IO_DIG_OUT);
    for (uint16_t n : {RTC_TIME, CALIBRATION, COMM_TEST_STATE, XBUS_TEST, TWI_TEST_STATE})
        l.Add(n);
    return l.count == kSteadyReads ? l.ids : throw "steady list miscounted";
}();

void QueueFirstRun()
{
    // A read refused by a full queue is dropped without notice. The 55 ids fit easily into a ring
    // that was emptied on opening.
    for (uint32_t id : kFirstRun)
        VarQueueRead(id);
}

void QueueSteady()
{
    for (uint32_t id : kSteady)
        VarQueueRead(id);
    if (XbusLinesPoll.load(std::memory_order_relaxed))
        VarQueueRead(VarId(XBUS_LINES));
}

} // namespace

VarExchange* TheVarExchange() { return &g_exchange; }

const std::array<uint32_t, kFirstRunReads>& FirstRunReadList() { return kFirstRun; }
const std::array<uint32_t, kSteadyReads>& SteadyReadList() { return kSteady; }

bool VarExchangeOpen(uint8_t port)
{
    // Comes before the port opens, so that bytes moved from the very start lie above the base.
    LinkStatsOpened();
    // All four are tried even if an early one fails, and the results are judged together below.
    const bool serial = SerialOpen(port);
    const bool framing = FramingAttach();
    const bool crc = CrcAttach();
    const bool msg = MsgOpen();

    uint8_t level = CoreLockEnter();
    g_exchange.accepting.store(0, std::memory_order_relaxed);
    g_exchange.msg = nullptr;
    g_exchange.writes.head = g_exchange.writes.tail = 0;
    g_exchange.reads.head = g_exchange.reads.tail = 0;
    CoreLockExit(level);

    if (!(serial && framing && crc && msg)) {
        // Whatever did open is closed again, so a failed connect leaves no thread, descriptor or
        // converter; a failed SerialOpen has already closed the port itself.
        MsgClose();
        if (serial)
            SerialClose();
        LinkStatsClosed();
        ExchangeOpenFlag.store(0, std::memory_order_relaxed);
        return false;
    }
    ExchangeOpenFlag.store(1, std::memory_order_relaxed);
    level = CoreLockEnter();
    g_exchange.msg = TheMsgLayer();
    CoreLockExit(level);
    PollPhase.store(0, std::memory_order_relaxed);
    // Set last: until then VarQueueWrite and VarQueueRead return false, so nothing is queued
    // before the message layer pointer and the phase are in place.
    g_exchange.accepting.store(1, std::memory_order_relaxed);
    return true;
}

const char* VarExchangeLastError()
{
    // The port's reason wins; the message layer's is used only when the port gives an empty text.
    return *SerialLastError() ? SerialLastError() : MsgLastError();
}

void VarExchangeClose()
{
    // The order matters: queueing ends first, then the message layer closes, then the CRC and
    // framing links are told to stop, and the port goes last. The statistics close after it, so
    // their end totals include its final bytes.
    VarQueuesFlush();
    MsgClose();
    uint8_t level = CoreLockEnter();
    if (CrcState* crc = TheCrc(); crc->link)
        crc->link->run.store(0, std::memory_order_relaxed);
    if (FramingState* framing = TheFraming(); framing->link)
        framing->link->run.store(0, std::memory_order_relaxed);
    CoreLockExit(level);
    SerialClose();
    LinkStatsClosed();
    ExchangeOpenFlag.store(0, std::memory_order_relaxed);
}

bool VarQueueWrite(uint32_t size, const uint8_t* value, uint32_t id)
{
    if (!g_exchange.accepting.load(std::memory_order_relaxed))
        return false;
    // Refused rather than cut: a shortened value would write the wrong number to the board.
    if (size == 0 || size > kVarMaxValueBytes || !value)
        return false;
    // The value bytes beyond size are zero. True from this function means queued, not yet sent.
    VarQueueEntry e{id, size, {}};
    std::memcpy(e.value, value, size);
    uint8_t level = CoreLockEnter();
    // The test and the push share one hold of the lock; otherwise two threads could both claim the
    // last free slot.
    const bool room = !QueueFull(g_exchange.writes);
    if (room)
        QueuePush(g_exchange.writes, e);
    CoreLockExit(level);
    return room;
}

bool VarQueueRead(uint32_t id)
{
    if (!g_exchange.accepting.load(std::memory_order_relaxed))
        return false;
    uint8_t level = CoreLockEnter();
    const bool room = !QueueFull(g_exchange.reads);
    if (room)
        QueuePush(g_exchange.reads, VarQueueEntry{id, 0, {}});
    CoreLockExit(level);
    return room;
}

void VarQueuesFlush()
{
    // This stays 0 until the next successful VarExchangeOpen, so a flush also ends queueing for
    // the connection.
    g_exchange.accepting.store(0, std::memory_order_relaxed);
    uint8_t level = CoreLockEnter();
    g_exchange.writes.head = g_exchange.writes.tail;
    g_exchange.reads.head = g_exchange.reads.tail;
    CoreLockExit(level);
}

bool VarReadQueueEmpty()
{
    uint8_t level = CoreLockEnter();
    const bool empty = QueueEmpty(g_exchange.reads);
    CoreLockExit(level);
    return empty;
}

void VarPump()
{
    uint8_t level = CoreLockEnter();
    MsgLayer* rec = g_exchange.msg;
    CoreLockExit(level);
    // While the message layer is missing or busy the entries simply stay queued for a later call.
    if (!rec || !rec->idleTest || !rec->idleTest(rec))
        return;
    level = CoreLockEnter();
    // Writes go first, one per request, and reads wait until no write is left. The 41 steady reads
    // go out as batches of 20, 20 and 1.
    if (!QueueEmpty(g_exchange.writes)) {
        const VarQueueEntry e = QueuePop(g_exchange.writes);
        MsgSendWrite(rec, static_cast<uint16_t>(e.size), e.id, e.value);
    } else if (!QueueEmpty(g_exchange.reads)) {
        uint32_t ids[kVarReadBatch];
        uint8_t n = 0;
        while (n < kVarReadBatch && !QueueEmpty(g_exchange.reads))
            ids[n++] = QueuePop(g_exchange.reads).id;
        MsgSendReadList(rec, n, ids);
    }
    CoreLockExit(level);
}

void AppPoll()
{
    const uint32_t phase = PollPhase.load(std::memory_order_relaxed);
    // The first call only queues; sending starts with the next one.
    if (phase == 0) {
        QueueFirstRun();
        PollPhase.store(1, std::memory_order_relaxed);
    } else if (phase == 1) {
        uint8_t level = CoreLockEnter();
        MsgLayer* rec = g_exchange.msg;
        CoreLockExit(level);
        if (rec && rec->service)
            rec->service(rec);
        VarPump();
        // True as soon as the last batch has been taken, even if its answer is still to come. The
        // 55 first-run reads leave in three batches, and the call that sends the third queues the
        // steady list.
        if (VarReadQueueEmpty())
            QueueSteady();
    }
}
