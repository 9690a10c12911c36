// The message layer against the virtual board and against a hand-driven pty peer, with the
// core's manual tick so that every time-out is exact.
#include "tests/stack/msg_support.h"

#if BRISKO_HAVE_PTY
#include <termios.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board/catalogue.h"
#include "stack/stats.h"
#include "stack/tap.h"

using namespace msgtest;

namespace {

// The tests share the one object from TheMsgLayer, and it can be asked for its status even while
// nothing is open: the failed opens further down read its open field as 0.
MsgLayer* Rec() { return TheMsgLayer(); }

// Starts one list request. The layer has to be idle first; a failed check returns from this helper
// only, so a test notices it in its later waits. The pointer handed over is good just for the
// length of the call, and the count is narrowed to 8 bits, so a list must stay below 256
// identifiers.
void ReadList(std::vector<uint32_t> ids)
{
    ASSERT_TRUE(MsgIsIdle(Rec()));
    MsgSendReadList(Rec(), static_cast<uint8_t>(ids.size()), ids.data());
}

// True once the request is out and its answer wait is running. A test polls for this before it
// advances the tick, because sending goes on independently of the tick.
bool Waiting() { return MsgGetStatus(Rec()).requestState == kReqWaiting; }

class MsgBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureManualCore();
        // A fatal assertion inside the helper would only leave the helper. The wrapper ends SetUp
        // as well, so no test body runs without an open connection.
        ASSERT_NO_FATAL_FAILURE(OpenOnBoard(m_dir, m_board));
    }
    // The order matters: the connection is closed while its device still exists, then the board
    // goes, and only then are leftovers looked for.
    void TearDown() override
    {
        VarExchangeClose();
        m_board.reset();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }
    // One list request answered, leaving the layer idle.
    void RoundTrip()
    {
        // The count is taken relative to what is already recorded, so the helper can run any
        // number of times without clearing the recorder.
        const size_t lists = Recorder::Get().Count(Event::List);
        ReadList({VarId(IO_DIG_IN)});
        ASSERT_TRUE(ServiceUntil([&] { return Recorder::Get().Count(Event::List) == lists + 1 && MsgIsIdle(Rec()); }));
    }
    // Counted on the board's side, so each resend that arrives adds one just as a first
    // transmission does.
    uint64_t Received() { return m_board->Stats().requestsReceived; }
    uint64_t Dropped() { return m_board->Stats().answersDropped; }

    PortDir m_dir;
    std::unique_ptr<VirtualBoard> m_board;
    // Declared last and so constructed after m_dir but before SetUp runs: what SetUp opens falls
    // within the check.
    testsupport::LeakCheck m_leaks;
};

TEST_F(MsgBoardTest, SequenceStartsAtZeroCountsUpAndWraps)
{
    // 300 requests pass the end of the 8-bit sequence number: request 255 carries 255, request 256
    // carries 0 and the last one, 299, carries 43.
    for (int i = 0; i < 300; ++i)
        ASSERT_NO_FATAL_FAILURE(RoundTrip()) << "request " << i;
    const std::vector<uint8_t> seqs = m_board->Stats().sequences;
    ASSERT_EQ(seqs.size(), 300u);
    for (size_t i = 0; i < seqs.size(); ++i)
        ASSERT_EQ(seqs[i], uint8_t(i)) << i;

    // Closing and opening again restarts the numbering. A counter that survived the close would
    // show 44 here. The board's statistics are cleared in between so that they hold the new
    // connection's request alone.
    VarExchangeClose();
    m_board->ResetStats();
    ASSERT_TRUE(VarExchangeOpen(static_cast<uint8_t>(m_board->ComNumber())));
    InstallRecorder();
    RoundTrip();
    EXPECT_EQ(m_board->Stats().sequences, std::vector<uint8_t>{0});
}

// The parameter is the tick counter's value at the start of the wait. WithParamInterface adds
// GetParam to a fixture that already derives from Test.
class MsgTimeoutTest : public MsgBoardTest, public ::testing::WithParamInterface<uint32_t> {};

