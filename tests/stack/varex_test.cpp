// The variable exchange against the virtual board on a pty: the poll schedule, the queues, and
// opening and closing the whole stack without leaking threads or descriptors.
#include "tests/stack/msg_support.h"

#include "board/catalogue.h"

using namespace msgtest;

namespace {

// Calls AppPoll before each check of pred, so the exchange advances only while a test waits here;
// plain WaitUntil suits conditions that need no polling.
bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms)
{
    return WaitUntil(
        [&] {
            AppPoll();
            return pred();
        },
        timeout);
}

// Copies the waiting read ids in the order they will be sent, without taking any. Head equal to
// tail means an empty ring, and the index wraps at kVarQueueSlots.
std::vector<uint32_t> QueuedReads()
{
    const VarExchange* x = TheVarExchange();
    std::vector<uint32_t> ids;
    // The walk holds the core lock so that head, tail and entries belong to one state of the ring.
    const uint8_t level = CoreLockEnter();
    for (uint32_t i = x->reads.head; i != x->reads.tail; i = (i + 1) % kVarQueueSlots)
        ids.push_back(x->reads.entries[i].id);
    CoreLockExit(level);
    return ids;
}

std::vector<uint32_t> Channels(uint16_t number, uint32_t count)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i)
        ids.push_back(VarId(number, i));
    return ids;
}

std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The order matters, because tests compare it id by id. It holds 9 + 6 + 6 + 24 + 8 + 2 = 55 ids.
std::vector<uint32_t> FirstRunList()
{
    return Concat({{17, 16, 20, 15, 14, 18, 22, 23, 24}, Channels(IO_DIG_IN, 6), Channels(IO_DIG_OUT, 6),
                   Channels(IO_ANALOG_IN, 24), Channels(IO_ANALOG_OUT, 8), {13, 21}});
}

// The list repeated after the first run: 6 + 24 + 6 + 5 = 41 ids, or 42 with XBUS_LINES, which
// comes last.
std::vector<uint32_t> SteadyList(bool xbus)
{
    std::vector<uint32_t> l = Concat(
        {Channels(IO_DIG_IN, 6), Channels(IO_ANALOG_IN, 24), Channels(IO_DIG_OUT, 6), {13, 21, 16, 18, 24}});
    if (xbus)
        l.push_back(XBUS_LINES);
    return l;
}

// Fixture with a virtual board and an open exchange. m_board is still empty when m_leaks is
// constructed, so the board has to be gone again before the leak check in TearDown.
class VarexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureManualCore();
        Recorder::Get().Clear();
        // The flag is global and outlives a test, so it is cleared both here and in TearDown.
        XbusLinesPoll.store(0);
        m_board = StartBoard(m_dir);
        ASSERT_TRUE(m_board);
        Open();
    }
    void TearDown() override
    {
        XbusLinesPoll.store(0);
        // The exchange closes while the board is still there; the board then goes before the
        // check, so that nothing it holds is counted as left behind.
        VarExchangeClose();
        m_board.reset();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }
    // Also used by tests that reopen, which is why the recorder is installed here. A failed
    // assertion returns only from this function, so a caller in a test body goes on unless it
    // checks for fatal failures.
    void Open()
    {
        ASSERT_TRUE(VarExchangeOpen(Port()));
        InstallRecorder();
    }
    uint8_t Port() const { return static_cast<uint8_t>(m_board->ComNumber()); }

    PortDir m_dir;
    std::unique_ptr<VirtualBoard> m_board;
    testsupport::LeakCheck m_leaks;
};

// The first poll moves the phase from 0 to 1 and only fills the queue; the second sends. The
// status then shows sequence 1 while the request the board received carried 0, so the status holds
// the number of the next request.
TEST_F(VarexTest, FirstPollQueuesTheFirstRunListAndSendsNothing)
{
    EXPECT_EQ(ExchangeOpenFlag.load(), 1);
    EXPECT_EQ(PollPhase.load(), 0u);
    AppPoll();
    EXPECT_EQ(PollPhase.load(), 1u);
    const std::vector<uint32_t> first = FirstRunList();
    ASSERT_EQ(first.size(), 55u);
    EXPECT_EQ(QueuedReads(), first);
    const MsgStatus s = MsgGetStatus(TheMsgLayer());
    EXPECT_EQ(s.requestState, kReqIdle);
    EXPECT_EQ(s.sequence, 0);

    AppPoll();
    EXPECT_EQ(MsgGetStatus(TheMsgLayer()).sequence, 1);
    ASSERT_TRUE(PollUntil([] { return Recorder::Get().Count(Event::List) >= 1; }));
    EXPECT_EQ(Recorder::Get().Of(Event::List)[0].ids, std::vector<uint32_t>(first.begin(), first.begin() + 20));
    EXPECT_EQ(m_board->Stats().sequences.front(), 0);
}

class VarexScheduleTest : public VarexTest, public ::testing::WithParamInterface<bool> {};

