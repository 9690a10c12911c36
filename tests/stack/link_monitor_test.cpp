// The link statistics and the frame tap against the virtual board with its faults, with the
// real tick and a real poll thread: the statistics count exactly what the board says it did, and
// the tapped frames are the board's log byte for byte. The tap's ring on its own: the oldest
// frames go when it is full, and the stack never waits for a listener.
#include "tests/stack/msg_support.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>

#include "board/catalogue.h"
#include "stack/stats.h"
#include "stack/tap.h"

using namespace msgtest;

namespace {

[[maybe_unused]] const ::testing::Environment* const g_core = ::testing::AddGlobalTestEnvironment(new RealCore);

struct Scenario {
    const char* name;
    BoardFaults faults;
    uint64_t requests; // the board's requests to wait for
};

void PrintTo(const Scenario& s, std::ostream* out)
{
    *out << s.name;
}

BoardFaults Faults(void (*set)(BoardFaults&))
{
    BoardFaults f;
    set(f);
    return f;
}

const Scenario kScenarios[] = {
    {"clean", {}, 60},
    {"drops", Faults([](BoardFaults& f) { f.dropEveryNth = 4; }), 40},
    {"corrupt CRCs", Faults([](BoardFaults& f) { f.corruptCrcEveryNth = 5; }), 40},
    {"error answers", Faults([](BoardFaults& f) { f.errorEveryNth = 3; }), 60},
    {"notices", Faults([](BoardFaults& f) { f.noticeIntervalMs = 7; }), 60},
    {"noise and delays", Faults([](BoardFaults& f) {
         f.noiseBytes = 5;
         f.delayMs = 20;
     }), 30},
    {"everything at once", Faults([](BoardFaults& f) {
         f.dropEveryNth = 7;
         f.corruptCrcEveryNth = 11;
         f.errorEveryNth = 5;
         f.noticeIntervalMs = 9;
         f.noiseBytes = 3;
     }), 80},
    {"give-up", Faults([](BoardFaults& f) { f.dropAllAfter = 20; }), 26},
    {"short answers", Faults([](BoardFaults& f) {
         f.shortListEveryNth = 3;
         f.cutValueEveryNth = 4;
         f.shortErrorEveryNth = 5;
     }), 60},
};

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BoardOptions o;
        o.logFrames = true;
        // The board's own account of the answers it cut short. A list answer without its last
        // value byte is whole to the message layer, which leaves the values to the list walk.
        o.log = [this](const std::string& line) {
            if (line.find(" dropped") != std::string::npos)
                return;
            const bool shortError = line.find(" short-error") != std::string::npos;
            m_shortErrors += shortError;
            m_shortAnswers += shortError || line.find(" short-list") != std::string::npos;
        };
        std::string error;
        m_board = StartBoardWith(m_dir, o, &error);
        ASSERT_TRUE(m_board) << error;
        ASSERT_TRUE(VarExchangeOpen(uint8_t(m_board->ComNumber())));
    }
    void TearDown() override
    {
        StopPolling();
        if (ExchangeOpenFlag.load())
            VarExchangeClose();
        m_board.reset();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }

    void StartPolling()
    {
        PollStopClear();
        m_poll = std::thread(PollThreadMain);
    }
    void StopPolling()
    {
        if (!m_poll.joinable())
            return;
        PollStopSet();
        m_poll.join();
    }

    // With no poll thread left, the test thread serves the message layer until the request out
    // has ended and every frame the board put on the line has reached the layer.
    ::testing::AssertionResult Drain()
    {
        m_board->SetFaults(BoardFaults{});
        const bool quiet = ServiceUntil(
            [&] {
                const BoardStats b = m_board->Stats();
                const LinkStats s = LinkStatsRead();
                const uint64_t taken = s.answers + s.errorAnswers + s.notices + s.crcErrors + s.malformed + s.ignored;
                return MsgIsIdle(TheMsgLayer()) && b.framesWaiting == 0 &&
                       b.requestsReceived == b.answersSent + b.answersDropped && taken == b.answersSent + b.noticesSent;
            },
            10000ms);
        return quiet ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the line did not go quiet";
    }

    PortDir m_dir;
    std::unique_ptr<VirtualBoard> m_board;
    std::thread m_poll;
    testsupport::LeakCheck m_leaks;
    std::atomic<uint64_t> m_shortAnswers{0};
    std::atomic<uint64_t> m_shortErrors{0};
};