// The wait is timed from the given tick counter, also across the 16-bit and 32-bit wraps.
TEST_P(MsgTimeoutTest, ResendComesExactlyWhenTheAnswerTimeOutHasRunOut)
{
    // Uses up sequence number 0, so the request under test carries 1 and can be told from a fresh
    // start. The tick counter is then moved while the layer is idle and no answer wait is running.
    RoundTrip();
    TickCounterSetForTest(GetParam());
    BoardFaults f;
    f.dropAllAfter = 0; // counted from SetFaults on
    m_board->SetFaults(f);
    // The tap and the statistics snapshot both start here, between two requests, so they cover the
    // same frames and can be compared below.
    TapListener tap;
    const LinkStats before = LinkStatsRead();
    ReadList({VarId(IO_DIG_IN)});
    ASSERT_TRUE(m_board->WaitFor([](const BoardStats& s) { return s.answersDropped == 1; }));
    ASSERT_TRUE(ServiceUntil(Waiting));

    // The time-out is 100 ticks: after 99 nothing may have happened, and the next one triggers the
    // resend. Starting from 0xFFFF - 99 = 0xFF9C, 99 ticks reach 0xFFFF and the hundredth carries
    // into 0x10000.
    AdvanceTick(99);
    MsgService(Rec());
    EXPECT_EQ(MsgGetStatus(Rec()).requestState, kReqWaiting);
    EXPECT_EQ(MsgGetStatus(Rec()).retriesLeft, 5);
    AdvanceTick(1);
    MsgService(Rec());
    EXPECT_EQ(MsgGetStatus(Rec()).retriesLeft, 4);
    // The pass that counts the resend puts it on the line: the statistics never count a frame
    // that a late answer and the next request could keep from being sent.
    std::vector<TapFrame> frames;
    // The frames are taken before any further service pass, so the resend must already be among
    // them. One request plus one resend makes two sent frames.
    tap.Take(frames);
    const LinkStats s = LinkStatsRead();
    EXPECT_EQ(s.resends - before.resends, 1u);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const TapFrame& f) { return f.direction == TapDirection::kSent; }),
              ptrdiff_t(s.requests - before.requests + s.resends - before.resends));
    // Three transmissions in all: the round trip, the request and its resend. The resend repeats
    // number 1 instead of taking 2, which is why the list ends in 1, 1.
    ASSERT_TRUE(ServiceUntil([&] { return Received() == 3; }));
    const std::vector<uint8_t> seqs = m_board->Stats().sequences;
    EXPECT_EQ(seqs, (std::vector<uint8_t>{0, 1, 1}));
}

// The first start value wraps nowhere. The next three cross 16 bits in the middle of the wait,
// exactly on its last tick and on its first tick. The last one crosses 32 bits after 21 ticks.
INSTANTIATE_TEST_SUITE_P(TickStart, MsgTimeoutTest,
                         ::testing::Values(0x1000u, 0xFFFFu - 50, 0xFFFFu - 99, 0xFFFFu, 0xFFFFFFFFu - 20));

class MsgDropTest : public MsgBoardTest, public ::testing::WithParamInterface<int> {};

// The board drops the answers of the first k transmissions of one request.
TEST_P(MsgDropTest, RequestSurvivesUpToFiveLostAnswers)
{
    const int k = GetParam();
    RoundTrip();
    const uint64_t before = Received();
    BoardFaults f;
    f.dropAllAfter = 0;
    // Dropping switched on and off again around the request would race with its transmission.
    if (k > 0)
        m_board->SetFaults(f);
    ReadList({VarId(IO_ANALOG_IN, 3)});
    // Each turn waits until the board has dropped one more answer, lets the request reach its
    // answer wait and then runs that wait out. With k = 3, answers 1 to 3 are lost, the faults go
    // off after the third drop, and the resend made at the end of that turn is the fourth
    // transmission, which is answered.
    for (int i = 0; i < k; ++i) {
        ASSERT_TRUE(ServiceUntil([&] { return Dropped() == uint64_t(i + 1); }));
        // Dropping ends before the tick that triggers the last resend, so that resend meets a
        // board that answers. With k = 6 it stays on, because the request has to fail and the next
        // one is to lose answers too.
        if (i == k - 1 && k <= 5)
            m_board->SetFaults({});
        ASSERT_TRUE(ServiceUntil(Waiting));
        AdvanceTick(100);
        MsgService(Rec());
    }
    if (k <= 5) {
        ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 2 && MsgIsIdle(Rec()); }));
        EXPECT_EQ(Received(), before + uint64_t(k) + 1);
        EXPECT_EQ(Recorder::Get().Count(Event::Failure), 0u);
        // The statistics also hold the round trip, so index before (1) is the first transmission
        // of this request. From there on all numbers must be the same, as a resend keeps its
        // number.
        const std::vector<uint8_t> seqs = m_board->Stats().sequences;
        for (size_t i = before; i < seqs.size(); ++i)
            EXPECT_EQ(seqs[i], 1) << "transmission " << i;
        return;
    }
    // With six lost answers the first transmission and its five resends are used up. The sixth
    // time-out sends nothing more: it reports one failure, takes the link down and leaves the
    // layer idle.
    ASSERT_TRUE(ServiceUntil([] { return MsgIsIdle(Rec()); }));
    EXPECT_EQ(Received(), before + 6);
    EXPECT_EQ(Recorder::Get().Count(Event::Failure), 1u);
    EXPECT_EQ(Recorder::Get().Count(Event::LinkDown), 1u);
    EXPECT_EQ(MsgGetStatus(Rec()).linkUp, 0);

    // The next request has its full five resends again, and brings the link back up.
    ReadList({VarId(IO_DIG_IN)});
    ASSERT_TRUE(ServiceUntil(Waiting));
    EXPECT_EQ(MsgGetStatus(Rec()).retriesLeft, 5);
    // Six answers were dropped for the failed request, so this one's drops are numbers 7 to 11.
    // The faults go off at the eleventh, and the fifth resend is answered.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ServiceUntil([&] { return Dropped() == uint64_t(7 + i); }));
        if (i == 4)
            m_board->SetFaults({});
        ASSERT_TRUE(ServiceUntil(Waiting));
        AdvanceTick(100);
        MsgService(Rec());
    }
    // The two lists are the round trip's and this request's; the failed request delivered none.
    // Likewise the link came up once with the round trip and once more after the failure.
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 2 && MsgIsIdle(Rec()); }));
    EXPECT_EQ(Recorder::Get().Count(Event::Failure), 1u);
    EXPECT_EQ(Recorder::Get().Count(Event::LinkUp), 2u);
}

