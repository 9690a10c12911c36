/*
 * Runs the simulated board with faults switched on and checks what reaches the other end of the
 * line. Each test starts a board with chosen BoardFaults, sends requests through m_line and
 * compares the frames with the board's own statistics. Requests whose answer is due go through
 * Ask; where an answer is meant to vanish, the test sends the frame and waits on the counters
 * instead. The counts behind the every-Nth faults start with the board or with SetFaults, so the
 * order of requests decides which answers are hit.
 */
#include <mutex>
#include <string>

#include "board/catalogue.h"
#include "tests/sim/board_fixture.h"

namespace {

using namespace std::chrono_literals;

class BoardFaultsTest : public BoardOnPty {
protected:
    void StartWith(const BoardFaults& faults)
    {
        BoardOptions options;
        options.faults = faults;
        Start(options);
    }

    // Sends list reads numbered 1 to count in one write; waits until the board has dealt with all.
    void SendNumbered(uint8_t count)
    {
        Bytes wire;
        for (uint8_t seq = 1; seq <= count; ++seq) {
            const Bytes f = WireFrame(ListRequest(seq, {VarId(IO_DIG_IN, 0)}));
            wire.insert(wire.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(m_line->Send(wire));
        // Dropped answers count too, otherwise the wait would never end under a drop fault. The
        // counters run from the board's start, so this fits one call per started board.
        ASSERT_TRUE(m_board->WaitFor(
            [&](const BoardStats& s) { return s.answersSent + s.answersDropped == count; }));
    }

    // Every frame the board has sent so far.
    std::vector<ReceivedFrame> Drain()
    {
        std::vector<ReceivedFrame> frames;
        size_t bytes = 0;
        // Noise is part of the byte total, which is why the loop adds noiseBefore to each frame's
        // size. A missing frame ends the loop early and shows up as a shortfall in the check after
        // it.
        const uint64_t sent = m_board->Stats().bytesSent;
        while (bytes < sent) {
            auto frame = m_line->ReadFrame();
            if (!frame)
                break;
            bytes += frame->noiseBefore + frame->wire.size();
            frames.push_back(*frame);
        }
        EXPECT_EQ(bytes, sent);
        return frames;
    }

    static std::vector<uint8_t> Sequences(const std::vector<ReceivedFrame>& frames)
    {
        std::vector<uint8_t> seqs;
        // The sequence number is the second message byte; 0xFF marks a message too short to have
        // one.
        for (const ReceivedFrame& f : frames)
            seqs.push_back(f.message.size() > 1 ? f.message[1] : 0xFF);
        return seqs;
    }
};

TEST_F(BoardFaultsTest, DropsEveryNthAnswer)
{
    StartWith({.dropEveryNth = 3});
    SendNumbered(7);
    // Of seven answers the third and sixth are dropped, leaving five.
    EXPECT_EQ(Sequences(Drain()), (std::vector<uint8_t>{1, 2, 4, 5, 7}));
    EXPECT_EQ(m_board->Stats().answersDropped, 2u);
    EXPECT_EQ(m_board->Stats().answersSent, 5u);
}

TEST_F(BoardFaultsTest, DropsAllAnswersAfterN)
{
    StartWith({.dropAllAfter = 2});
    SendNumbered(5);
    EXPECT_EQ(Sequences(Drain()), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(m_board->Stats().answersDropped, 3u);
}

TEST_F(BoardFaultsTest, CorruptsTheCrcOfEveryNthAnswer)
{
    StartWith({.corruptCrcEveryNth = 2});
    SendNumbered(4);
    const std::vector<ReceivedFrame> frames = Drain();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Index 0 is the first answer, so the spoilt second and fourth sit at the odd indexes 1
        // and 3. Their messages must still be intact, as the fault touches the CRC alone.
        EXPECT_EQ(frames[i].crcGood, i % 2 == 0) << i;
        EXPECT_EQ(frames[i].message, ListAnswer(static_cast<uint8_t>(i + 1), {VarId(IO_DIG_IN, 0)}));
    }
    EXPECT_EQ(m_board->Stats().crcsCorrupted, 2u);
}

TEST_F(BoardFaultsTest, AnswersEveryNthRequestWithAnErrorAndIgnoresIt)
{
    StartWith({.errorEveryNth = 2, .errorCode = 0x1234});
    for (uint8_t seq = 1; seq <= 4; ++seq) {
        const Bytes answer = Ask(WriteRequest(seq, VarId(IO_DIG_OUT, 0), {seq}));
        if (seq % 2 == 0)
            EXPECT_EQ(answer, ErrorAnswer(seq, 0xE3, 0x1234));
        else
            EXPECT_EQ(answer, WriteAnswer(seq, VarId(IO_DIG_OUT, 0)));
    }
    const BoardStats stats = m_board->Stats();
    EXPECT_EQ(stats.errorAnswers, 2u);
    ASSERT_EQ(stats.writes.size(), 2u);
    // Each request writes its own sequence number. A final value of 3 shows that request 4,
    // answered with an error, was not carried out.
    EXPECT_EQ(m_board->GetValue(VarId(IO_DIG_OUT, 0)), 3u);
}

TEST_F(BoardFaultsTest, DelaysAnswers)
{
    StartWith({.delayMs = 150});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(ListRequest(9, {RTC_TIME})).size(), 12u);
    // Just a lower bound, because scheduling can add to the delay but never shorten it.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
}

TEST_F(BoardFaultsTest, SendsNoiseBetweenFrames)
{
    StartWith({.noiseBytes = 7});
    SendNumbered(2);
    const std::vector<ReceivedFrame> frames = Drain();
    ASSERT_EQ(frames.size(), 2u);
    for (const ReceivedFrame& f : frames) {
        EXPECT_EQ(f.noiseBefore, 7u);
        EXPECT_TRUE(f.crcGood);
    }
}

TEST_F(BoardFaultsTest, SendsValueAndByteNotices)
{
    StartWith({.noticeIntervalMs = 5});
    bool value = false, byte = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The two kinds of notice may come in either order, so frames are read until both were seen;
    // the deadline ends the test if one never appears.
    while (!(value && byte) && std::chrono::steady_clock::now() < deadline) {
        const auto frame = m_line->ReadFrame(1s);
        if (!frame)
            continue;
        ASSERT_TRUE(frame->crcGood);
        ASSERT_GE(frame->message.size(), 4u);
        EXPECT_EQ(frame->message[0], 0x20);
        if (frame->message[2] == 0xE2) {
            ASSERT_EQ(frame->message.size(), 9u); // an analog input: identifier and two value bytes
            // The identifier is sent low byte first. The top byte is widened before the shift so
            // that it cannot run into the sign bit of an int.
            const uint32_t id = frame->message[3] | frame->message[4] << 8 | frame->message[5] << 16 |
                                static_cast<uint32_t>(frame->message[6]) << 24;
            EXPECT_EQ(VarNumber(id), IO_ANALOG_IN);
            EXPECT_GE(VarIndex(id), 8);
            value = true;
        } else {
            EXPECT_EQ(frame->message[2], 0xE6);
            EXPECT_EQ(frame->message.size(), 4u);
            byte = true;
        }
    }
    EXPECT_TRUE(value);
    EXPECT_TRUE(byte);
}

TEST_F(BoardFaultsTest, PacesBothDirectionsAtTheLineRate)
{
    StartWith({.pace = true});
    std::vector<uint32_t> ids;
    // At four bytes per identifier, twenty of them make a request of more than 80 bytes, enough
    // for its line time to be measurable.
    for (uint32_t c = 0; c < 20; ++c)
        ids.push_back(VarId(IO_ANALOG_IN, c));
    const Bytes request = WireFrame(ListRequest(0x10, ids));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_line->Send(request));
    const auto frame = m_line->ReadFrame();
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(frame);
    const size_t bytes = request.size() + frame->wire.size();
    // The bound covers request and answer together, so pacing has to apply to both. Multiplying
    // before dividing keeps the fraction of a second.
    EXPECT_GE(took, std::chrono::microseconds(bytes * 1'000'000 / kBoardLineBytesPerSecond))
        << bytes << " bytes";
}

TEST_F(BoardFaultsTest, SendsShortAnswersOfEachKind)
{
    const std::vector<uint32_t> ids{VarId(IO_DIG_IN, 0), VarId(RTC_TIME), VarId(IO_ANALOG_IN, 2)};
    struct Case {
        const char* what;
        BoardFaults faults;
    };
    const Case cases[] = {
        {"short error", {.errorCode = 0x1234, .shortErrorEveryNth = 2}},
        {"short list", {.shortListEveryNth = 2}},
        {"cut value", {.cutValueEveryNth = 2}},
        {"unknown identifier", {.unknownIdEveryNth = 2}},
        {"short write answer", {.shortWriteEveryNth = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case starts the fault counts afresh, so the second list request
        // really is the second one counted.
        m_board.reset();
        m_line.reset();
        StartWith(c.faults);
        // The first answer is whole; the second has the fault.
        EXPECT_EQ(Ask(ListRequest(1, ids)), ListAnswer(1, ids));
        const Bytes whole = ListAnswer(2, ids);
        const Bytes got = Ask(ListRequest(2, ids));
        if (c.faults.shortWriteEveryNth) {
            EXPECT_EQ(got, whole);
        } else if (c.faults.shortErrorEveryNth) {
            // Of the error code 0x1234 just the low byte 0x34 arrives; 0x12 is cut off.
            EXPECT_EQ(got, (Bytes{0x40, 2, 0xEB, 0x34}));
            EXPECT_EQ(m_board->Stats().errorAnswers, 1u);
        } else if (c.faults.shortListEveryNth) {
            // The first 12 bytes come back, 4 + 4 * 2, with the header unchanged, so the answer is
            // shorter than its header implies.
            EXPECT_EQ(got, Bytes(whole.begin(), whole.begin() + 4 + 4 * 2));
        } else if (c.faults.cutValueEveryNth) {
            EXPECT_EQ(got, Bytes(whole.begin(), whole.end() - 1));
        } else {
            // The fourth header byte becomes 4, the three identifiers asked for plus the unknown
            // one, which is placed ahead of them.
            Bytes want = {0x00, 2, 0xEB, 4};
            PutId(want, VarId(kBoardUnknownVar));
            want.insert(want.end(), whole.begin() + 4, whole.end());
            EXPECT_EQ(got, want);
        }
        // A write answer is spoilt only by the write fault (the error fault counts requests).
        const Bytes write = Ask(WriteRequest(3, VarId(IO_DIG_OUT, 0), {1}));
        const Bytes confirmed = WriteAnswer(3, VarId(IO_DIG_OUT, 0));
        EXPECT_EQ(write, c.faults.shortWriteEveryNth ? Bytes(confirmed.begin(), confirmed.begin() + 4) : confirmed);
    }
}

TEST_F(BoardFaultsTest, LogsEveryFrameAndWhatItDid)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    BoardOptions options;
    // The two faults count differently. Dropping counts answers of every kind, so it hits 2 and 4.
    // Cutting counts list answers, including the dropped one: 1, 2 and 4, so request 4 is the
    // third and suffers both faults.
    options.faults = {.dropEveryNth = 2, .cutValueEveryNth = 3};
    options.log = [&](const std::string& line) {
        std::lock_guard hold(mutex);
        lines.push_back(line);
    };
    Start(options);
    EXPECT_FALSE(Ask(ListRequest(1, {RTC_TIME})).empty());
    ASSERT_TRUE(m_line->SendFrame(ListRequest(2, {RTC_TIME})));
    EXPECT_EQ(Ask(WriteRequest(3, VarId(IO_DIG_IN, 0), {1}))[0], 0x40);
    ASSERT_TRUE(m_line->SendFrame(ListRequest(4, {RTC_TIME})));
    ASSERT_TRUE(m_line->Send(WireFrame({0x80, 5, 0xEB}, false)));
    ASSERT_TRUE(m_line->SendFrame({0x80, 6}));
    // The five requests are 1 to 4 and 6: the two-byte message is ignored yet still counted, while
    // the bad-CRC frame has its own counter. The wait comes before the lock, since holding the
    // mutex here would block the log callback.
    ASSERT_TRUE(m_board->WaitFor([](const BoardStats& s) { return s.requestsReceived == 5 && s.framesBadCrc == 1; }));
    // The bad-CRC length includes the CRC, 3 + 2 = 5, while the other lengths are of the message
    // alone.
    const std::vector<std::string> want = {
        "seq=1 type=0xEB len=8 answer",
        "seq=2 type=0xEB len=8 answer dropped",
        "seq=3 type=0xE3 len=8 error=0x0003",
        "seq=4 type=0xEB len=8 answer cut-value dropped",
        "bad-crc len=5",
        "seq=6 len=2 ignored",
    };
    std::lock_guard hold(mutex);
    ASSERT_EQ(lines.size(), want.size());
    int64_t last = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_EQ(lines[i].rfind("t=", 0), 0u);
        const size_t space = lines[i].find(' ');
        // A line looks like "t=12 seq=1 ...". The digits between "t=" and the first space are the
        // time, which may repeat but must not go back.
        const int64_t t = std::stoll(lines[i].substr(2, space - 2));
        EXPECT_GE(t, last);
        last = t;
        EXPECT_EQ(lines[i].substr(space + 1), want[i]);
    }
}

TEST_F(BoardFaultsTest, FaultsChangeAtRunTimeAndCountFromThere)
{
    // Zero means that no answer gets through, not that the fault is off.
    StartWith({.dropAllAfter = 0});
    ASSERT_TRUE(m_line->SendFrame(ListRequest(1, {RTC_TIME})));
    ASSERT_TRUE(m_board->WaitFor([](const BoardStats& s) { return s.answersDropped == 1; }));
    // Counting restarts here: request 2 is the first answer, 3 the second and dropped, 4 the
    // third. Had request 1 still counted, request 2 would be lost. The statistics carry on, so the
    // next drop brings answersDropped to 2.
    m_board->SetFaults({.dropEveryNth = 2});
    EXPECT_EQ(Ask(ListRequest(2, {RTC_TIME}))[1], 2);
    ASSERT_TRUE(m_line->SendFrame(ListRequest(3, {RTC_TIME})));
    ASSERT_TRUE(m_board->WaitFor([](const BoardStats& s) { return s.answersDropped == 2; }));
    EXPECT_EQ(Ask(ListRequest(4, {RTC_TIME}))[1], 4);
}

} // namespace