class LinkMonitorTest : public BoardTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(LinkMonitorTest, StatisticsAndTapAgreeWithWhatTheBoardDid)
{
    const Scenario& sc = GetParam();
    TapListener tap;
    ASSERT_TRUE(tap.Attached());
    const LinkStats fresh = LinkStatsRead();
    EXPECT_TRUE(fresh.open);
    EXPECT_EQ(fresh.requests, 0u);
    EXPECT_EQ(fresh.bytesOut, 0u);
    m_board->SetFaults(sc.faults);
    StartPolling();
    ASSERT_TRUE(m_board->WaitFor([&](const BoardStats& b) { return b.requestsReceived >= sc.requests; }, 20s));
    StopPolling();
    ASSERT_TRUE(Drain());

    const BoardStats b = m_board->Stats();
    const LinkStats s = LinkStatsRead();
    EXPECT_EQ(s.connection, fresh.connection);
    // Every transmission reached the board with a good CRC (a pseudo-terminal loses nothing).
    EXPECT_EQ(s.requests + s.resends, b.requestsReceived);
    EXPECT_EQ(s.bytesOut, b.bytesReceived);
    EXPECT_EQ(s.bytesIn, b.bytesSent);
    EXPECT_EQ(s.crcErrors, b.crcsCorrupted);
    EXPECT_EQ(s.notices, b.noticesSent);
    // An answer cut short completes its request and counts as malformed alone.
    EXPECT_EQ(s.malformed, m_shortAnswers.load());
    EXPECT_EQ(s.ignored, 0u);
    // An answer or error answer spoilt on the line counts as a CRC error only.
    uint64_t spoiltErrors = 0;
    const std::vector<BoardLoggedFrame> log = m_board->Frames();
    for (const BoardLoggedFrame& f : log)
        spoiltErrors += f.sent && f.crcCorrupted && (f.message[0] & 0xF0) == 0x40;
    EXPECT_EQ(s.errorAnswers, b.errorAnswers - spoiltErrors - m_shortErrors.load());
    EXPECT_EQ(s.answers + s.errorAnswers + s.crcErrors + s.malformed, b.answersSent);
    // A request waits out its time once for each answer that did not come or came spoilt; the
    // last one given up waits five times and gives up.
    EXPECT_EQ(s.giveUps, sc.faults.dropAllAfter >= 0 ? 1u : 0u);
    EXPECT_EQ(s.resends, b.answersDropped + b.crcsCorrupted - s.giveUps);
    EXPECT_EQ(s.roundTrips, std::min<uint64_t>(s.answers + s.errorAnswers, kRoundTripWindow));
    EXPECT_GT(s.micros, 0u);

    // The tap: what the tool sent is what the board took, what the board sent whole is what
    // the tool took, in order and byte for byte.
    std::vector<TapFrame> frames;
    tap.Take(frames);
    EXPECT_EQ(tap.Lost(), 0u);
    std::vector<std::vector<uint8_t>> boardIn, boardOut, tapOut, tapIn;
    std::vector<bool> boardSpoilt, tapSpoilt;
    for (const BoardLoggedFrame& f : log) {
        (f.sent ? boardOut : boardIn).push_back(f.message);
        if (f.sent)
            boardSpoilt.push_back(f.crcCorrupted);
    }
    uint64_t last = 0;
    for (const TapFrame& f : frames) {
        EXPECT_GT(f.number, last);
        last = f.number;
        EXPECT_EQ(f.connection, s.connection);
        const size_t length = f.crcGood ? f.length : f.length - 2u;
        std::vector<uint8_t> message(f.bytes, f.bytes + length);
        if (f.direction == TapDirection::kSent) {
            tapOut.push_back(message);
        } else {
            tapIn.push_back(message);
            tapSpoilt.push_back(!f.crcGood);
        }
    }
    EXPECT_EQ(tapOut, boardIn);
    EXPECT_EQ(tapIn, boardOut);
    EXPECT_EQ(tapSpoilt, boardSpoilt);

    VarExchangeClose();
    const LinkStats closed = LinkStatsRead();
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.requests, s.requests);
    EXPECT_EQ(LinkStatsRead().micros, closed.micros); // the time stands still once closed
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkMonitorTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