// 0 is the plain case without faults, 5 the most that a request survives, and 6 the first count at
// which it fails.
INSTANTIATE_TEST_SUITE_P(Drops, MsgDropTest, ::testing::Values(0, 1, 2, 3, 4, 5, 6));

TEST_F(MsgBoardTest, NoticeIsDeliveredAndLeavesTheRequestWaiting)
{
    RoundTrip();
    BoardFaults f;
    f.dropAllAfter = 0; // counted from SetFaults on
    f.noticeIntervalMs = 2;
    m_board->SetFaults(f);
    ReadList({VarId(RTC_TIME)});
    // Notices come from the board's own clock, so some may arrive while the request is still
    // going out: only those after its answer was dropped show that a notice leaves it waiting.
    ASSERT_TRUE(ServiceUntil([&] { return Dropped() == 1 && Waiting(); }));
    // The counts are taken only now, so that the growth waited for below comes from notices
    // handled while the request was already waiting.
    const size_t values = Recorder::Get().Count(Event::Value);
    const size_t bytes = Recorder::Get().Count(Event::Byte);
    ASSERT_TRUE(ServiceUntil([&] {
        return Recorder::Get().Count(Event::Value) > values && Recorder::Get().Count(Event::Byte) > bytes;
    }));
    const MsgStatus s = MsgGetStatus(Rec());
    EXPECT_EQ(s.requestState, kReqWaiting);
    EXPECT_EQ(s.awaitingAnswer, 1);
    // The one list is the round trip's: no notice was taken for the answer.
    EXPECT_EQ(Recorder::Get().Count(Event::List), 1u);
}

// An error answer is still an answer: the request ends with its code after a single transmission,
// and neither the list hook nor the failure hook is called.
TEST_F(MsgBoardTest, ErrorAnswerCompletesTheRequestAtOnce)
{
    BoardFaults f;
    f.errorEveryNth = 1;
    f.errorCode = 0x1234;
    m_board->SetFaults(f);
    ReadList({VarId(IO_DIG_IN)});
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Error) == 1 && MsgIsIdle(Rec()); }));
    EXPECT_EQ(Recorder::Get().Of(Event::Error)[0].code, 0x1234);
    EXPECT_EQ(Received(), 1u);
    EXPECT_EQ(Recorder::Get().Count(Event::List), 0u);
    EXPECT_EQ(Recorder::Get().Count(Event::Failure), 0u);
}

TEST_F(MsgBoardTest, BadCrcFrameTriggersNoResend)
{
    BoardFaults f;
    f.corruptCrcEveryNth = 1;
    m_board->SetFaults(f);
    ReadList({VarId(IO_DIG_IN)});
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::CrcError) == 1; }));
    // One more pass gives the layer the chance to react to the bad frame. It must not: the request
    // goes on waiting, and a frame with a wrong CRC does not count as a sign of a live link.
    MsgService(Rec());
    EXPECT_EQ(MsgGetStatus(Rec()).requestState, kReqWaiting);
    EXPECT_EQ(MsgGetStatus(Rec()).linkUp, 0);
    EXPECT_EQ(Received(), 1u);
    // Only the running deadline sends it again.
    AdvanceTick(100);
    ASSERT_TRUE(ServiceUntil([&] { return Received() == 2; }));
    m_board->SetFaults({});
    // If the second answer was still a corrupted one, the request waits on as it did after the
    // first, and another full wait brings a third transmission, now to a board without faults.
    AdvanceTick(100);
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 1 && MsgIsIdle(Rec()); }));
}

TEST_F(MsgBoardTest, WriteIsConfirmedWithItsIdentifier)
{
    const uint32_t id = VarId(IO_DIG_OUT, 2);
    const uint8_t value = 0xA5;
    MsgSendWrite(Rec(), 1, id, &value);
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Written) == 1 && MsgIsIdle(Rec()); }));
    // The hook's identifier is compared with the one written, and the board's own store shows that
    // the byte arrived there.
    EXPECT_EQ(Recorder::Get().Of(Event::Written)[0].id, id);
    EXPECT_EQ(m_board->GetValue(id), 0xA5u);
}

