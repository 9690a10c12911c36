#include "stack/link.h"

#include "platform/serial_port.h"
#include "platform/thread.h"
#include "stack/core.h"
#include "stack/lock_check.h"
#include "stack/stats.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kIoBufferSize = 10000;
constexpr uint16_t kGapTimeoutMs = 100;
constexpr int kReadWaitMs = 500;
constexpr int kBackOffMs = 10;
constexpr int kRxNodeWaitMs = 1;
constexpr auto kSendWait = std::chrono::milliseconds(100);
constexpr int kReadGatherMs = 1;
// At 115200 baud a healthy line takes a byte every 87 us, and even a full output queue of 4 KB
// has room again within about 350 ms; a device that takes nothing for longer is stuck. While a
// collection waits on it the next transmission cannot start, so once the device is stuck a
// write that finds no room gives up at once: each resend then costs only the answer wait, and
// the sender reports the link failure about 0.5 s + 5 x 0.1 s after the first send.
constexpr int kWriteStallMs = 500;
constexpr int kStuckWriteStallMs = 0;
constexpr auto kEndedWait = std::chrono::milliseconds(1000);
constexpr auto kThreadWait = std::chrono::milliseconds(1000);
constexpr std::ptrdiff_t kSendSemaphoreMax = 4096;

struct Counters {
    std::atomic<uint64_t> writerWakeups{0};
    std::atomic<uint64_t> readerWakeups{0};
    std::atomic<uint64_t> readGathers{0};
    std::atomic<uint64_t> sendReleases{0};
    std::atomic<uint64_t> collections{0};
    std::atomic<uint64_t> writeCalls{0};
    std::atomic<uint64_t> writeFailures{0};
    std::atomic<uint64_t> writeStalls{0};
    std::atomic<uint64_t> bytesWritten{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> readFailures{0};
    std::atomic<uint64_t> rxNodeWaits{0};
    std::atomic<uint64_t> rxBytesDropped{0};
    std::atomic<uint64_t> threadsRunning{0};
};

Counters g_counters;

void Bump(std::atomic<uint64_t>& counter, uint64_t by = 1)
{
    counter.fetch_add(by, std::memory_order_relaxed);
}

std::string g_lastError;

// Ports whose threads did not end in time (only when SerialClose is called with the global
// lock held while a thread waits for it): kept, since a late thread still uses them.
std::mutex g_setAsideMutex;
std::vector<LinkPort*> g_setAside;

// The writer's wake-up: a count under a mutex and a condition variable. The timed wait of
// std::counting_semaphore spins with sched_yield before it sleeps, and the writer waits once
// for every frame.
class SendSignal {
public:
    void Release()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_count < kSendSemaphoreMax)
                ++m_count;
        }
        m_changed.notify_one();
    }
    bool TryAcquireFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (!m_changed.wait_for(hold, limit, [this] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::ptrdiff_t m_count = 0;
};

} // namespace

struct LinkPort {
    SerialPort serial;
    SendSignal send;
    // Set by SerialClose before it wakes the threads; a thread of this port never runs on for
    // a later connection even if the run flag is set again.
    std::atomic<bool> stop{false};
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    bool writerEnded = false;
    bool readerEnded = false;
    // Set when a collection found the device taking nothing for kWriteStallMs; cleared by the
    // next collection written in full. The writer thread's alone.
    bool stuck = false;
    std::thread writer;
    std::thread reader;
    // While the reader delivers a read: the bytes arrived together, so they share one reading
    // of the tick, taken when the first of them needs it. Under the global lock.
    bool delivering = false;
    bool deliveryTimed = false;
    uint16_t deliveryTime = 0;
};

