/*
 * Runs the serial driver end to end over a pseudo-terminal: bytes written to the master side must
 * come back as received nodes, and nodes submitted to the link must appear on the master as wire
 * bytes. A test opens the link framed or unframed, gives it nodes, waits for a counter or a link
 * field to change, and then compares data and state. The driver's reader and writer threads run
 * meanwhile, so link fields are inspected under the global lock through Locked. Callbacks put into
 * the link's slots record into variables at file scope, which a test resets before using them.
 * Later tests cover time gaps, hang-up, stalled output, closing at awkward moments and failed
 * opens.
 */
#include "platform/serial_port.h"
#include "tests/stack/serial_support.h"
#include "tests/support/fake_clock.h"

#include <atomic>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <fstream>
#include <thread>

namespace serialtest {
namespace {

using Clock = std::chrono::steady_clock;

// The 256 values include those a terminal in cooked mode would act on or change, such as 0x03,
// 0x0D, 0x11 and 0x13, so a line that is not fully raw shows up as a mismatch.
Bytes AllByteValues()
{
    Bytes b(256);
    // The index is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// The link's slots hold plain function pointers, so a callback cannot capture a test's locals and
// counts here instead. The counters are atomic because the test thread may poll one while another
// thread adds to it.
std::atomic<int> g_activeOn{0};
std::atomic<int> g_activeOff{0};
std::atomic<int> g_framesReady{0};

void CountActive(LinkObject*, uint8_t active)
{
    (active ? g_activeOn : g_activeOff).fetch_add(1, std::memory_order_relaxed);
}

void CountFrameReady(LinkObject*)
{
    g_framesReady.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(SerialDriverTest, EveryByteValuePassesUnframedBothWays)
{
    Open(false);
    // Unframed sending adds nothing to the node, so a capacity equal to the 256 bytes is enough.
    Node tx(256, AllByteValues());
    Submit(tx, 256);
    EXPECT_EQ(m_pty.Read(256), AllByteValues());

    // A node that fills up is completed at once, without waiting for a gap.
    GiveNodes(1, 256);
    ASSERT_TRUE(m_pty.Write(AllByteValues()));
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, AllByteValues()}));
}

TEST_F(SerialDriverTest, EveryByteValuePassesFramedBothWays)
{
    Open(true);
    // The CRC is appended inside the node, so 256 bytes of message need room for at least 258.
    Node tx(300, AllByteValues());
    Submit(tx, 256);
    // The frame has 263 bytes or more: 2 to open, 257 for the body because its one 0x10 is
    // doubled, 2 of CRC and 2 to close. A CRC byte equal to 0x10 would be doubled too.
    const Bytes wire = WireFrame(AllByteValues());
    EXPECT_EQ(m_pty.Read(wire.size()), wire);
    EXPECT_TRUE(m_pty.Drain().empty());

    GiveNodes(2);
    ASSERT_TRUE(m_pty.Write(wire));
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, AllByteValues()}));
}

TEST_F(SerialDriverTest, WorkedExampleAppearsByteForByteOnTheWire)
{
    Open(true);
    const Bytes message = {0x80, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00};
    // Reading the frame from the left: 10 01 opens it, 80 stands as it is, 10 10 is the doubled
    // DLE of the message, EB 01 09 00 00 00 follows, 78 EA is the CRC 0xEA78 with its low byte
    // first, and 10 03 closes it.
    const Bytes wire = {0x10, 0x01, 0x80, 0x10, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00, 0x78, 0xEA, 0x10, 0x03};
    EXPECT_EQ(Crc16(message.size(), kCrcInitial, message.data(), kCrcPolynomial, kCrcReflect), 0xEA78);
    Node tx(268, message);
    Submit(tx, 8);
    EXPECT_EQ(m_pty.Read(wire.size()), wire);
    // The node grows from 8 to 10 bytes because the CRC is written behind the message in its own
    // storage. The doubled DLE shows up on the wire but not in the node.
    EXPECT_EQ(tx.node.length, 10);
    EXPECT_EQ(tx.Data(), Concat({message, {0x78, 0xEA}}));

    GiveNodes(1);
    ASSERT_TRUE(m_pty.Write(wire));
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, message}));
}