// Nine requests cover the first run and two steady passes: 55 = 20 + 20 + 15, then 41 = 20 + 20 +
// 1 or 42 = 20 + 20 + 2. The short third and sixth batches show that a request never mixes ids of
// two passes.
TEST_P(VarexScheduleTest, ListsGoOutInBatchesOfTwentyWithoutPause)
{
    const bool xbus = GetParam();
    XbusLinesPoll.store(xbus ? 1 : 0);
    ASSERT_TRUE(PollUntil([] { return Recorder::Get().Count(Event::List) >= 9; }));
    const std::vector<Event> lists = Recorder::Get().Of(Event::List);
    const std::vector<uint32_t> first = FirstRunList();
    const std::vector<uint32_t> steady = SteadyList(xbus);
    const size_t last = xbus ? 2 : 1;
    const std::vector<size_t> sizes{20, 20, 15, 20, 20, last, 20, 20, last};
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(lists[i].ids.size(), sizes[i]) << "request " << i;
        seen.insert(seen.end(), lists[i].ids.begin(), lists[i].ids.end());
    }
    EXPECT_EQ(seen, Concat({first, steady, steady}));
    if (xbus) {
        // Request 5 ends the first steady pass, so the optional id must be its last.
        EXPECT_EQ(lists[5].ids.back(), uint32_t(XBUS_LINES));
    }
    // Each answer carries the values packed by the catalogue's sizes.
    for (const Event& e : lists) {
        size_t bytes = 0;
        for (uint32_t id : e.ids)
            bytes += VarValueSize(VarNumber(id));
        EXPECT_EQ(e.values.size(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(XbusLines, VarexScheduleTest, ::testing::Values(false, true));

TEST_F(VarexTest, WritesGoBeforeWaitingReadsInQueuingOrder)
{
    // Puts the 55 reads in the queue without sending, so both writes below are queued behind them
    // and still have to be answered first.
    AppPoll();
    const uint8_t port = 0x3C;
    const uint8_t analog[2] = {0x34, 0x12};
    ASSERT_TRUE(VarQueueWrite(1, &port, VarId(IO_DIG_OUT, 1)));
    ASSERT_TRUE(VarQueueWrite(2, analog, VarId(IO_ANALOG_OUT, 6)));
    ASSERT_TRUE(PollUntil([] { return Recorder::Get().Count(Event::List) >= 1; }));
    const std::vector<Event> events = Recorder::Get().Events();
    std::vector<Event> answers;
    for (const Event& e : events)
        if (e.kind == Event::Written || e.kind == Event::List)
            answers.push_back(e);
    ASSERT_GE(answers.size(), 3u);
    EXPECT_EQ(answers[0].kind, Event::Written);
    EXPECT_EQ(answers[0].id, VarId(IO_DIG_OUT, 1));
    EXPECT_EQ(answers[1].kind, Event::Written);
    EXPECT_EQ(answers[1].id, VarId(IO_ANALOG_OUT, 6));
    EXPECT_EQ(answers[2].kind, Event::List);
    const BoardStats stats = m_board->Stats();
    ASSERT_EQ(stats.writes.size(), 2u);
    EXPECT_EQ(stats.writes[0].value, std::vector<uint8_t>{0x3C});
    EXPECT_EQ(stats.writes[1].value, (std::vector<uint8_t>{0x34, 0x12}));
    // The low byte comes first: 0x34, 0x12 is read back as 0x1234.
    EXPECT_EQ(m_board->GetValue(VarId(IO_ANALOG_OUT, 6)), 0x1234u);

    // A write queued while a list request is out and reads wait is the very next request.
    ASSERT_TRUE(PollUntil([&] { return !MsgIsIdle(TheMsgLayer()) && !VarReadQueueEmpty(); }));
    // The request already out may be answered before or after this count is taken, so the write
    // may follow either `lists` or `lists + 1` answers. With 4 counted, 5 is still allowed, but 6
    // would mean that a waiting batch went ahead of the write.
    const size_t lists = Recorder::Get().Count(Event::List);
    ASSERT_TRUE(VarQueueWrite(1, &port, VarId(IO_DIG_OUT, 4)));
    ASSERT_TRUE(PollUntil([] { return Recorder::Get().Count(Event::Written) == 3; }));
    size_t listsBefore = 0;
    for (const Event& e : Recorder::Get().Events()) {
        if (e.kind == Event::Written && e.id == VarId(IO_DIG_OUT, 4))
            break;
        listsBefore += e.kind == Event::List;
    }
    EXPECT_LE(listsBefore, lists + 1);
}

// A flush drops what is queued and also shuts both queues: polling neither refills them nor sends,
// so the sequence stays 0. Closing does not lift this; only the next open does.
TEST_F(VarexTest, FlushedQueuesAcceptNothingUntilTheNextOpen)
{
    ASSERT_TRUE(VarQueueRead(VarId(IO_DIG_IN)));
    VarQueuesFlush();
    EXPECT_TRUE(VarReadQueueEmpty());
    const uint8_t v = 1;
    EXPECT_FALSE(VarQueueRead(VarId(IO_DIG_IN)));
    EXPECT_FALSE(VarQueueWrite(1, &v, VarId(IO_DIG_OUT)));
    for (int i = 0; i < 3; ++i)
        AppPoll();
    EXPECT_TRUE(VarReadQueueEmpty());
    EXPECT_EQ(MsgGetStatus(TheMsgLayer()).sequence, 0);

    VarExchangeClose();
    EXPECT_EQ(ExchangeOpenFlag.load(), 0);
    EXPECT_FALSE(VarQueueRead(VarId(IO_DIG_IN)));
    Open();
    EXPECT_TRUE(VarQueueRead(VarId(IO_DIG_IN)));
    EXPECT_TRUE(VarQueueWrite(1, &v, VarId(IO_DIG_OUT)));
}

class VarexRingTest : public VarexTest, public ::testing::WithParamInterface<bool> {};

// The parameter picks the write ring (true) or the read ring (false). Write ids repeat every six
// pushes, yet each push takes its own slot, so duplicates are not merged.
TEST_P(VarexRingTest, RingHolds1999EntriesUntilOneIsTaken)
{
    const bool writes = GetParam();
    const uint8_t v = 0;
    auto push = [&](uint32_t i) { return writes ? VarQueueWrite(1, &v, VarId(IO_DIG_OUT, i % 6)) : VarQueueRead(i); };
    for (uint32_t i = 0; i < 1999; ++i)
        ASSERT_TRUE(push(i)) << i;
    EXPECT_FALSE(push(0));
    // The second refusal shows that a refused push has not changed the ring.
    EXPECT_FALSE(push(0));
    VarPump(); // takes one write, or twenty reads
    const uint32_t freed = writes ? 1 : 20;
    for (uint32_t i = 0; i < freed; ++i)
        EXPECT_TRUE(push(i)) << i;
    // Full again after exactly 1 write or 20 reads, so the pump freed no more than that.
    EXPECT_FALSE(push(0));
}

INSTANTIATE_TEST_SUITE_P(Queues, VarexRingTest, ::testing::Values(false, true));

// Sizes 1, 2, 4 and 8 are all accepted for the same id, so queuing does not compare the size with
// the variable. The null case uses a valid size, so only the pointer can cause the refusal.
TEST_F(VarexTest, WriteOfUnsupportedSizeIsRefused)
{
    const uint8_t bytes[300] = {};
    for (uint32_t size : {0u, 9u, 16u, 300u})
        EXPECT_FALSE(VarQueueWrite(size, bytes, VarId(IO_DIG_OUT))) << size;
    EXPECT_FALSE(VarQueueWrite(1, nullptr, VarId(IO_DIG_OUT)));
    for (uint32_t size : {1u, 2u, 4u, 8u})
        EXPECT_TRUE(VarQueueWrite(size, bytes, VarId(IO_DIG_OUT))) << size;
}

TEST(VarexOpenTest, FailedOpenLeavesNoThreadOrDescriptor)
{
    EnsureManualCore();
    PortDir dir; // empty: no alias, and 150 is no fixed-rule device
    // Counted after the core and the directory are set up, so only the failed opens can change the
    // numbers; a hundred rounds make even a small leak add up.
    const size_t fds = OpenDescriptors();
    const size_t threads = Threads();
    for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(VarExchangeOpen(150)) << i;
        ASSERT_EQ(ExchangeOpenFlag.load(), 0);
        ASSERT_EQ(MsgGetStatus(TheMsgLayer()).open, 0);
        ASSERT_FALSE(VarQueueRead(VarId(IO_DIG_IN)));
    }
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_EQ(Threads(), threads);
}

TEST_F(VarexTest, RepeatedConnectionsLeaveThreadsAndDescriptorsFlat)
{
    auto cycle = [&] {
        // Without this, a list answered in the previous cycle would end the wait at once.
        Recorder::Get().Clear();
        ASSERT_TRUE(PollUntil([] { return Recorder::Get().Count(Event::List) >= 1; }));
        VarExchangeClose();
        Open();
    };
    // One full cycle runs before counting, so the baseline is a reopened exchange, the same state
    // in which each later cycle ends.
    cycle();
    const size_t fds = OpenDescriptors();
    const size_t threads = Threads();
    // A failed assertion inside the lambda only leaves the lambda; this wrapper is what stops the
    // loop.
    for (int i = 0; i < 200; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle()) << "cycle " << i;
    // A thread just joined can still be listed in /proc for a moment, so the first count may
    // hold one that is already ending; a leak shows as growth over the cycles.
    EXPECT_TRUE(WaitUntil([&] { return Threads() <= threads; })) << Threads() << " vs " << threads;
    EXPECT_EQ(OpenDescriptors(), fds);
}

} // namespace