namespace {

bool Running(const LinkObject* link, const LinkPort* port)
{
    return link->run.load(std::memory_order_relaxed) && !port->stop.load(std::memory_order_relaxed);
}

void MarkEnded(LinkPort* port, bool LinkPort::*flag)
{
    g_counters.threadsRunning.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(port->endedMutex);
    port->*flag = true;
    port->endedChanged.notify_all();
}

uint8_t BaseTxNextByte(LinkObject* link)
{
    AssertLocked();
    CoreSection s;
    if (!link->txCurrent)
        return 0;
    if (!link->txReadPos || link->txRemaining == 0) {
        // Nothing left to hand out: finish the node rather than let the writer wait on it.
        link->ops.TxNodeDone(link);
        return 0;
    }
    const uint8_t byte = *link->txReadPos++;
    if (--link->txRemaining == 0)
        link->ops.TxNodeDone(link);
    return byte;
}

void BaseTxNodeDone(LinkObject* link)
{
    CoreSection s;
    BufferNode* done = link->txCurrent;
    if (!done)
        return;
    BufferNode* next = done->next;
    link->txCurrent = next;
    if (next) {
        link->txRemaining = next->length;
        link->txReadPos = next->data;
    } else {
        link->txTail = nullptr;
        link->txRemaining = 0;
    }
    done->flags = 0;
    ++link->txDoneCount;
}

void DriverTxSubmit(LinkObject* link, BufferNode* node, uint16_t length)
{
    CoreSection s;
    if (!node || (node->flags & kNodeBusyBit))
        return;
    node->flags = kNodeInDriver;
    node->length = length;
    node->next = nullptr;
    if (length == 0) {
        node->flags = 0;
        return;
    }
    if (link->txTail) {
        link->txTail->next = node;
        link->txTail = node;
        return;
    }
    link->txCurrent = node;
    link->txReleaseCursor = node;
    link->txTail = node;
    if (link->txRemaining == 0) {
        link->txReadPos = node->data;
        link->txRemaining = length;
        link->txActive = 1;
        link->ops.TxActiveChanged(link, 1);
        if (link->port) {
            link->port->send.Release();
            Bump(g_counters.sendReleases);
        }
    }
}

BufferNode* BaseTxTakeReleased(LinkObject* link)
{
    CoreSection s;
    BufferNode* node = link->txReleaseCursor;
    if (!node || (node->flags & kNodeBusyBit))
        return nullptr;
    link->txReleaseCursor = node->next;
    return node;
}

void ReleaseLoop(LinkObject* link, CoreSection& s)
{
    while (link->run.load(std::memory_order_relaxed) && link->txDoneCount > 0) {
        --link->txDoneCount;
        const auto take = link->ops.TxTakeReleased;
        const auto released = link->ops.TxNodeReleased;
        s.Leave();
        AssertUnlocked();
        if (link->run.load(std::memory_order_relaxed))
            released(link, take(link));
        s.Enter();
    }
}

void BaseTxReleaseService(LinkObject* link)
{
    CoreSection s;
    ReleaseLoop(link, s);
}

void BaseTxPollService(LinkObject* link)
{
    CoreSection s;
    if (link->run.load(std::memory_order_relaxed)) {
        const auto hook = link->ops.TxPollHook;
        s.Leave();
        AssertUnlocked();
        hook(link);
        s.Enter();
    }
    ReleaseLoop(link, s);
}

void BaseRxRestart(LinkObject* link)
{
    CoreSection s;
    if (link->gapEnable)
        link->gapDeadline = DeadlineAfter(link->gapTimeout);
}

bool RxNodeHoldsBytes(const LinkObject* link)
{
    return link->rxCurrent && link->rxRemaining != link->rxCurrent->capacity;
}

// The moment a received byte arrived; the lock is held.
uint16_t RxByteTime(LinkObject* link)
{
    LinkPort* port = link->port;
    if (!port || !port->delivering)
        return DeadlineNow();
    if (!port->deliveryTimed) {
        port->deliveryTime = DeadlineNow();
        port->deliveryTimed = true;
    }
    return port->deliveryTime;
}

void BaseRxByte(LinkObject* link, uint8_t byte)
{
    AssertLocked();
    CoreSection s;
    if (link->gapEnable) {
        const uint16_t now = RxByteTime(link);
        if (DeadlineReached(now, link->gapDeadline) && RxNodeHoldsBytes(link))
            link->ops.RxNodeComplete(link);
        link->gapDeadline = uint16_t(now + link->gapTimeout);
    }
    // A node given with capacity 0 is full from the start.
    while (link->rxCurrent && link->rxRemaining == 0)
        link->ops.RxNodeComplete(link);
    if (!link->rxCurrent || !link->rxWritePos) {
        // After a gap completion used up the last node the byte has nowhere to go.
        Bump(g_counters.rxBytesDropped);
        return;
    }
    *link->rxWritePos++ = byte;
    if (--link->rxRemaining == 0)
        link->ops.RxNodeComplete(link);
}

void BaseRxNodeComplete(LinkObject* link)
{
    CoreSection s;
    BufferNode* node = link->rxCurrent;
    if (!node)
        return;
    node->length = static_cast<uint16_t>(node->capacity - link->rxRemaining);
    BufferNode* next = node->next;
    link->rxCurrent = next;
    if (next) {
        link->rxWritePos = next->data;
        link->rxRemaining = next->capacity;
    } else {
        link->rxWritePos = nullptr;
        link->rxRemaining = 0;
    }
    node->flags = 0;
    ++link->rxCompletedCount;
    LinkStatsFrameArrived(node);
}

BufferNode* BaseRxTake(LinkObject* link, uint32_t* status)
{
    CoreSection s;
    if (status)
        *status = 0;
    BufferNode* node = link->rxHead;
    if (!node || (node->flags & kNodeBusyBit))
        return nullptr;
    link->rxHead = node->next;
    if (!link->rxHead)
        link->rxTail = nullptr;
    node->next = nullptr;
    return node;
}

void BaseRxGive(LinkObject* link, BufferNode* node, uint16_t capacity)
{
    CoreSection s;
    if (!node)
        return;
    // Queuing a node twice would close the receive queue into a loop.
    for (const BufferNode* queued = link->rxHead; queued; queued = queued->next)
        if (queued == node)
            return;
    node->flags = kNodeInDriver;
    node->length = 0;
    node->next = nullptr;
    node->capacity = capacity;
    if (link->rxTail)
        link->rxTail->next = node;
    else
        link->rxHead = node;
    link->rxTail = node;
    if (!link->rxCurrent) {
        link->rxCurrent = node;
        link->rxWritePos = node->data;
        link->rxRemaining = capacity;
    }
}

uint8_t BaseReserved12(LinkObject*)
{
    return 0;
}

void BaseRxService(LinkObject* link)
{
    CoreSection s;
    do {
        if (link->run.load(std::memory_order_relaxed) && link->gapEnable && RxNodeHoldsBytes(link) &&
            DeadlinePassed(link->gapDeadline))
            link->ops.RxNodeComplete(link);
        if (link->rxCompletedCount > 0) {
            --link->rxCompletedCount;
            const auto ready = link->ops.RxFrameReady;
            s.Leave();
            AssertUnlocked();
            if (link->run.load(std::memory_order_relaxed))
                ready(link);
            s.Enter();
        }
    } while (link->run.load(std::memory_order_relaxed) && link->rxCompletedCount > 0);
}

void RunGuarded(LinkObject* link, CoreSection& s, uint8_t LinkObject::*busy, void (*LinkOps::*slot)(LinkObject*))
{
    if (!link->run.load(std::memory_order_relaxed) || link->*busy)
        return;
    link->*busy = 1;
    const auto service = link->ops.*slot;
    s.Leave();
    service(link);
    s.Enter();
    link->*busy = 0;
}

void BaseLinkService(LinkObject* link)
{
    CoreSection s;
    RunGuarded(link, s, &LinkObject::rxServiceBusy, &LinkOps::RxService);
    RunGuarded(link, s, &LinkObject::txServiceBusy, &LinkOps::TxReleaseService);
    RunGuarded(link, s, &LinkObject::txServiceBusy, &LinkOps::TxPollService);
}

LinkOps BaseOps()
{
    return LinkOps{
        .TxActiveChanged = EmptyHook<LinkObject*, uint8_t>,
        .TxNextByte = BaseTxNextByte,
        .TxNodeReleased = EmptyHook<LinkObject*, BufferNode*>,
        .RxRestart = BaseRxRestart,
        .RxByte = BaseRxByte,
        .RxFrameReady = EmptyHook<LinkObject*>,
        .TxPollHook = EmptyHook<LinkObject*>,
        .TxSubmit = EmptyHook<LinkObject*, BufferNode*, uint16_t>,
        .TxTakeReleased = BaseTxTakeReleased,
        .TxNodeDone = BaseTxNodeDone,
        .RxTake = BaseRxTake,
        .RxGive = BaseRxGive,
        .Reserved12 = BaseReserved12,
        .Reserved13 = EmptyHook<LinkObject*>,
        .Reserved14 = EmptyHook<LinkObject*>,
        .TxPollService = BaseTxPollService,
        .TxReleaseService = BaseTxReleaseService,
        .RxService = BaseRxService,
        .LinkService = BaseLinkService,
        .RxNodeComplete = BaseRxNodeComplete,
    };
}

void SerialWriterMain(LinkObject* link, LinkPort* port)
{
    ThreadNameSet("brisko-writer");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kIoBufferSize]);
    while (buffer && Running(link, port)) {
        Bump(g_counters.writerWakeups);
        if (!port->send.TryAcquireFor(kSendWait))
            continue;
        bool failed = false;
        bool more = true;
        while (more && Running(link, port)) {
            size_t collected = 0;
            {
                CoreSection s;
                // Checked under the lock: once closed, the link may already be the next
                // connection's.
                if (!Running(link, port))
                    break;
                while (link->txCurrent && collected < kIoBufferSize)
                    buffer[collected++] = link->ops.TxNextByte(link);
                more = link->txCurrent != nullptr;
                if (!more)
                    link->txReadPos = nullptr;
            }
            if (collected == 0)
                continue;
            Bump(g_counters.collections);
            uint64_t calls = 0;
            const auto started = std::chrono::steady_clock::now();
            const int stallMs = port->stuck ? kStuckWriteStallMs : kWriteStallMs;
            const bool written = SerialPortWriteAll(&port->serial, buffer.get(), collected, &calls, stallMs);
            Bump(g_counters.writeCalls, calls);
            if (written) {
                port->stuck = false;
                Bump(g_counters.bytesWritten, collected);
                continue;
            }
            // A write given up after waiting out the stall limit met a device that takes nothing.
            if (!port->stuck && Running(link, port) &&
                std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(kWriteStallMs)) {
                port->stuck = true;
                Bump(g_counters.writeStalls);
            }
            // The collected bytes are lost; the rest of the queue still goes on, so that no
            // node stays in the driver's hands and the sender's time-outs can run.
            failed = true;
            Bump(g_counters.writeFailures);
            if (Running(link, port))
                SerialPortPause(&port->serial, kBackOffMs);
        }
        if (failed)
            continue;
        CoreSection s;
        if (Running(link, port) && !link->txReadPos) {
            link->txActive = 0;
            link->ops.TxActiveChanged(link, 0);
        }
    }
    MarkEnded(port, &LinkPort::writerEnded);
}