// A lax board's short answers complete their requests: one transmission each, no failure.
TEST_F(MsgBoardTest, ShortAnswersOfTheBoardCompleteTheirRequestsWithoutResend)
{
    struct Case {
        const char* what;
        BoardFaults faults;
        size_t listIds; // SIZE_MAX: the list hook is not called
    };
    const Case cases[] = {
        {"error answer with one byte of its code", {.shortErrorEveryNth = 1}, SIZE_MAX},
        {"list answer without its last identifier", {.shortListEveryNth = 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A normal exchange first shows that the previous case left the layer usable. Recorder and
        // board statistics are then cleared so that the counts below start at zero; the malformed
        // count runs on, hence the snapshot.
        RoundTrip();
        Recorder::Get().Clear();
        m_board->ResetStats();
        const uint32_t malformed = MsgGetStatus(Rec()).malformedCount;
        m_board->SetFaults(c.faults);
        ReadList({VarId(IO_DIG_IN, 0), VarId(IO_ANALOG_IN, 1), VarId(RTC_TIME)});
        ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Short) == 1 && MsgIsIdle(Rec()); }));
        // 700 ticks are more than the six waits of 100 that a request can last. One still pending
        // would be sent again in the next pass and raise the received count above 1.
        AdvanceTick(700);
        MsgService(Rec());
        EXPECT_EQ(Received(), 1u);
        EXPECT_EQ(Recorder::Get().Count(Event::Failure), 0u);
        EXPECT_EQ(Recorder::Get().Count(Event::Error), 0u);
        EXPECT_EQ(MsgGetStatus(Rec()).malformedCount, malformed + 1);
        if (c.listIds == SIZE_MAX) {
            EXPECT_EQ(Recorder::Get().Count(Event::List), 0u);
        } else {
            ASSERT_EQ(Recorder::Get().Count(Event::List), 1u);
            // Three identifiers were asked for and the last is missing, so the two that fit are
            // passed on, with no values.
            const Event e = Recorder::Get().Of(Event::List)[0];
            EXPECT_EQ(e.ids, (std::vector<uint32_t>{VarId(IO_DIG_IN, 0), VarId(IO_ANALOG_IN, 1)}));
            EXPECT_TRUE(e.values.empty());
        }
        m_board->SetFaults({});
    }
}

// A value cut short and an identifier without a size reach the list hook as they came, for the
// list walk to pass over; the request is complete.
TEST_F(MsgBoardTest, CutValueAndUnknownIdentifierArePassedOnAsTheyCame)
{
    // The test sets an output byte and reads the input of the same index: the board is expected to
    // show 0x81 there.
    m_board->Set(VarId(IO_DIG_OUT, 0), 0x81);
    const std::vector<uint32_t> ids{VarId(IO_DIG_IN, 0), VarId(RTC_TIME)};
    m_board->SetFaults({.cutValueEveryNth = 1});
    ReadList(ids);
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 1 && MsgIsIdle(Rec()); }));
    Event e = Recorder::Get().Of(Event::List)[0];
    EXPECT_EQ(e.ids, ids);
    // One byte for the input, then three of the four bytes of the time value. The cut is visible
    // only in the length; the identifiers are complete.
    ASSERT_EQ(e.values.size(), 1u + 3u);
    EXPECT_EQ(e.values[0], 0x81);

    m_board->SetFaults({.unknownIdEveryNth = 1});
    ReadList(ids);
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 2 && MsgIsIdle(Rec()); }));
    e = Recorder::Get().Of(Event::List)[1];
    // The unknown identifier comes first and has no bytes among the values, so the values still
    // start with 0x81 and the time is now complete: 1 + 4 bytes.
    EXPECT_EQ(e.ids, (std::vector<uint32_t>{VarId(kBoardUnknownVar), ids[0], ids[1]}));
    ASSERT_EQ(e.values.size(), 1u + 4u);
    EXPECT_EQ(e.values[0], 0x81);
    EXPECT_EQ(Recorder::Get().Count(Event::Short), 0u);
    EXPECT_EQ(Received(), 2u);
}