// Messages whose body or CRC holds the DLE byte, which the frame must double.
TEST_F(SerialDriverTest, DleInBodyOrCrcArrivesByteExact)
{
    Open(true);
    // The pairs 10 03 and 10 01 matter most: sent without doubling, they would read as the end or
    // the start of a frame.
    std::vector<Bytes> messages = {{0x10}, {0x10, 0x10}, {0x10, 0x03}, {0x10, 0x01}, {0x03, 0x10, 0x10, 0x10}};
    // Find messages whose CRC low byte, high byte, or both are DLE.
    bool lo = false, hi = false, both = false;
    // The bound covers the 2^24 possible three-byte messages, and the loop stops early once one
    // message of each kind has been found.
    for (uint32_t v = 0; v < 0x1000000 && !(lo && hi && both); ++v) {
        const Bytes m = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        const uint16_t crc = Crc16(3, kCrcInitial, m.data(), kCrcPolynomial, kCrcReflect);
        const bool l = (crc & 0xFF) == 0x10, h = (crc >> 8) == 0x10;
        // A message is kept only if its kind is still lacking, so the search adds exactly three.
        // One whose two CRC bytes are both DLE counts as neither low nor high.
        if ((l && !h && !lo) || (h && !l && !hi) || (l && h && !both)) {
            messages.push_back(m);
            lo = lo || (l && !h);
            hi = hi || (h && !l);
            both = both || (l && h);
        }
    }
    // Without this check a search that found nothing would let the test pass without having tried
    // a DLE in the CRC.
    ASSERT_TRUE(lo && hi && both);

    // Sending is checked frame by frame, while reception gets the same frames as one unbroken
    // stream, so the receiver must also find the borders between them.
    Bytes allWire;
    for (const Bytes& m : messages) {
        SCOPED_TRACE(::testing::PrintToString(m));
        Node tx(268, m);
        Submit(tx, static_cast<uint16_t>(m.size()));
        const Bytes wire = WireFrame(m);
        EXPECT_EQ(m_pty.Read(wire.size()), wire);
        allWire.insert(allWire.end(), wire.begin(), wire.end());
    }
    // Eight messages pass through two nodes, so nodes must go back to the receiver after being
    // taken or the later frames would have nowhere to go.
    GiveNodes(2);
    ASSERT_TRUE(m_pty.Write(allWire));
    const auto got = TakeUntil(messages.size());
    ASSERT_EQ(got.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(got[i], (Received{0, messages[i]}));
}

TEST_F(SerialDriverTest, TwoNodesBackToBackGoOutInOneCollection)
{
    Open(true);
    // Open has already started the driver's threads, so the slot is changed under the lock.
    Locked([](LinkObject* link) { link->ops.TxActiveChanged = CountActive; });
    g_activeOn = 0;
    g_activeOff = 0;
    const Bytes a = Pattern(40, 1), b = Pattern(60, 2);
    Node na(100, a), nb(100, b);
    const LinkCounters before = LinkCountersRead();
    // Both submits happen under one hold of the lock. If it were released between them, the writer
    // could collect the first node alone and the count of one collection would not hold.
    Locked([&](LinkObject* link) {
        link->ops.TxSubmit(link, &na.node, 40);
        link->ops.TxSubmit(link, &nb.node, 60);
        EXPECT_EQ(link->txCurrent, &na.node);
        EXPECT_EQ(link->txTail, &nb.node);
        EXPECT_EQ(na.node.flags, kNodeInDriver);
    });
    const Bytes wire = Concat({WireFrame(a), WireFrame(b)});
    EXPECT_EQ(m_pty.Read(wire.size()), wire);
    // Having read the bytes from the master does not prove that the writer has finished its
    // bookkeeping. The change to inactive does, so the counters and fields are read after it.
    ASSERT_TRUE(WaitUntil([] { return g_activeOff.load() == 1; }));
    const LinkCounters after = LinkCountersRead();
    // The second submit finds the link already active and must not release the writer's semaphore
    // again.
    EXPECT_EQ(after.sendReleases - before.sendReleases, 1u);
    EXPECT_EQ(after.collections - before.collections, 1u);
    EXPECT_EQ(g_activeOn.load(), 1);
    Locked([&](LinkObject* link) {
        EXPECT_EQ(na.node.flags, 0);
        EXPECT_EQ(nb.node.flags, 0);
        EXPECT_EQ(link->txCurrent, nullptr);
        EXPECT_EQ(link->txTail, nullptr);
        EXPECT_EQ(link->txActive, 0);
        // Sent nodes are out of the queue but still counted here until a service pass hands them
        // back.
        EXPECT_EQ(link->txDoneCount, 2);
    });
}

// A plain vector is enough, because the test that uses it calls the service on its own thread and
// reads the list there afterwards.
std::vector<BufferNode*> g_released;
std::atomic<int> g_pollHooks{0};

void RecordReleased(LinkObject*, BufferNode* node)
{
    g_released.push_back(node);
}

void CountPollHook(LinkObject*)
{
    g_pollHooks.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(SerialDriverTest, ServiceHandsSentNodesBackInOrderAndRunsThePollHook)
{
    Open(true);
    Locked([](LinkObject* link) {
        link->ops.TxNodeReleased = RecordReleased;
        link->ops.TxPollHook = CountPollHook;
    });
    g_released.clear();
    g_pollHooks = 0;
    Node a(20, {1}), b(20, {2});
    Locked([&](LinkObject* link) {
        link->ops.TxSubmit(link, &a.node, 1);
        link->ops.TxSubmit(link, &b.node, 1);
    });
    const Bytes wire = Concat({WireFrame({1}), WireFrame({2})});
    EXPECT_EQ(m_pty.Read(wire.size()), wire);
    TheLink()->ops.LinkService(TheLink());
    EXPECT_EQ(g_released, (std::vector<BufferNode*>{&a.node, &b.node}));
    EXPECT_EQ(g_pollHooks.load(), 1);
    Locked([](LinkObject* link) { EXPECT_EQ(link->txDoneCount, 0); });
    // The second pass finds no sent nodes left, so the list stays at two, yet the poll hook runs
    // again: it belongs to the pass and not to a node.
    TheLink()->ops.LinkService(TheLink());
    EXPECT_EQ(g_released.size(), 2u);
    EXPECT_EQ(g_pollHooks.load(), 2);
}

TEST_F(SerialDriverTest, QueueOverTenThousandBytesGoesOutWholeInSeveralWrites)
{
    Open(false);
    Node n1(7000, Pattern(7000, 1)), n2(7000, Pattern(7000, 2)), n3(7000, Pattern(7000, 3));
    const LinkCounters before = LinkCountersRead();
    // One hold of the lock queues 21000 bytes before the writer can look. Its first collection
    // then takes n1 and 3000 bytes of n2, the second the other 4000 of n2 and 6000 of n3, and the
    // third the last 1000.
    Locked([&](LinkObject* link) {
        link->ops.TxSubmit(link, &n1.node, 7000);
        link->ops.TxSubmit(link, &n2.node, 7000);
        link->ops.TxSubmit(link, &n3.node, 7000);
    });
    const Bytes want = Concat({Pattern(7000, 1), Pattern(7000, 2), Pattern(7000, 3)});
    EXPECT_EQ(m_pty.Read(want.size()), want);
    // The master can have the bytes before the writer has counted them, so the test waits for the
    // counter before comparing.
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().bytesWritten - before.bytesWritten == want.size(); }));
    const LinkCounters after = LinkCountersRead();
    EXPECT_EQ(after.collections - before.collections, 3u); // 10000 + 10000 + 1000
    EXPECT_EQ(after.writeFailures, before.writeFailures);
    // One release covers the three collections: the writer goes on by itself while data is queued.
    EXPECT_EQ(after.sendReleases - before.sendReleases, 1u);
    EXPECT_TRUE(m_pty.Drain().empty());
    Locked([&](LinkObject*) {
        // The flags are joined with OR, so the result is zero only if none of the three nodes has
        // a flag left.
        EXPECT_EQ(n1.node.flags | n2.node.flags | n3.node.flags, 0);
    });
}

