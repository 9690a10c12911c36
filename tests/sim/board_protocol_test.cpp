/*
 * Sends requests to a running board over a pty and compares its answers byte for byte. A request
 * is class 0x80, a sequence number and a type, followed by a count and ids for a list read (0xEB)
 * or by an id and value bytes for a write (0xE3). Most tests use one call that sends a request and
 * waits for its answer; those about framing, splitting or order handle the line themselves. The
 * board's counters then show what it took in, refused or passed over.
 */
#include "board/catalogue.h"
#include "sim/board_model.h"
#include "tests/sim/board_fixture.h"

namespace {

using namespace std::chrono_literals;

// The test and the board share one clock, so a self-test ends when the test moves the time on, not
// after a real wait.
class BoardProtocol : public BoardOnPty {
protected:
    void SetUp() override
    {
        m_clock = std::make_shared<ManualBoardClock>();
        BoardOptions options;
        options.clock = m_clock;
        // Four different bytes, so a wrong byte order in an answer would show.
        options.rtcStart = 0x12345678;
        options.calibration = 9u << 21;
        options.selfTestTime = 1s;
        options.capabilities.canCount = 1;
        Start(options);
    }
    std::shared_ptr<ManualBoardClock> m_clock;
};

TEST_F(BoardProtocol, AnswersTheWorkedListRead)
{
    ASSERT_TRUE(m_board->Set(VarId(IO_DIG_OUT, 0), 0xA5));
    // The frame is written out in full, with the doubled 0x10 of the sequence number and the CRC
    // bytes 0x78 0xEA, so the board is held to fixed numbers and not to the helper that builds the
    // other frames.
    ASSERT_TRUE(m_line->Send({0x10, 0x01, 0x80, 0x10, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00, 0x78, 0xEA, 0x10, 0x03}));
    const Bytes expected = WireFrame({0x00, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00, 0xA5});
    EXPECT_EQ(m_line->Read(expected.size()), expected);
}

TEST_F(BoardProtocol, AnswersTheSteadyListOfFortyOne)
{
    std::vector<uint32_t> ids;
    for (uint32_t p = 0; p < 6; ++p)
        ids.push_back(VarId(IO_DIG_IN, p));
    for (uint32_t c = 0; c < 24; ++c)
        ids.push_back(VarId(IO_ANALOG_IN, c));
    for (uint32_t p = 0; p < 6; ++p)
        ids.push_back(VarId(IO_DIG_OUT, p));
    for (uint32_t v : {RTC_TIME, CALIBRATION, COMM_TEST_STATE, XBUS_TEST, TWI_TEST_STATE})
        ids.push_back(v);
    ASSERT_EQ(ids.size(), 41u);
    for (uint32_t p = 0; p < 6; ++p)
        ASSERT_TRUE(m_board->Set(VarId(IO_DIG_OUT, p), 0x21 * p + 1));
    for (uint32_t c = 0; c < 8; ++c)
        ASSERT_TRUE(m_board->Set(VarId(IO_ANALOG_OUT, c), 0x1111 * c + 0x10));

    // An answer carries the ids first, in the order asked, and then the values in that same order.
    Bytes expected = {0x00, 0x07, 0xEB, 41};
    for (uint32_t id : ids)
        PutId(expected, id);
    for (uint32_t p = 0; p < 6; ++p)
        expected.push_back(static_cast<uint8_t>(0x21 * p + 1));
    for (uint32_t c = 0; c < 8; ++c) {
        expected.push_back(static_cast<uint8_t>(0x1111 * c + 0x10));
        expected.push_back(static_cast<uint8_t>((0x1111 * c + 0x10) >> 8));
    }
    // Channels 8 to 23 move by themselves, so their values are taken from the board. The clock
    // stands still, so they are the same when the request arrives.
    for (uint32_t c = 8; c < 24; ++c) {
        const Bytes wave = m_board->Get(VarId(IO_ANALOG_IN, c));
        ASSERT_EQ(wave.size(), 2u);
        expected.insert(expected.end(), wave.begin(), wave.end());
    }
    for (uint32_t p = 0; p < 6; ++p)
        expected.push_back(static_cast<uint8_t>(0x21 * p + 1));
    // RTC_TIME 0x12345678 and calibration 9 << 21 = 0x01200000, both low byte first, then one byte
    // each for the communication test state 0, XBUS_TEST 1 and the TWI test state 0.
    for (uint8_t b : {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x20, 0x01, 0x00, 0x01, 0x00})
        expected.push_back(b);
    // Header 4, ids 4 * 41 = 164, and values 6 + 48 + 6 + 11 = 71, which makes 239 bytes.
    ASSERT_EQ(expected.size(), 4u + 4 * 41 + 71);
    EXPECT_EQ(Ask(ListRequest(0x07, ids)), expected);
}

TEST_F(BoardProtocol, UnknownNumbersHaveNoValueBytes)
{
    // Numbers 30 and 0xFFF are unknown: their ids come back and count towards the 6, but add
    // nothing to the values. A reader has to know the size of each variable to find the next
    // value.
    const std::vector<uint32_t> ids = {30, VarId(IO_DIG_IN, 1), 0xFFF, 0, 1, 8};
    Bytes expected = {0x00, 0x21, 0xEB, 6};
    for (uint32_t id : ids)
        PutId(expected, id);
    for (uint8_t b : {0x00, 0, 0, 0, 0, 0, 0, 0})
        expected.push_back(b); // one for IO_DIG_IN, four for number 0, two for 1, one for 8
    EXPECT_EQ(Ask(ListRequest(0x21, ids)), expected);
}

struct WriteCase {
    uint32_t id;
    Bytes value;
    // The id to read afterwards; for outputs it is the input wired to them, so the write is seen
    // to take effect.
    uint32_t readBack;
};

TEST_F(BoardProtocol, ConfirmsEveryWritableVariable)
{
    const WriteCase cases[] = {
        {VarId(IO_DIG_OUT, 3), {0x81}, VarId(IO_DIG_IN, 3)},
        {VarId(IO_ANALOG_OUT, 2), {0xFF, 0xFF}, VarId(IO_ANALOG_IN, 2)},
        {RTC_TIME, {0x10, 0x20, 0x30, 0x40}, RTC_TIME},
        {COMM_TEST_SELECT, {0x03}, COMM_TEST_SELECT},
        {XBUS_TEST, {0x02}, XBUS_TEST},
        {TWI_TEST_SELECT, {0x01}, TWI_TEST_SELECT},
    };
    // Each case uses two numbers, one for the write and one for the read, so the third request
    // carries 0x00.
    uint8_t seq = 0xFE; // crosses the wrap of the sequence number
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(VarName(VarNumber(c.id)));
        EXPECT_EQ(Ask(WriteRequest(seq, c.id, c.value)), WriteAnswer(seq, c.id));
        ++seq;
        Bytes expected = {0x00, seq, 0xEB, 1};
        PutId(expected, c.readBack);
        expected.insert(expected.end(), c.value.begin(), c.value.end());
        EXPECT_EQ(Ask(ListRequest(seq, {c.readBack})), expected);
        ++seq;
    }
    const BoardStats stats = m_board->Stats();
    // The board records accepted writes in the order they came, with id and raw bytes.
    ASSERT_EQ(stats.writes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(stats.writes[i].id, cases[i].id);
        EXPECT_EQ(stats.writes[i].value, cases[i].value);
    }
    EXPECT_EQ(stats.sequences.front(), 0xFE);
    EXPECT_EQ(stats.sequences[2], 0x00);
}