using LinkStatsTest = BoardTest;

TEST_F(LinkStatsTest, RoundTripsCountFromTheRequestToItsAnswersLastByte)
{
    BoardFaults f;
    f.delayMs = 25;
    m_board->SetFaults(f);
    StartPolling();
    ASSERT_TRUE(m_board->WaitFor([](const BoardStats& b) { return b.answersSent >= 20; }, 20s));
    StopPolling();
    ASSERT_TRUE(Drain());
    const LinkStats s = LinkStatsRead();
    EXPECT_EQ(s.resends, 0u);
    EXPECT_EQ(s.roundTrips, s.answers);
    EXPECT_GE(s.roundTripMedianUs, 25000u);
    EXPECT_GE(s.roundTripP99Us, s.roundTripMedianUs);
    // Well within the answer time-out, which none of them reached.
    EXPECT_LT(s.roundTripP99Us, 100000u);
}

TEST_F(LinkStatsTest, ANewConnectionCountsFromZero)
{
    StartPolling();
    ASSERT_TRUE(m_board->WaitFor([](const BoardStats& b) { return b.answersSent >= 5; }));
    StopPolling();
    VarExchangeClose();
    const LinkStats before = LinkStatsRead();
    EXPECT_GE(before.requests, 5u);
    ASSERT_TRUE(VarExchangeOpen(uint8_t(m_board->ComNumber())));
    const LinkStats after = LinkStatsRead();
    EXPECT_EQ(after.connection, before.connection + 1);
    EXPECT_TRUE(after.open);
    EXPECT_EQ(after.requests, 0u);
    EXPECT_EQ(after.answers, 0u);
    EXPECT_EQ(after.bytesIn, 0u);
    EXPECT_EQ(after.roundTrips, 0u);
}

// Frames the board never sends, from a hand-driven peer: each is counted where it belongs.
TEST(LinkStatsPeer, MalformedIgnoredAndSpoiltFramesAreCountedApart)
{
    PortDir dir;
    testsupport::LeakCheck leaks;
    {
        LinePeer peer(dir);
        ASSERT_TRUE(VarExchangeOpen(peer.Number()));
        TapListener tap;
        const uint32_t id = VarId(IO_DIG_IN, 1);
        ASSERT_TRUE(MsgIsIdle(TheMsgLayer()));
        MsgSendReadList(TheMsgLayer(), 1, &id);
        const std::vector<uint8_t> request = peer.Receive();
        ASSERT_EQ(request.size(), 8u);
        const uint8_t seq = request[1];
        std::vector<uint8_t> answer = {0x00, seq, 0xEB, 0x01};
        testsupport::PutId(answer, id);
        answer.push_back(0x5A);
        std::vector<uint8_t> wrongSeq = answer;
        wrongSeq[1] = uint8_t(seq + 1);
        const std::vector<uint8_t> cutShort = {0x20, 0x00, 0xE3, 0x0A}; // a write notice without its identifier
        peer.Send({0x00, seq});                      // malformed: no type
        peer.Send(wrongSeq);                         // ignored: answers another request
        peer.Send(cutShort);                         // malformed
        peer.Send({0x20, 0x00, 0xE6, 0x07});         // a notice
        peer.Send(answer, false);                    // a wrong CRC
        peer.SendRaw({0x10, 0x01, 0x33, 0x10, 0x03}); // too short to carry a CRC
        peer.Send(answer);                           // the answer
        ASSERT_TRUE(ServiceUntil([] { return LinkStatsRead().answers == 1; }));
        const LinkStats s = LinkStatsRead();
        EXPECT_EQ(s.requests, 1u);
        EXPECT_EQ(s.malformed, 2u);
        EXPECT_EQ(s.ignored, 1u);
        EXPECT_EQ(s.notices, 1u);
        EXPECT_EQ(s.crcErrors, 2u);
        EXPECT_EQ(s.errorAnswers, 0u);
        EXPECT_EQ(s.roundTrips, 1u);
        std::vector<TapFrame> frames;
        tap.Take(frames);
        ASSERT_EQ(frames.size(), 8u);
        EXPECT_EQ(frames[0].direction, TapDirection::kSent);
        EXPECT_EQ(std::vector<uint8_t>(frames[0].bytes, frames[0].bytes + frames[0].length), request);
        EXPECT_FALSE(frames[5].crcGood);
        EXPECT_EQ(frames[5].length, answer.size() + 2);
        EXPECT_FALSE(frames[6].crcGood);
        EXPECT_EQ(frames[6].length, 1u);
        EXPECT_EQ(std::vector<uint8_t>(frames[7].bytes, frames[7].bytes + frames[7].length), answer);
        VarExchangeClose();
    }
    EXPECT_TRUE(leaks.NothingLeft());
}