TEST_F(SerialDriverTest, TenThousandBytesReceivedAreDeliveredWhole)
{
    Open(false);
    // The node holds exactly what is sent, so filling it completes it. The terminal may deliver
    // the data in pieces, but manual time stands still and no gap can split it.
    GiveNodes(1, 10000);
    const Bytes data = Pattern(10000, 9);
    ASSERT_TRUE(m_pty.Write(data));
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, data}));
}

TEST_F(SerialDriverTest, EmptyNodeIsFinishedAndSendsNothing)
{
    Open(false);
    // The storage holds 0xAA although the submitted length is 0, so a driver that sent a byte
    // anyway would be caught by the read at the end.
    Node empty(10, {0xAA});
    const LinkCounters before = LinkCountersRead();
    Submit(empty, 0);
    Locked([&](LinkObject* link) {
        // The node is finished within the submit itself: it does not enter the queue and, as the
        // release counter shows below, the writer is not woken.
        EXPECT_EQ(empty.node.flags, 0);
        EXPECT_EQ(empty.node.length, 0);
        EXPECT_EQ(link->txCurrent, nullptr);
        EXPECT_EQ(link->txTail, nullptr);
        EXPECT_EQ(link->txActive, 0);
    });
    EXPECT_EQ(LinkCountersRead().sendReleases, before.sendReleases);
    // What comes next on the wire is the following node's byte and nothing before it.
    Node next(10, {0x42});
    Submit(next, 1);
    EXPECT_EQ(m_pty.Read(1), (Bytes{0x42}));
}