struct ErrorCase {
    const char* name;
    Bytes request;
    Bytes answer;
};

TEST_F(BoardProtocol, RefusesBadRequestsWithErrorAnswers)
{
    Bytes huge = WriteRequest(0x3A, VarId(IO_DIG_OUT, 0), Bytes(257, 0x01));
    // The first five are well-formed writes refused for their id, size or value. The others fail
    // on the message itself: its length, its count, its type or a class other than 0x80. Each
    // error answer repeats the sequence number and type of its request.
    const ErrorCase cases[] = {
        {"read-only", WriteRequest(0x30, VarId(IO_DIG_IN, 0), {0x01}), ErrorAnswer(0x30, 0xE3, kBoardErrNotWritable)},
        {"unknown number", WriteRequest(0x31, 30, {0x01}), ErrorAnswer(0x31, 0xE3, kBoardErrNotWritable)},
        {"wrong size", WriteRequest(0x32, VarId(IO_ANALOG_OUT, 0), {0x01}), ErrorAnswer(0x32, 0xE3, kBoardErrWrongSize)},
        {"xbus 0", WriteRequest(0x33, XBUS_TEST, {0x00}), ErrorAnswer(0x33, 0xE3, kBoardErrBadValue)},
        {"xbus 4", WriteRequest(0x34, XBUS_TEST, {0x04}), ErrorAnswer(0x34, 0xE3, kBoardErrBadValue)},
        {"write without value", {0x80, 0x35, 0xE3, 0x0A, 0, 0, 0}, ErrorAnswer(0x35, 0xE3, kBoardErrMalformed)},
        {"count above length", {0x80, 0x36, 0xEB, 0x02, 0x09, 0, 0, 0}, ErrorAnswer(0x36, 0xEB, kBoardErrMalformed)},
        {"count below length", {0x80, 0x37, 0xEB, 0x00, 0x09, 0, 0, 0}, ErrorAnswer(0x37, 0xEB, kBoardErrMalformed)},
        {"list without count", {0x80, 0x38, 0xEB}, ErrorAnswer(0x38, 0xEB, kBoardErrMalformed)},
        {"unknown type", {0x80, 0x39, 0x55, 0x00}, ErrorAnswer(0x39, 0x55, kBoardErrUnknownType)},
        {"oversize value", huge, ErrorAnswer(0x3A, 0xE3, kBoardErrMalformed)},
        {"answer class", {0x00, 0x3B, 0xEB, 0x01, 0x09, 0, 0, 0}, ErrorAnswer(0x3B, 0xEB, kBoardErrMalformed)},
        {"notice class", {0x20, 0x3C, 0xE2, 0x09, 0, 0, 0, 1}, ErrorAnswer(0x3C, 0xE2, kBoardErrMalformed)},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(Ask(c.request), c.answer) << c.name;
    const BoardStats stats = m_board->Stats();
    EXPECT_TRUE(stats.writes.empty());
    EXPECT_EQ(stats.errorAnswers, std::size(cases));
    // The refused values 0 and 4 must not have touched XBUS_TEST.
    EXPECT_EQ(m_board->GetValue(XBUS_TEST), 1u);
}

TEST_F(BoardProtocol, IgnoresFramesWithBadCrcOrNoHeader)
{
    Bytes badCrc = WireFrame({0x80, 0x01, 0xEB, 0x01, 0x09, 0, 0, 0});
    // The wire ends with the CRC and then 0x10 0x03, so the third byte from the end belongs to the
    // CRC and the end mark stays whole.
    badCrc[badCrc.size() - 3] ^= 0x01;
    ASSERT_TRUE(m_line->Send(badCrc));
    // A frame with an empty body has no CRC at all and is counted as a bad one.
    ASSERT_TRUE(m_line->Send({0x10, 0x01, 0x10, 0x03}));
    // The CRC is good but there is no type byte. It counts as a received request, yet gets no
    // answer.
    ASSERT_TRUE(m_line->SendFrame({0x80, 0x02}));
    // Had one of the three frames before been answered, that answer would be read here first and
    // the comparison would fail.
    EXPECT_EQ(Ask(ListRequest(0x03, {VarId(IO_DIG_IN, 0)})), ListAnswer(0x03, {VarId(IO_DIG_IN, 0)}));
    const BoardStats stats = m_board->Stats();
    EXPECT_EQ(stats.framesBadCrc, 2u);
    EXPECT_EQ(stats.requestsReceived, 2u);
    EXPECT_EQ(stats.answersSent, 1u);
}

TEST_F(BoardProtocol, TakesARequestSplitOverManyWrites)
{
    const Bytes wire = WireFrame(ListRequest(0x44, {VarId(IO_ANALOG_IN, 9), RTC_TIME}));
    for (size_t i = 0; i < wire.size(); ++i) {
        ASSERT_TRUE(m_line->Send({wire[i]}));
        // Waits until the byte is counted before sending the next, so the bytes cannot pile up and
        // reach the board in one read.
        ASSERT_TRUE(m_board->WaitFor([&](const BoardStats& s) { return s.bytesReceived == i + 1; }));
    }
    const auto frame = m_line->ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->message, ListAnswer(0x44, {VarId(IO_ANALOG_IN, 9), RTC_TIME}));
}