// Hands a read's bytes to the receiver. True when more of the same frame is still to come: a
// frame is under way, or the bytes completed none (its start, or noise); false once they ended
// a frame with nothing begun after it.
bool Deliver(LinkObject* link, LinkPort* port, const uint8_t* bytes, size_t count)
{
    CoreSection s;
    port->delivering = true;
    port->deliveryTimed = false;
    const uint16_t completed = link->rxCompletedCount;
    for (size_t i = 0; i < count; ++i) {
        while (!link->rxCurrent || !Running(link, port)) {
            if (!Running(link, port)) {
                Bump(g_counters.rxBytesDropped, count - i);
                port->delivering = false;
                return false;
            }
            s.Leave();
            Bump(g_counters.rxNodeWaits);
            SerialPortPause(&port->serial, kRxNodeWaitMs);
            s.Enter();
        }
        link->ops.RxByte(link, bytes[i]);
    }
    port->delivering = false;
    return RxNodeHoldsBytes(link) || link->rxCompletedCount == completed;
}

void SerialReaderMain(LinkObject* link, LinkPort* port)
{
    ThreadNameSet("brisko-reader");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kIoBufferSize]);
    while (buffer && Running(link, port)) {
        Bump(g_counters.readerWakeups);
        const SerialWait wait = SerialPortWaitReadable(&port->serial, kReadWaitMs);
        if (wait == SerialWait::Timeout || wait == SerialWait::Woken)
            continue;
        const long got = wait == SerialWait::Ready ? SerialPortRead(&port->serial, buffer.get(), kIoBufferSize) : -1;
        if (got < 0) {
            // A hung-up device answers at once and forever: wait instead of spinning, so the
            // layers above notice through their time-outs.
            Bump(g_counters.readFailures);
            SerialPortPause(&port->serial, kBackOffMs);
            continue;
        }
        if (got == 0)
            continue;
        Bump(g_counters.bytesRead, static_cast<uint64_t>(got));
        const bool frameGoesOn = Deliver(link, port, buffer.get(), static_cast<size_t>(got));
        // A read completes about 1 ms after the line goes quiet: gather what arrives meanwhile
        // rather than waking once per byte on a slow line. A read that ended a frame has nothing
        // to gather: the next bytes come after the next request.
        if (frameGoesOn && static_cast<size_t>(got) < kIoBufferSize) {
            Bump(g_counters.readGathers);
            SerialPortPause(&port->serial, kReadGatherMs);
        }
    }
    MarkEnded(port, &LinkPort::readerEnded);
}