TEST_F(SerialDriverTest, NodeStillInTheDriversHandsIsIgnored)
{
    Open(false);
    Node n(4, {1, 2, 3, 4});
    // The lock keeps the writer from finishing the node between the two calls. Once finished, the
    // node could rightly be submitted again, and the second call would not be ignored.
    Locked([&](LinkObject* link) {
        link->ops.TxSubmit(link, &n.node, 4);
        link->ops.TxSubmit(link, &n.node, 2); // ignored: no second copy, no loop in the queue
        EXPECT_EQ(link->txTail, &n.node);
        // Linking the node behind itself would make a queue without an end, so next must still be
        // null. The length must stay 4, not become the 2 of the ignored call.
        EXPECT_EQ(n.node.next, nullptr);
        EXPECT_EQ(n.node.length, 4);
    });
    EXPECT_EQ(m_pty.Read(4), (Bytes{1, 2, 3, 4}));
}

TEST_F(SerialDriverTest, BytesWaitInTheReaderUntilANodeIsGiven)
{
    Open(false);
    const Bytes data = Pattern(3000, 4);
    const LinkCounters before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write(data));
    ASSERT_TRUE(WaitUntil([&] {
        const LinkCounters now = LinkCountersRead();
        // Both conditions are needed: bytes have left the terminal, and the reader has found no
        // node to put them in.
        return now.bytesRead - before.bytesRead > 0 && now.rxNodeWaits > before.rxNodeWaits;
    }));
    EXPECT_EQ(LinkCountersRead().rxBytesDropped, before.rxBytesDropped);
    // The capacity of 3000 matches the data, so the node is completed by filling up and no gap has
    // to be timed.
    GiveNodes(1, 3000);
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, data}));
}

TEST_F(SerialDriverTest, FramesWaitInTheReaderUntilANodeIsGiven)
{
    Open(true);
    const Bytes a = Pattern(200, 5), b = Pattern(100, 6);
    const LinkCounters before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write(Concat({WireFrame(a), WireFrame(b)})));
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().rxNodeWaits > before.rxNodeWaits; }));
    // One node serves two frames. The second frame has to stay with the reader until the node has
    // been taken with the first frame in it and given back.
    GiveNodes(1);
    const auto got = TakeUntil(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Received{0, a}));
    EXPECT_EQ(got[1], (Received{0, b}));
}

TEST_F(SerialDriverTest, ServiceReportsEachCompletedFrameOnce)
{
    Open(true);
    Locked([](LinkObject* link) { link->ops.RxFrameReady = CountFrameReady; });
    g_framesReady = 0;
    GiveNodes(3);
    ASSERT_TRUE(m_pty.Write(Concat({WireFrame({1}), WireFrame({2}), WireFrame({3})})));
    // The lock is taken anew for each poll and released between polls, so the reader can get in to
    // complete the frames.
    ASSERT_TRUE(WaitUntil([] { return Locked([](LinkObject* link) { return link->rxCompletedCount == 3; }); }));
    TheLink()->ops.LinkService(TheLink());
    EXPECT_EQ(g_framesReady.load(), 3);
    // The three nodes have not been taken yet, but they were reported in the first pass and must
    // not be reported again.
    TheLink()->ops.LinkService(TheLink());
    EXPECT_EQ(g_framesReady.load(), 3);
}

// Unframed reception with time frozen in the core: only TickAdvanceForTest moves it.
class GapTimer : public SerialDriverTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GapTimer, CompletesANodeOneHundredMillisecondsAfterItsLastByte)
{
    // The tick gets its start value before the link opens, so the first byte is already timed from
    // there.
    TickCounterSetForTest(GetParam());
    Open(false);
    Locked([](LinkObject* link) { link->ops.RxFrameReady = CountFrameReady; });
    g_framesReady = 0;
    // With 50 bytes of room no node fills up here, so a completed node can come only from the gap.
    GiveNodes(3, 50);
    const auto service = [] { TheLink()->ops.LinkService(TheLink()); };

    ASSERT_TRUE(m_pty.Write({1, 2}));
    // The bytes must be in the node before time moves. Bytes that arrived after the advance would
    // be stamped with the later tick, and the gap would be counted from there.
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() == 2; }));
    TickAdvanceForTest(99);
    service();
    EXPECT_EQ(g_framesReady.load(), 0);
    EXPECT_TRUE(TakeUntil(0).empty());
    // 99 ms were not enough and this makes 100, so the limit itself already counts as a gap.
    TickAdvanceForTest(1);
    service();
    EXPECT_EQ(g_framesReady.load(), 1);
    auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, {1, 2}}));

    // A byte that comes after a gap closes the node before it, even before any service runs.
    ASSERT_TRUE(m_pty.Write({3}));
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() == 1; }));
    TickAdvanceForTest(150);
    ASSERT_TRUE(m_pty.Write({4, 5}));
    // A count of 2 shows that a new node was started. Had the gap been missed, the byte 3 would
    // still be in front and the count would be 3.
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() == 2; }));
    // TakeUntil returns what has been received since the test began, so its argument is a running
    // total and the newest entry is the last.
    got = TakeUntil(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (Received{0, {3}}));
    TickAdvanceForTest(100);
    service();
    got = TakeUntil(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (Received{0, {4, 5}}));
}