#if BRISKO_HAVE_PTY
// A pty only: its output can be suspended.
// The device takes nothing (its output suspended): the first collection waits out the stall
// limit, every resend after it is given up at once, so the request fails after its six answer
// waits with no stall of its own.
TEST_F(MsgBoardTest, DeviceThatTakesNothingFailsAfterSixWaitsAndOneStall)
{
    RoundTrip();
    // A second descriptor on the board's device, opened only to suspend the line's output.
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    const int line = open(m_board->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    ASSERT_EQ(tcflow(line, TCOOFF), 0);
    const LinkCounters before = LinkCountersRead();
    const uint64_t received = Received();

    ReadList({VarId(IO_DIG_IN)});
    // The stall limit has to run out for the first frame before the loop starts. No tick is
    // advanced meanwhile, so this time does not count towards the answer waits.
    ASSERT_TRUE(WaitUntil([&] { return LinkCountersRead().writeStalls == before.writeStalls + 1; }));
    uint32_t ticks = 0;
    // One turn for each transmission: wait until it has been given up and the request is in its
    // answer wait, then run that wait out. The sixth turn ends in the failure, after 6 * 100 = 600
    // ticks.
    for (uint64_t sent = 1;; ++sent) {
        // Taken from the node and given up, the transmission leaves the request to its answer wait.
        ASSERT_TRUE(WaitUntil([&] {
            MsgService(Rec());
            return LinkCountersRead().writeFailures == before.writeFailures + sent && Waiting();
        })) << "transmission " << sent;
        AdvanceTick(100);
        ticks += 100;
        MsgService(Rec());
        if (Recorder::Get().Count(Event::Failure) != 0)
            break;
        // Ends the test if the sixth wait has brought no failure; without it the loop would have
        // no bound.
        ASSERT_LT(sent, 6u) << "still no failure";
    }
    const LinkCounters after = LinkCountersRead();
    EXPECT_EQ(ticks, 600u);
    EXPECT_EQ(after.collections - before.collections, 6u);
    EXPECT_EQ(after.writeFailures - before.writeFailures, 6u);
    // Six collections and six write failures but a single stall: only the first frame spent the
    // stall limit, the five resends were given up without waiting.
    EXPECT_EQ(after.writeStalls - before.writeStalls, 1u);
    EXPECT_EQ(Recorder::Get().Count(Event::Failure), 1u);
    // Output is resumed before the descriptor is closed, so the line is not left suspended for the
    // board and the closing of the connection.
    ASSERT_EQ(tcflow(line, TCOON), 0);
    close(line);
    EXPECT_EQ(Received(), received);
}
#endif

// Text converters that cannot be opened: the connection fails, says which one and why, and
// leaves nothing open.
TEST(MsgConverterTest, OpenFailureNamesTheConverter)
{
    EnsureManualCore();
    struct Case {
        const char* to;
        const char* from;
    };
    // One converter is needed for each direction, and each is made to fail in turn. The other one
    // opens normally, so the leak check also covers a converter opened before the failing one.
    for (const Case c : {Case{"UCS-2LE", "CP1250"}, Case{"CP1250", "UCS-2LE"}}) {
        SCOPED_TRACE(c.to);
        // The hook is a lambda without captures, which cannot reach a local variable but can reach
        // a static one. It is assigned on a line of its own because an initializer would run in
        // the first turn only.
        static const char* failing;
        failing = c.to;
        MsgSetConverterOpen([](const char* to, const char* from) {
            if (std::string(to) == failing) {
                errno = EINVAL;
                return static_cast<TextConverter*>(nullptr);
            }
            return TextConverterOpen(to, from);
        });
        // Created before the inner block and asked after it, when the port directory and the board
        // are gone too.
        testsupport::LeakCheck leaks;
        {
            PortDir dir;
            auto board = StartBoard(dir);
            ASSERT_TRUE(board);
            EXPECT_FALSE(VarExchangeOpen(static_cast<uint8_t>(board->ComNumber())));
            EXPECT_EQ(std::string(MsgLastError()), std::string("the text converter from ") + c.from + " to " + c.to +
                                                       " is not available: " + std::strerror(EINVAL));
            EXPECT_EQ(MsgGetStatus(TheMsgLayer()).open, 0);
        }
        // Null puts the normal opener back. The open after the loop depends on that, and also
        // shows that a successful open empties the last error text.
        MsgSetConverterOpen(nullptr);
        EXPECT_TRUE(leaks.NothingLeft());
    }
    PortDir dir;
    auto board = StartBoard(dir);
    ASSERT_TRUE(VarExchangeOpen(static_cast<uint8_t>(board->ComNumber())));
    EXPECT_STREQ(MsgLastError(), "");
    VarExchangeClose();
}

// Here the test itself is the other end of the line: a request stays unanswered until the test
// sends something, byte for byte as it chooses, which allows answers that the board would not
// give.
class MsgPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureManualCore();
        Recorder::Get().Clear();
        m_peer = std::make_unique<LinePeer>(m_dir);
        ASSERT_TRUE(VarExchangeOpen(m_peer->Number()));
        InstallRecorder();
    }
    void TearDown() override
    {
        VarExchangeClose();
        m_peer.reset();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }
    // Sends a one-identifier list request and returns it as the peer saw it.
    std::vector<uint8_t> Request()
    {
        const uint32_t id = VarId(IO_DIG_IN);
        MsgSendReadList(Rec(), 1, &id);
        std::vector<uint8_t> m = m_peer->Receive();
        EXPECT_EQ(m.size(), 8u);
        return m;
    }
    // Builds a list answer whose stated count and real number of identifiers are set separately,
    // so that they can disagree. Identifiers run from 0 and values from 0xC0: (5, 1, 1, 1) gives
    // class, 5, type, 1, 0, 0, 0, 0, 0xC0.
    static std::vector<uint8_t> ListAnswer(uint8_t seq, uint8_t count, uint32_t ids, size_t valueBytes)
    {
        std::vector<uint8_t> a{CLASS_ANSWER, seq, MSG_VAR_LIST, count};
        for (uint32_t i = 0; i < ids; ++i) {
            const auto b = Le32(i);
            a.insert(a.end(), b.begin(), b.end());
        }
        for (size_t i = 0; i < valueBytes; ++i)
            a.push_back(uint8_t(0xC0 + i));
        return a;
    }

    PortDir m_dir;
    std::unique_ptr<LinePeer> m_peer;
    testsupport::LeakCheck m_leaks;
};