// Ends one thread of the port; false when it did not end in time and was left running.
bool EndThread(LinkPort* port, std::thread& thread, bool LinkPort::*ended)
{
    if (!thread.joinable())
        return true;
    bool done;
    {
        std::unique_lock<std::mutex> lock(port->endedMutex);
        done = thread.get_id() != std::this_thread::get_id() &&
               port->endedChanged.wait_for(lock, kThreadWait, [&] { return port->*ended; });
    }
    if (done) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

// Closes the ports set aside whose late threads have ended since.
void ReapSetAside()
{
    std::lock_guard<std::mutex> guard(g_setAsideMutex);
    for (auto it = g_setAside.begin(); it != g_setAside.end();) {
        LinkPort* port = *it;
        bool ended;
        {
            std::lock_guard<std::mutex> guard(port->endedMutex);
            ended = port->readerEnded && port->writerEnded;
        }
        if (!ended) {
            ++it;
            continue;
        }
        SerialPortClose(&port->serial);
        delete port;
        it = g_setAside.erase(it);
    }
}

// Whoever takes the port from the link under the global lock closes it, so concurrent closes
// need no lock of their own (one that the global lock would have to be ordered with).
void ClosePort()
{
    ReapSetAside();
    LinkObject* link = TheLink();
    LinkPort* port;
    {
        CoreSection s;
        link->run.store(0, std::memory_order_relaxed);
        port = link->port;
        link->port = nullptr;
    }
    if (!port)
        return;
    port->stop.store(true, std::memory_order_relaxed);
    port->send.Release();
    SerialPortWake(&port->serial);
    if (port->writer.joinable() || port->reader.joinable()) {
        std::unique_lock<std::mutex> lock(port->endedMutex);
        port->endedChanged.wait_for(lock, kEndedWait, [&] {
            return (port->readerEnded || !port->reader.joinable()) && (port->writerEnded || !port->writer.joinable());
        });
    }
    const bool readerDone = EndThread(port, port->reader, &LinkPort::readerEnded);
    const bool writerDone = EndThread(port, port->writer, &LinkPort::writerEnded);
    // A thread that would not end still uses the port; leaving it open beats closing it under
    // the thread's feet.
    if (readerDone && writerDone) {
        SerialPortClose(&port->serial);
        delete port;
    } else {
        std::lock_guard<std::mutex> guard(g_setAsideMutex);
        g_setAside.push_back(port);
    }
    ReapSetAside();
}

} // namespace