// The start values place the timing across number boundaries. From 0xFFFF - 60 = 65475, 99 ms lead
// to 65574, past the end of 16 bits; from 0x7FFFFFF0, 16 ms reach 0x80000000, where a signed
// 32-bit value turns negative.
INSTANTIATE_TEST_SUITE_P(Offsets, GapTimer, ::testing::Values(0u, 0xFFFFu - 60, 0x7FFFFFF0u));

// The started tick, read on demand and timed by the fake counter, for the life of the object;
// then frozen manual time again, as the other tests expect.
struct OnDemandTick {
    OnDemandTick()
    {
        // At this frequency one count is one nanosecond, so the counter starts at four seconds.
        // The fake values are set before the clock is installed and the tick started, since both
        // may use them.
        testsupport::g_fakeFrequency = 1000000000;
        testsupport::g_fakeCounterFails = false;
        testsupport::g_fakeCounter = 4000000000;
        ClockSourceInstall(&testsupport::kFakeClock);
        started = TickStart();
    }
    ~OnDemandTick()
    {
        // The tick goes back to manual while the fake clock is still installed. In the other order
        // a started tick would have its clock changed underneath it.
        TickStartManual();
        ClockSourceInstall(nullptr);
    }
    // A fatal googletest assertion cannot be used in a constructor, so the result is kept for the
    // test to assert.
    bool started;
};

TEST_F(SerialDriverTest, UnframedReceptionReadsTheTickOncePerRead)
{
    OnDemandTick tick;
    ASSERT_TRUE(tick.started);
    Open(false);
    GiveNodes(3, 300);
    const LinkCounters before = LinkCountersRead();
    // The baseline comes after Open and GiveNodes, so readings made by those calls are not charged
    // to reception.
    const uint64_t readingsBefore = testsupport::g_fakeReadings;
    const Bytes burst = Pattern(200, 3);
    ASSERT_TRUE(m_pty.Write(burst));
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() == 200; }));
    const uint64_t readings = testsupport::g_fakeReadings - readingsBefore;
    EXPECT_GE(readings, 1u);
    // The reader's turn that was already waiting when the bytes came was counted before.
    EXPECT_LE(readings, LinkCountersRead().readerWakeups - before.readerWakeups + 1) << "at most one per read";

    // The gap timer runs on those readings: 150 ms later a byte starts a node of its own.
    testsupport::g_fakeCounter += 150 * 1000000;
    ASSERT_TRUE(m_pty.Write({9}));
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() == 1; }));
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    // The burst filled 200 of 300 bytes, so the node was closed by the gap and not by being full.
    EXPECT_EQ(got[0], (Received{0, burst}));
}

TEST_F(SerialDriverTest, FramedReceptionReadsNoTick)
{
    OnDemandTick tick;
    ASSERT_TRUE(tick.started);
    Open(true);
    GiveNodes(2);
    const uint64_t readingsBefore = testsupport::g_fakeReadings;
    const Bytes a = Pattern(250, 4);
    ASSERT_TRUE(m_pty.Write(Concat({WireFrame(a), WireFrame({1, 2, 3})})));
    const auto got = TakeUntil(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Received{0, a}));
    // Framed reception finds the end of a message by DLE ETX and has the gap timer switched off,
    // so not even one reading is allowed.
    EXPECT_EQ(testsupport::g_fakeReadings, readingsBefore);
}

TEST_F(SerialDriverTest, ReaderGathersOnlyWhileAFrameIsUnderWay)
{
    Open(true);
    GiveNodes(3);
    // A whole answer in one read: nothing more of it to wait for. Then a frame cut after its
    // first bytes, as a slow line brings it: the reader gathers the rest, once.
    LinkCounters before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write(WireFrame({1, 2, 3, 4})));
    ASSERT_EQ(TakeUntil(1).size(), 1u);
    const Bytes frame = WireFrame(Pattern(40, 5));
    // Ten bytes are the opening DLE SOH and the start of the body; a frame around 40 bytes has at
    // least 46, so its end is still to come.
    ASSERT_TRUE(m_pty.Write(Bytes(frame.begin(), frame.begin() + 10)));
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() > 0; }));
    // Once the reader's turn that took those bytes is over, its choice is made.
    const uint64_t turns = LinkCountersRead().readerWakeups;
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().readerWakeups > turns; }));
    EXPECT_EQ(LinkCountersRead().readGathers - before.readGathers, 1u) << "the whole answer was not gathered after";
    ASSERT_TRUE(m_pty.Write(Bytes(frame.begin() + 10, frame.end())));
    const auto got = TakeUntil(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (Received{0, Pattern(40, 5)}));

    // Bytes that complete no frame (noise before a frame) are gathered as well.
    before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write({0x55, 0x66}));
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().readGathers > before.readGathers; }));
}