// The second copy arrives with no request waiting any more, yet it matches the last one sent and
// is passed to the hook again. Users of the hook must therefore cope with repeats.
TEST_F(MsgPeerTest, AnswerArrivingTwiceIsDeliveredTwice)
{
    const std::vector<uint8_t> req = Request();
    ASSERT_FALSE(req.empty());
    const std::vector<uint8_t> answer{CLASS_ANSWER, req[1], MSG_VAR_LIST, 1, 9, 0, 0, 0, 0x5A};
    m_peer->Send(answer);
    m_peer->Send(answer);
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 2; }));
    for (const Event& e : Recorder::Get().Of(Event::List)) {
        EXPECT_EQ(e.ids, std::vector<uint32_t>{9});
        EXPECT_EQ(e.values, std::vector<uint8_t>{0x5A});
    }
    EXPECT_TRUE(MsgIsIdle(Rec()));
}

TEST_F(MsgPeerTest, ListAnswerCountAbove64PassesOnly64Identifiers)
{
    const std::vector<uint8_t> req = Request();
    ASSERT_FALSE(req.empty());
    // The count says 70, but 64 identifiers are sent and 6 value bytes follow. With the count held
    // to 64 the values start at offset 4 + 64 * 4 = 260, which leaves exactly those six bytes.
    m_peer->Send(ListAnswer(req[1], 70, 64, 6));
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) == 1; }));
    const Event e = Recorder::Get().Of(Event::List)[0];
    ASSERT_EQ(e.ids.size(), 64u);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(e.ids[i], i);
    EXPECT_EQ(e.values, (std::vector<uint8_t>{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}));
}

struct ShortCase {
    const char* what;
    uint8_t cls;
    uint8_t requestType;
    std::vector<uint8_t> answer; // after class and sequence number
    size_t listIds;              // identifiers passed to the list hook; SIZE_MAX: hook not called
};

// Every matching answer too short for its type completes its request at once: no hook for what is
// missing, a list answer's identifiers that fit passed on, the short-answer hook told, no resend.
TEST_F(MsgPeerTest, ShortAnswerCompletesItsRequestWithWhatFits)
{
    // Class and sequence number are cut off, since the loop puts its own in front once the
    // request's number is known.
    auto list = [](uint8_t count, uint32_t ids) {
        std::vector<uint8_t> a = ListAnswer(0, count, ids, 0);
        return std::vector<uint8_t>(a.begin() + 2, a.end());
    };
    const ShortCase cases[] = {
        {"error answer, one byte of the code", 0x40, MSG_VAR_LIST, {MSG_VAR_LIST, 0x34}, SIZE_MAX},
        {"error answer without a code", 0x47, MSG_VAR_LIST, {MSG_VAR_LIST}, SIZE_MAX},
        {"list of 3 with 2 identifiers", CLASS_ANSWER, MSG_VAR_LIST, list(3, 2), 2},
        {"list of 1 without identifiers", CLASS_ANSWER, MSG_VAR_LIST, list(1, 0), 0},
        {"list of 64 with 63 identifiers", CLASS_ANSWER, MSG_VAR_LIST, list(64, 63), 63},
        {"list of 70 with 10 identifiers", CLASS_ANSWER, MSG_VAR_LIST, list(70, 10), 10},
        {"list without a count", CLASS_ANSWER, MSG_VAR_LIST, {MSG_VAR_LIST}, 0},
        {"write answer without its identifier", CLASS_ANSWER, MSG_VAR_WRITE, {MSG_VAR_WRITE, 0x0A, 0, 0}, SIZE_MAX},
    };
    // The connection stays open across the cases, so the layer's count keeps growing by one for
    // each, while the recorder is cleared every time.
    uint32_t malformed = 0;
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::Get().Clear();
        const uint32_t id = VarId(IO_DIG_OUT, 0);
        const uint8_t value = 1;
        if (c.requestType == MSG_VAR_WRITE)
            MsgSendWrite(Rec(), 1, id, &value);
        else
            MsgSendReadList(Rec(), 1, &id);
        const std::vector<uint8_t> req = m_peer->Receive();
        ASSERT_GE(req.size(), 3u);
        std::vector<uint8_t> answer{c.cls, req[1]};
        answer.insert(answer.end(), c.answer.begin(), c.answer.end());
        m_peer->Send(answer);
        ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Short) == 1 && MsgIsIdle(Rec()); }));
        EXPECT_EQ(MsgGetStatus(Rec()).malformedCount, ++malformed);
        EXPECT_EQ(MsgGetStatus(Rec()).awaitingAnswer, 0);
        const Event s = Recorder::Get().Of(Event::Short)[0];
        EXPECT_EQ(s.txSeq, req[1]);
        // The short-answer hook gets the whole message, class and sequence number included.
        EXPECT_EQ(s.values, answer);
        EXPECT_EQ(Recorder::Get().Count(Event::Error), 0u);
        EXPECT_EQ(Recorder::Get().Count(Event::Written), 0u);
        if (c.listIds == SIZE_MAX) {
            EXPECT_EQ(Recorder::Get().Count(Event::List), 0u);
        } else {
            ASSERT_EQ(Recorder::Get().Count(Event::List), 1u);
            const Event l = Recorder::Get().Of(Event::List)[0];
            ASSERT_EQ(l.ids.size(), c.listIds);
            for (uint32_t i = 0; i < l.ids.size(); ++i)
                EXPECT_EQ(l.ids[i], i);
            EXPECT_TRUE(l.values.empty());
        }
        // Long past every answer wait: nothing is sent again, and the next frame is the next request.
        AdvanceTick(700);
        MsgService(Rec());
        MsgService(Rec());
        EXPECT_EQ(Recorder::Get().Count(Event::Failure), 0u);
        MsgSendReadList(Rec(), 1, &id);
        const std::vector<uint8_t> next = m_peer->Receive();
        ASSERT_GE(next.size(), 2u);
        // A resend would carry the old number again; one number higher proves that this frame is a
        // new request.
        EXPECT_EQ(next[1], uint8_t(req[1] + 1));
        m_peer->Send(ListAnswer(next[1], 1, 1, 1));
        // After a list case the recorder already holds one list, so the count alone proves nothing
        // there. Becoming idle shows that this answer was handled, and the next case needs the
        // layer idle.
        ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::List) >= 1 && MsgIsIdle(Rec()); }));
    }
}