LinkObject* TheLink()
{
    static LinkObject* const link = [] {
        static LinkObject object{};
        object.driverLayer = &object;
        object.ops = BaseOps();
        return &object;
    }();
    return link;
}

void LinkClear(LinkObject* link)
{
    link->~LinkObject();
    new (link) LinkObject{};
}

bool LinkAttach(LinkObject* link)
{
    CoreSection s;
    link->driverLayer = link;
    link->gapEnable = 1;
    link->gapTimeout = kGapTimeoutMs;
    link->gapDeadline = DeadlineAfter(kGapTimeoutMs);
    link->ops = BaseOps();
    return true;
}

namespace {

void AttachDriver(LinkObject* link)
{
    CoreSection s;
    LinkClear(link);
    LinkAttach(link);
    link->ops.TxSubmit = DriverTxSubmit;
    link->ops.Reserved13 = EmptyHook<LinkObject*>;
    link->ops.Reserved14 = EmptyHook<LinkObject*>;
    link->port = nullptr;
}

} // namespace

void LinkOpenWithoutPort(LinkObject* link)
{
    ClosePort();
    AttachDriver(link);
    CoreSection s;
    link->run.store(1, std::memory_order_relaxed);
}

bool SerialOpen(uint8_t number)
{
    // A port left open by a caller that skipped SerialClose would otherwise keep its threads.
    ClosePort();
    LinkObject* link = TheLink();
    AttachDriver(link);

    SerialPort serial;
    SerialFailure why = SerialFailure::None;
    std::string detail;
    if (!ComPortOpen(&serial, number, &why, &detail)) {
        g_lastError = detail;
        return false;
    }
    LinkPort* port = new (std::nothrow) LinkPort;
    if (!port) {
        SerialPortClose(&serial);
        g_lastError = "COM" + std::to_string(number) + ": out of memory";
        return false;
    }
    port->serial = serial;
    {
        CoreSection s;
        link->port = port;
        link->run.store(1, std::memory_order_relaxed);
    }
    try {
        g_counters.threadsRunning.fetch_add(1, std::memory_order_relaxed);
        port->writer = std::thread(SerialWriterMain, link, port);
        g_counters.threadsRunning.fetch_add(1, std::memory_order_relaxed);
        port->reader = std::thread(SerialReaderMain, link, port);
    } catch (const std::system_error&) {
        g_counters.threadsRunning.fetch_sub(1, std::memory_order_relaxed);
        ClosePort();
        g_lastError = "COM" + std::to_string(number) + ": the port's threads could not be started";
        return false;
    }
    g_lastError.clear();
    return true;
}

void SerialClose()
{
    ClosePort();
}

const char* SerialLastError()
{
    return g_lastError.c_str();
}

LinkCounters LinkCountersRead()
{
    const auto get = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
    return LinkCounters{
        .writerWakeups = get(g_counters.writerWakeups),
        .readerWakeups = get(g_counters.readerWakeups),
        .readGathers = get(g_counters.readGathers),
        .sendReleases = get(g_counters.sendReleases),
        .collections = get(g_counters.collections),
        .writeCalls = get(g_counters.writeCalls),
        .writeFailures = get(g_counters.writeFailures),
        .writeStalls = get(g_counters.writeStalls),
        .bytesWritten = get(g_counters.bytesWritten),
        .bytesRead = get(g_counters.bytesRead),
        .readFailures = get(g_counters.readFailures),
        .rxNodeWaits = get(g_counters.rxNodeWaits),
        .rxBytesDropped = get(g_counters.rxBytesDropped),
        .threadsRunning = get(g_counters.threadsRunning),
    };
}