TEST_F(SerialDriverTest, ByteAfterAGapWithNoNodeLeftIsDropped)
{
    Open(false);
    GiveNodes(1, 50);
    const LinkCounters before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write({7}));
    ASSERT_TRUE(WaitUntil([&] { return BytesInCurrentNode() == 1; }));
    TickAdvanceForTest(100);
    // Here the reader has a node when the byte comes, unlike in the waiting tests above. The
    // byte's own arrival closes that node after the gap, and with no other node to start, the byte
    // is counted as dropped.
    ASSERT_TRUE(m_pty.Write({8}));
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().rxBytesDropped - before.rxBytesDropped == 1; }));
    Locked([](LinkObject* link) {
        EXPECT_EQ(link->rxCurrent, nullptr);
        EXPECT_EQ(link->rxWritePos, nullptr);
    });
    const auto got = TakeUntil(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Received{0, {7}}));
}

// Counts turns of one thread's loop until `turns` more have passed; returns how long they took.
template <class Field>
Clock::duration TimeForTurns(Field field, uint64_t turns)
{
    // The member pointer lets the same function time the reader or the writer, depending on the
    // counter passed in.
    const uint64_t start = LinkCountersRead().*field;
    const auto t0 = Clock::now();
    // The function returns a value, so it cannot use a fatal assertion. If the turns do not come,
    // the test is marked as failed and the time spent waiting is returned.
    EXPECT_TRUE(WaitUntil([&] { return LinkCountersRead().*field - start >= turns; }, std::chrono::seconds(20)));
    return Clock::now() - t0;
}

TEST_F(SerialDriverTest, HungUpLineIsBackedOffAndCloseEndsBothThreads)
{
    Open(true);
    GiveNodes(2);
    ASSERT_TRUE(m_pty.Write(WireFrame({1, 2, 3})));
    ASSERT_EQ(TakeUntil(1).size(), 1u);
    const LinkCounters before = LinkCountersRead();
    m_pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().readFailures > before.readFailures; }));

    // Each turn on a dead line waits about 10 ms; a spinning reader would do thousands at once.
    const auto reader = TimeForTurns(&LinkCounters::readerWakeups, 20);
    // Twenty turns of about 10 ms take about 200 ms; the limit of 150 leaves slack.
    EXPECT_GE(reader, std::chrono::milliseconds(150));

    // The writer's attempt fails at once; afterwards it idles on its 100 ms semaphore wait.
    Node tx(20, {9, 9, 9});
    Submit(tx, 3);
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().writeFailures > before.writeFailures; }));
    Locked([&](LinkObject*) { EXPECT_EQ(tx.node.flags, 0); });
    const auto writer = TimeForTurns(&LinkCounters::writerWakeups, 3);
    // The first of the three turns may have been nearly over when counting began, which leaves two
    // full waits of 100 ms.
    EXPECT_GE(writer, std::chrono::milliseconds(200));

    SerialClose();
    EXPECT_EQ(LinkCountersRead().threadsRunning, 0u);
    Locked([](LinkObject* link) { EXPECT_EQ(link->run.load(), 0); });
}

TEST_F(SerialDriverTest, WriterGivesUpOnADeviceThatTakesNothingAndGoesOnAfterwards)
{
    Open(false);
    // A device that never drains: output suspended on the line.
    const int line = open(m_pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    // Suspended output is a state of the terminal and not of a descriptor, so setting it through
    // this second descriptor also stops the driver's writes.
    ASSERT_EQ(tcflow(line, TCOOFF), 0);
    const LinkCounters before = LinkCountersRead();
    Node lost(10, Pattern(10, 1));
    Submit(lost, 10);
    // The transmission is given up instead of waiting for ever, so the node is not held.
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().writeFailures > before.writeFailures; }));
    Locked([&](LinkObject*) { EXPECT_EQ(lost.node.flags, 0); });
    ASSERT_EQ(tcflow(line, TCOON), 0);
    const Bytes next = Pattern(12, 2);
    Node sent(12, next);
    Submit(sent, 12);
    // The first twelve bytes to come are those of the second node, so the ten given up earlier are
    // not sent late.
    EXPECT_EQ(m_pty.Read(next.size()), next);
    close(line);
}