// A frame whose bytes all tell its number, so a copy torn by an overwrite would show.
void PushNumbered(uint32_t n)
{
    uint8_t bytes[40];
    std::memset(bytes, int(n & 0xFF), sizeof bytes);
    std::memcpy(bytes, &n, sizeof n);
    CoreSection s;
    TapSent(bytes, uint16_t(8 + n % 33));
}

bool Whole(const TapFrame& f, uint32_t* n)
{
    std::memcpy(n, f.bytes, sizeof *n);
    if (f.length != 8 + *n % 33)
        return false;
    for (size_t i = sizeof *n; i < f.length; ++i)
        if (f.bytes[i] != (*n & 0xFF))
            return false;
    return true;
}

TEST(FrameTap, NothingIsKeptWhileNoOneListens)
{
    EXPECT_FALSE(TapListening());
    PushNumbered(1);
    {
        TapListener first;
        EXPECT_TRUE(TapListening());
        PushNumbered(2);
        TapListener second; // sees only what comes after it
        PushNumbered(3);
        std::vector<TapFrame> a, b;
        EXPECT_EQ(first.Take(a), 2u);
        EXPECT_EQ(second.Take(b), 1u);
        uint32_t n = 0;
        EXPECT_TRUE(Whole(b[0], &n));
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(first.Take(a), 0u);
    }
    EXPECT_FALSE(TapListening());
}

TEST(FrameTap, AFullRingDropsTheOldestAndCountsThem)
{
    TapListener tap;
    const uint32_t pushed = uint32_t(kTapCapacity) * 2 + 123;
    for (uint32_t n = 0; n < pushed; ++n)
        PushNumbered(n);
    std::vector<TapFrame> frames;
    EXPECT_EQ(tap.Take(frames, 10), 10u);
    EXPECT_EQ(tap.Lost(), pushed - kTapCapacity);
    EXPECT_EQ(tap.Take(frames), kTapCapacity - 10);
    ASSERT_EQ(frames.size(), kTapCapacity);
    for (size_t i = 0; i < frames.size(); ++i) {
        uint32_t n = 0;
        ASSERT_TRUE(Whole(frames[i], &n));
        EXPECT_EQ(n, pushed - kTapCapacity + i);
    }
}

// A listener that stops reading halfway: the stack's pushes all go through meanwhile, and what
// the listener takes afterwards is whole and in order, the rest counted as lost.
TEST(FrameTap, TheStackNeverWaitsForAListener)
{
    TapListener tap;
    const uint32_t pushed = 100000;
    std::mutex m;
    std::condition_variable cv;
    bool producerDone = false;
    std::atomic<uint32_t> progress{0};
    std::thread stack([&] {
        for (uint32_t n = 0; n < pushed; ++n) {
            PushNumbered(n);
            progress.store(n + 1, std::memory_order_relaxed);
        }
        std::lock_guard<std::mutex> hold(m);
        producerDone = true;
        cv.notify_all();
    });
    std::vector<TapFrame> frames;
    uint64_t taken = 0;
    uint32_t previous = 0;
    bool first = true;
    bool stopped = false;
    for (;;) {
        frames.clear();
        tap.Take(frames, 64);
        for (const TapFrame& f : frames) {
            uint32_t n = 0;
            ASSERT_TRUE(Whole(f, &n)) << "a torn frame at " << f.number;
            EXPECT_TRUE(first || n > previous);
            previous = n;
            first = false;
            ++taken;
        }
        if (!stopped && progress.load(std::memory_order_relaxed) > pushed / 2) {
            // Stops reading until the stack has pushed every frame.
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return producerDone; }));
            stopped = true;
            continue;
        }
        if (stopped && frames.empty())
            break;
    }
    stack.join();
    EXPECT_EQ(taken + tap.Lost(), pushed);
}

} // namespace