// A short notice has no request to complete: counted, and nothing of it passed on but a list's
// identifiers that fit.
TEST_F(MsgPeerTest, ShortNoticeIsCountedAndLeavesTheRequestWaiting)
{
    const std::vector<uint8_t> req = Request();
    ASSERT_FALSE(req.empty());
    m_peer->Send({CLASS_NOTICE, 0, MSG_BYTE});
    m_peer->Send({CLASS_NOTICE, 0, MSG_VAR_WRITE, 9, 0});
    // A complete notice serves as a marker: once its byte is recorded, the two short ones before
    // it have been dealt with. The short-answer hook stays silent, as it belongs to answers.
    m_peer->Send({CLASS_NOTICE, 0, MSG_BYTE, 0x77});
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Byte) == 1; }));
    EXPECT_EQ(MsgGetStatus(Rec()).malformedCount, 2u);
    EXPECT_EQ(Recorder::Get().Count(Event::Short), 0u);
    EXPECT_EQ(Recorder::Get().Count(Event::Written), 0u);
    EXPECT_EQ(MsgGetStatus(Rec()).requestState, kReqWaiting);
}

TEST_F(MsgPeerTest, MismatchedAnswerIsIgnoredButBringsTheLinkUp)
{
    const std::vector<uint8_t> req = Request();
    ASSERT_FALSE(req.empty());
    const uint8_t seq = req[1];
    const std::vector<std::vector<uint8_t>> ignored = {
        {CLASS_ANSWER, uint8_t(seq + 1), MSG_VAR_LIST, 1, 9, 0, 0, 0, 1}, // other number
        {CLASS_ANSWER, seq, MSG_VAR_WRITE, 9, 0, 0, 0},                    // other type
        {0x01, seq, MSG_VAR_LIST, 1, 9, 0, 0, 0, 1},                       // class not an answer
        {CLASS_REQUEST, seq, MSG_VAR_LIST, 1, 9, 0, 0, 0, 1},              // an echo of a request
    };
    for (const auto& m : ignored)
        m_peer->Send(m);
    // The link counts as up as soon as a frame arrives intact, whether or not it fits the request.
    // The later frames must not report it again.
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::LinkUp) == 1; }));
    // A marker notice shows that every frame before it has been looked at.
    m_peer->Send({CLASS_NOTICE, 0, MSG_BYTE, 0x77});
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Byte) == 1; }));
    EXPECT_EQ(Recorder::Get().Count(Event::List), 0u);
    EXPECT_EQ(Recorder::Get().Count(Event::Written), 0u);
    EXPECT_EQ(Recorder::Get().Count(Event::LinkUp), 1u);
    EXPECT_EQ(MsgGetStatus(Rec()).requestState, kReqWaiting);
}

// A request of a type without its own hook is answered through OnOtherMessage.
TEST_F(MsgPeerTest, AnswerOfAnotherTypeCompletesTheRequestThroughOtherMessage)
{
    const std::vector<uint8_t> req = Request();
    ASSERT_FALSE(req.empty());
    // As if a request of type 0x55 had been built.
    const uint8_t level = CoreLockEnter();
    Rec()->tx.bytes[2] = 0x55;
    CoreLockExit(level);
    const std::vector<uint8_t> answer{CLASS_ANSWER, req[1], 0x55, 0xAB, 0xCD};
    m_peer->Send(answer);
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Other) == 1 && MsgIsIdle(Rec()); }));
    const Event e = Recorder::Get().Of(Event::Other)[0];
    EXPECT_EQ(e.values, answer);
    EXPECT_EQ(e.txSeq, req[1]);
}