TEST_F(SerialDriverTest, CloseEndsAWriterStuckOnAFullLineAndAReaderWaitingForANode)
{
    Open(false);
    // Nobody reads the master and no receive node is given: both threads are stuck.
    Node big(60000, Pattern(60000, 1)), big2(60000, Pattern(60000, 2));
    Locked([&](LinkObject* link) {
        // A length is a 16-bit value and cannot exceed 65535, so the 120000 bytes are spread over
        // two nodes.
        link->ops.TxSubmit(link, &big.node, 60000);
        link->ops.TxSubmit(link, &big2.node, 60000);
    });
    const LinkCounters before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write(Pattern(100, 3)));
    // The close must meet a reader that is really waiting for a node, so the test first sees that
    // wait counted.
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().rxNodeWaits > before.rxNodeWaits; }));
    EXPECT_EQ(LinkCountersRead().threadsRunning, 2u);
    SerialClose();
    EXPECT_EQ(LinkCountersRead().threadsRunning, 0u);
}

// A close while the caller holds the global lock cannot wait for a reader that needs the lock:
// it gives up after its limits instead of deadlocking, and the reader ends once the lock is free.
TEST_F(SerialDriverTest, CloseWithTheLockHeldEndsWithinItsLimits)
{
    Open(false);
    const LinkCounters before = LinkCountersRead();
    ASSERT_TRUE(m_pty.Write(Pattern(10, 1)));
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().rxNodeWaits > before.rxNodeWaits; }));
    const uint8_t level = CoreLockEnter();
    const auto t0 = Clock::now();
    SerialClose();
    const auto took = Clock::now() - t0;
    // The lock is released before the checks below, because the reader needs it to end and Locked
    // needs it to look at the link.
    CoreLockExit(level);
    // This is a ceiling that tells a deadlock from a slow close, not the time a close is expected
    // to take.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(WaitUntil([] { return LinkCountersRead().threadsRunning == 0; }));
    Locked([](LinkObject* link) { EXPECT_EQ(link->port, nullptr); });
    // The next connection works as ever.
    Open(false);
    Node n(3, {4, 5, 6});
    Submit(n, 3);
    EXPECT_EQ(m_pty.Read(3), (Bytes{4, 5, 6}));
}

std::atomic<int> g_closedFromService{0};

void CloseFromService(LinkObject*)
{
    SerialClose();
    g_closedFromService.fetch_add(1);
}

// The link-failure path closes the stack from the poll thread, inside the service pass.
TEST_F(SerialDriverTest, CloseFromThePollThreadInsideTheService)
{
    Open(true);
    Locked([](LinkObject* link) { link->ops.RxFrameReady = CloseFromService; });
    g_closedFromService = 0;
    GiveNodes(2);
    ASSERT_TRUE(m_pty.Write(Concat({WireFrame({1}), WireFrame({2})})));
    // Both frames are complete before the pass starts, so the pass would have a second one to
    // report if it did not stop after the close.
    ASSERT_TRUE(WaitUntil([] { return Locked([](LinkObject* link) { return link->rxCompletedCount == 2; }); }));
    std::thread poll([] { TheLink()->ops.LinkService(TheLink()); });
    poll.join();
    EXPECT_EQ(g_closedFromService.load(), 1); // the run flag is clear after the first
    EXPECT_EQ(LinkCountersRead().threadsRunning, 0u);
    // Closes the link once more from the test's own thread, when both driver threads have already
    // ended.
    SerialClose();
}

TEST_F(SerialDriverTest, OpenAgainStartsFromAClearLink)
{
    Open(true);
    GiveNodes(1);
    Node tx(10, {1});
    Submit(tx, 1);
    EXPECT_EQ(m_pty.Read(WireFrame({1}).size()), WireFrame({1}));
    // A second open without a close closes the first connection itself.
    ASSERT_TRUE(SerialOpen(kAliasNumber)) << SerialLastError();
    // Two and not four: the threads of the first connection have ended.
    EXPECT_EQ(LinkCountersRead().threadsRunning, 2u);
    Locked([](LinkObject* link) {
        EXPECT_EQ(link->run.load(), 1);
        // The receive node given to the first connection is forgotten, and so is the sent node
        // that no service pass had fetched.
        EXPECT_EQ(link->rxHead, nullptr);
        EXPECT_EQ(link->rxCurrent, nullptr);
        EXPECT_EQ(link->txDoneCount, 0);
        // SerialOpen alone attaches neither framing nor CRC, so the layers of the first connection
        // must be gone and the gap timer on again at 100 ms.
        EXPECT_EQ(link->framingLayer, nullptr);
        EXPECT_EQ(link->crcLayer, nullptr);
        EXPECT_EQ(link->gapEnable, 1);
        EXPECT_EQ(link->gapTimeout, 100);
        EXPECT_EQ(link->driverLayer, link);
        EXPECT_NE(link->port, nullptr);
    });
    // Unframed now: the byte goes out as it is.
    Node raw(10, {0x55});
    Submit(raw, 1);
    EXPECT_EQ(m_pty.Read(1), (Bytes{0x55}));
}