TEST_F(BoardProtocol, AnswersSeveralRequestsInOneWriteInOrder)
{
    Bytes wire;
    for (uint8_t seq = 1; seq <= 3; ++seq) {
        // The first value is 0x10, which has to be doubled inside the joined frames as well.
        const Bytes f = WireFrame(WriteRequest(seq, VarId(IO_DIG_OUT, seq), {static_cast<uint8_t>(0x10 * seq)}));
        wire.insert(wire.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(m_line->Send(wire));
    for (uint8_t seq = 1; seq <= 3; ++seq) {
        const auto frame = m_line->ReadFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->message, WriteAnswer(seq, VarId(IO_DIG_OUT, seq)));
    }
    EXPECT_EQ(m_board->GetValue(VarId(IO_DIG_IN, 3)), 0x30u);
}

TEST_F(BoardProtocol, SelfTestRunsAndEndsOverTheLine)
{
    EXPECT_EQ(Ask(WriteRequest(1, COMM_TEST_SELECT, {2})), WriteAnswer(1, COMM_TEST_SELECT));
    EXPECT_EQ(Ask(ListRequest(2, {COMM_TEST_STATE})), (Bytes{0x00, 2, 0xEB, 1, 16, 0, 0, 0, 1}));
    m_clock->Advance(1s);
    // Selection 2 is the second CAN, which this board lacks, so the state ends at 4; selection 1
    // below passes with 2.
    EXPECT_EQ(Ask(ListRequest(3, {COMM_TEST_STATE})), (Bytes{0x00, 3, 0xEB, 1, 16, 0, 0, 0, 4})); // one CAN only
    EXPECT_EQ(Ask(WriteRequest(4, COMM_TEST_SELECT, {1})), WriteAnswer(4, COMM_TEST_SELECT));
    m_clock->Advance(1s);
    EXPECT_EQ(Ask(ListRequest(5, {COMM_TEST_STATE})), (Bytes{0x00, 5, 0xEB, 1, 16, 0, 0, 0, 2}));
    EXPECT_EQ(Ask(WriteRequest(6, COMM_TEST_SELECT, {0})), WriteAnswer(6, COMM_TEST_SELECT));
    EXPECT_EQ(Ask(ListRequest(7, {COMM_TEST_STATE, COMM_TEST_SELECT})),
              (Bytes{0x00, 7, 0xEB, 2, 16, 0, 0, 0, 17, 0, 0, 0, 0, 0}));
}

TEST_F(BoardProtocol, XbusLinesToggleDuringTheAddressTest)
{
    EXPECT_EQ(Ask(WriteRequest(1, XBUS_TEST, {2})), WriteAnswer(1, XBUS_TEST));
    uint8_t seq = 2;
    std::vector<uint8_t> seen;
    for (int step = 0; step < 4; ++step) {
        const Bytes answer = Ask(ListRequest(seq, {XBUS_TEST, XBUS_LINES}));
        // Header 4, two ids of 4 and two values of 1 make 14 bytes, which puts XBUS_TEST at index
        // 12 and XBUS_LINES at 13.
        ASSERT_EQ(answer.size(), 14u);
        EXPECT_EQ(answer[12], 2);
        seen.push_back(answer[13]);
        m_clock->Advance(kXbusLineStep);
        ++seq;
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x01, 0x03, 0x02, 0x00}));
    // After four steps the cycle is due to start again at 1, so lines reading 0 in the next answer
    // show that the write stopped it.
    EXPECT_EQ(Ask(WriteRequest(seq, XBUS_TEST, {1})), WriteAnswer(seq, XBUS_TEST));
    ++seq;
    EXPECT_EQ(Ask(ListRequest(seq, {XBUS_LINES})), (Bytes{0x00, seq, 0xEB, 1, 19, 0, 0, 0, 0}));
}

} // namespace