TEST_F(MsgPeerTest, ErrorAnswerReportsItsCode)
{
    const std::vector<uint8_t> req = Request();
    ASSERT_FALSE(req.empty());
    // The code travels low byte first: 0x34, 0x12 is 0x1234. Class 0x47 is handled as an error
    // answer although its low bits are not zero.
    m_peer->Send({0x47, req[1], MSG_VAR_LIST, 0x34, 0x12});
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Error) == 1 && MsgIsIdle(Rec()); }));
    EXPECT_EQ(Recorder::Get().Of(Event::Error)[0].code, 0x1234);
    EXPECT_EQ(Recorder::Get().Of(Event::Error)[0].txSeq, req[1]);
}

TEST_F(MsgPeerTest, ValueNoticePassesZeroesBeyondTheMessage)
{
    // Sent with no request open and with an arbitrary sequence number, since a notice is matched
    // against nothing. Identifier 13 is followed by four value bytes, but the hook is given 256,
    // so the remaining 252 must read as zero.
    m_peer->Send({0x21, 0x99, MSG_VAR_VALUE, 0x0D, 0, 0, 0, 0x11, 0x22, 0x33, 0x44});
    // Too short for an identifier: not passed on.
    m_peer->Send({0x20, 0x00, MSG_VAR_VALUE, 0x0D, 0});
    m_peer->Send({0x20, 0x00, MSG_BYTE, 0x42});
    ASSERT_TRUE(ServiceUntil([] { return Recorder::Get().Count(Event::Byte) == 1; }));
    ASSERT_EQ(Recorder::Get().Count(Event::Value), 1u);
    const Event v = Recorder::Get().Of(Event::Value)[0];
    EXPECT_EQ(v.id, 13u);
    ASSERT_EQ(v.values.size(), 256u);
    EXPECT_EQ(v.values[0], 0x11);
    EXPECT_EQ(v.values[3], 0x44);
    for (size_t i = 4; i < 256; ++i)
        ASSERT_EQ(v.values[i], 0) << i;
    EXPECT_EQ(Recorder::Get().Of(Event::Byte)[0].id, 0x42u);
    EXPECT_EQ(MsgGetStatus(Rec()).malformedCount, 1u);
}

TEST_F(MsgPeerTest, WriteOfMoreThan256BytesSendsThe256First)
{
    std::vector<uint8_t> value(300);
    // 7 is odd, so the products take 256 different values modulo 256 before they repeat, and a
    // shifted or swapped byte shows up in the comparison.
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = uint8_t(i * 7);
    MsgSendWrite(Rec(), 300, 0x2800A, value.data());
    const std::vector<uint8_t> m = m_peer->Receive();
    // 3 bytes of header, 4 of identifier and 256 of value make 263; the last 44 bytes of the
    // caller's 300 are left out. The identifier needs more than 16 bits, so its upper bytes are
    // checked too.
    ASSERT_EQ(m.size(), 263u);
    EXPECT_EQ(m[0], CLASS_REQUEST);
    EXPECT_EQ(m[2], MSG_VAR_WRITE);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 3, m.begin() + 7), Le32(0x2800A));
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 7, m.end()), std::vector<uint8_t>(value.begin(), value.begin() + 256));
}

TEST_F(MsgPeerTest, ListRequestOnTheWire)
{
    const std::vector<uint32_t> ids{VarId(IO_DIG_IN, 5), 0x10, VarId(CALIBRATION)};
    MsgSendReadList(Rec(), 3, ids.data());
    const std::vector<uint8_t> m = m_peer->Receive();
    // The expected frame is put together by hand: number 0 because it is the first request since
    // opening, then the count and three identifiers, low byte first, 4 + 3 * 4 = 16 bytes.
    std::vector<uint8_t> want{CLASS_REQUEST, 0, MSG_VAR_LIST, 3};
    for (uint32_t id : ids) {
        const auto b = Le32(id);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(m, want);
}

TEST(MsgOpenTest, FailsWithoutTheLowerLayers)
{
    EnsureManualCore();
    LinkObject* link = TheLink();
    // The three layer pointers are cleared in one go under the core lock, so that the core does
    // not see a half-changed link object.
    const uint8_t level = CoreLockEnter();
    link->driverLayer = nullptr;
    link->framingLayer = nullptr;
    link->crcLayer = nullptr;
    CoreLockExit(level);
    const size_t fds = OpenDescriptors();
    EXPECT_FALSE(MsgOpen());
    EXPECT_NE(std::string(MsgLastError()).find("no serial driver, framing or CRC layer"), std::string::npos);
    EXPECT_EQ(MsgGetStatus(TheMsgLayer()).open, 0);
    // Closing after a failed open has to be harmless: the number of open descriptors must be the
    // same as before the attempt.
    MsgClose();
    EXPECT_EQ(OpenDescriptors(), fds);
}

} // namespace