// The name selects the setup branch in the test and also becomes the test's name; the reason is a
// piece of text that the error message must contain. A new entry needs a branch of its own, or the
// test would open the working device.
struct OpenFailure {
    const char* name;
    const char* reason;
};

class SerialOpenFails : public SerialDriverTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(SerialOpenFails, WithAClearReasonAndAnAttachedIdleLink)
{
    const std::string kind = GetParam().name;
    const std::string file = m_ports.dir() + "/plain";
    std::ofstream(file) << "x";
    // Declared outside the branches so that in the busy case the port stays held while SerialOpen
    // tries it.
    SerialPort holder;
    if (kind == "missing") {
        ASSERT_TRUE(m_ports.Alias(kAliasNumber, m_ports.dir() + "/gone"));
    } else if (kind == "regular file") {
        ASSERT_TRUE(m_ports.Alias(kAliasNumber, file));
    } else if (kind == "not a terminal") {
        // A character device that is no terminal, so unlike the regular file it cannot be turned
        // down by its file type alone.
        ASSERT_TRUE(m_ports.Alias(kAliasNumber, "/dev/null"));
    } else if (kind == "busy") {
        SerialFailure why;
        std::string detail;
        ASSERT_TRUE(SerialPortOpen(&holder, m_pty.slavePath(), &why, &detail)) << detail;
    } else if (kind == "no device for the number") {
        // Removes the entry for the number itself, whereas the missing case keeps an entry whose
        // target does not exist.
        unlink((m_ports.dir() + "/COM200").c_str());
    }
    EXPECT_FALSE(SerialOpen(kAliasNumber));
    EXPECT_NE(std::string(SerialLastError()).find(GetParam().reason), std::string::npos) << SerialLastError();
    Locked([](LinkObject* link) {
        EXPECT_EQ(link->run.load(), 0);
        EXPECT_EQ(link->port, nullptr);
        EXPECT_EQ(link->driverLayer, link);
        EXPECT_EQ(link->gapEnable, 1);
        // The link must stay attached after a failed open, so that a caller can still go through
        // its service slot.
        EXPECT_NE(link->ops.LinkService, nullptr);
    });
    EXPECT_EQ(LinkCountersRead().threadsRunning, 0u);
    SerialPortClose(&holder);
}

INSTANTIATE_TEST_SUITE_P(Reasons, SerialOpenFails,
                         ::testing::Values(OpenFailure{"missing", "no such device"},
                                           OpenFailure{"regular file", "not a serial device"},
                                           OpenFailure{"not a terminal", "not a serial device"},
                                           OpenFailure{"busy", "busy"},
                                           OpenFailure{"no device for the number", "COM200"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // Blanks are not allowed in googletest names, so "regular file"
                             // becomes "regular_file".
                             for (char& c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

// Another layer's test opens a missing port a hundred times; each close after a failed open
// has no thread to wait for and must not sit out the threads' time limit.
TEST_F(SerialDriverTest, CloseAfterAFailedOpenHasNothingToWaitFor)
{
    SerialClose();
    SerialClose();
    ASSERT_TRUE(m_ports.Alias(kAliasNumber, m_ports.dir() + "/gone"));
    const auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(SerialOpen(kAliasNumber));
        SerialClose();
    }
    // Waiting out the limit would take 100 s; allow a loaded machine a great deal.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(LinkCountersRead().threadsRunning, 0u);
}

// The fixture's own teardown check sees what a test would leave behind.
TEST_F(SerialDriverTest, LeakCheckSeesADriverThreadAndADescriptorLeftBehind)
{
    // Built before the link opens, so the driver's threads and descriptor count as new against it.
    const testsupport::LeakCheck check;
    Open(false);
    EXPECT_FALSE(check.NothingLeft());
    SerialClose();
    EXPECT_TRUE(check.NothingLeft());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A short deadline: the pipe stays open, so the wait would only run out.
    const ::testing::AssertionResult left = check.NothingLeft(std::chrono::milliseconds(20));
    // The pipe is closed before the result is judged, so the test's own descriptors are gone by
    // the last check.
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(left);
    // Linux names a pipe's descriptor "pipe:" followed by a number, so this text shows that the
    // message tells which descriptor was left.
    EXPECT_NE(std::string(left.message()).find("pipe:"), std::string::npos) << left.message();
    EXPECT_TRUE(check.NothingLeft());
}

} // namespace
} // namespace serialtest
