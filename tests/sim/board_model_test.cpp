/*
 * Calls the board model directly, with no line or frames between, on a clock the tests move by
 * hand, so timed behaviour can be checked to the millisecond. A test first adjusts the options,
 * and its first read or write then builds the model from them. Values pass through two helpers
 * that turn the model's little-endian bytes into numbers and back; tests that care about sizes or
 * raw bytes go to the model itself.
 */
#include <gtest/gtest.h>

#include "board/catalogue.h"
#include "board/values.h"
#include "sim/board_model.h"

namespace {

using namespace std::chrono_literals;

// Holds the clock, the options and the model built from both, with a fixed clock start of 1000 so
// that RTC_TIME has a known first value.
class BoardModelTest : public ::testing::Test {
protected:
    BoardModelTest() { m_options.rtcStart = 1000; }

    // Builds the model at first use, which lets a test change m_options before it touches a
    // variable. After m_model.reset() the next call builds a new model from the options as they
    // stand then.
    BoardModel& Model()
    {
        if (!m_model)
            m_model = std::make_unique<BoardModel>(m_clock, m_options);
        return *m_model;
    }
    // Puts the value bytes together low byte first: 0x34 0x12 gives 0x1234. A variable without
    // value bytes gives 0, so a test that must tell the two apart has to look at the byte vector.
    uint32_t Read(uint32_t id)
    {
        std::vector<uint8_t> v;
        Model().Read(id, v);
        uint32_t x = 0;
        for (size_t i = 0; i < v.size(); ++i)
            x |= static_cast<uint32_t>(v[i]) << (8 * i);
        return x;
    }
    // Cuts the value to the size the catalogue gives for the number, so this helper cannot send a
    // wrong size. Returns the model's code, 0 for an accepted write.
    uint16_t Write(uint32_t id, uint32_t value)
    {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return Model().Write(id, bytes, VarValueSize(VarNumber(id)));
    }

    // Declared before m_model and therefore destroyed after it, so the clock and the options
    // outlive the model built from them.
    ManualBoardClock m_clock;
    BoardOptions m_options;
    std::unique_ptr<BoardModel> m_model;
};

TEST_F(BoardModelTest, ValueSizesFollowTheCatalogue)
{
    // A bare number is also the id of channel 0. The range includes numbers with no variable
    // behind them, which must give no bytes where the catalogue says size 0.
    for (uint32_t number = 0; number < 40; ++number) {
        std::vector<uint8_t> v;
        Model().Read(number, v);
        EXPECT_EQ(v.size(), VarValueSize(number)) << number;
    }
}

TEST_F(BoardModelTest, OutputsAreWiredBackToInputs)
{
    // Everything is written before anything is read, and each port gets its own value, 0x11 to
    // 0x66, so a write that landed on another port would show.
    for (uint8_t p = 0; p < 6; ++p)
        ASSERT_EQ(Write(VarId(IO_DIG_OUT, p), 0x11u * (p + 1)), 0);
    for (uint8_t c = 0; c < 8; ++c)
        ASSERT_EQ(Write(VarId(IO_ANALOG_OUT, c), 0x1000u * c + 0xFF), 0);
    for (uint8_t p = 0; p < 6; ++p) {
        EXPECT_EQ(Read(VarId(IO_DIG_IN, p)), 0x11u * (p + 1));
        EXPECT_EQ(Read(VarId(IO_DIG_OUT, p)), 0x11u * (p + 1));
    }
    for (uint8_t c = 0; c < 8; ++c) {
        EXPECT_EQ(Read(VarId(IO_ANALOG_IN, c)), 0x1000u * c + 0xFF);
        EXPECT_EQ(Read(VarId(IO_ANALOG_OUT, c)), 0x1000u * c + 0xFF);
    }
    // Bits 12-14 and 21-31 do not change which variable is meant.
    EXPECT_EQ(Read(VarId(IO_DIG_IN, 2) | 0x7000 | 0xFFE00000u), 0x33u);
}

// Channels 8 to 23 have no output wired to them. Their values must follow from the options and the
// time passed alone.
TEST_F(BoardModelTest, FreeAnalogInputsMoveSlowlyAndDeterministically)
{
    std::vector<uint32_t> first;
    for (uint8_t c = 8; c < 24; ++c)
        first.push_back(Read(VarId(IO_ANALOG_IN, c)));
    m_clock.Advance(2s);
    bool moved = false;
    for (uint8_t c = 8; c < 24; ++c) {
        const uint32_t now = Read(VarId(IO_ANALOG_IN, c));
        EXPECT_LE(now, 0xFFFFu);
        moved = moved || now != first[c - 8];
    }
    // One changed channel is enough, since a slow wave may read the same at two moments.
    EXPECT_TRUE(moved);
    ManualBoardClock again;
    // The twin has its own clock and is not read at time 0 as the first model was, so equal values
    // also show that earlier reads leave the wave alone.
    BoardModel twin(again, m_options);
    again.Advance(2s);
    for (uint8_t c = 8; c < 24; ++c) {
        std::vector<uint8_t> v;
        twin.Read(VarId(IO_ANALOG_IN, c), v);
        EXPECT_EQ(v[0] | v[1] << 8, static_cast<int>(Read(VarId(IO_ANALOG_IN, c)))) << int(c);
    }
}

TEST_F(BoardModelTest, ClockRunsFromTheLastValueWritten)
{
    EXPECT_EQ(Read(RTC_TIME), 1000u);
    m_clock.Advance(2500ms);
    // Only whole seconds count: 1000 plus 2.5 s reads 1002.
    EXPECT_EQ(Read(RTC_TIME), 1002u);
    ASSERT_EQ(Write(RTC_TIME, 0xFFFFFFFFu), 0);
    EXPECT_EQ(Read(RTC_TIME), 0xFFFFFFFFu);
    m_clock.Advance(1s);
    // The count is 32 bits wide and wraps to 0 one second after 0xFFFFFFFF.
    EXPECT_EQ(Read(RTC_TIME), 0u);
}

TEST_F(BoardModelTest, ClockStartsAtLocalTimeCountedAsUtc)
{
    // Must come before the first Read, which builds the model and so fixes the start time.
    m_options.rtcStart.reset();
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // timegm takes the local date and time as if they were UTC: at 14:00 in a zone two hours
    // ahead, the result is 7200 more than time() gives. Both sides go through the same 32-bit
    // signed form before they are compared.
    const int64_t expected = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(timegm(&local))));
    const int64_t got = static_cast<int32_t>(Read(RTC_TIME));
    EXPECT_GE(got, expected);
    // The model starts after now was taken, so it may be ahead but not behind; five seconds allow
    // for a slow machine.
    EXPECT_LE(got, expected + 5);
}

TEST_F(BoardModelTest, CalibrationWord)
{
    EXPECT_EQ((Read(CALIBRATION) >> 21) & 0x1F, 17u);
    m_options.calibration = 5u << 21;
    // The Read above already built a model, so a new one is needed for the changed option to
    // count.
    m_model.reset();
    EXPECT_EQ(Read(CALIBRATION), 5u << 21);
}

// One selection and the state its test must end in: 2 for a pass, 3 for a failure, 4 for a part
// the board lacks. State 0 means no test is selected and 1 that it is running.
struct SelfTestCase {
    BoardVar select;
    BoardVar state;
    uint8_t selection;
    uint8_t end;
};

TEST_F(BoardModelTest, SelfTestsRunThenEndByCapability)
{
    // One CAN, two UARTs, no kvLink2, three TWI devices; UART 1 and TWI device 1 told to fail.
    m_options.capabilities = {.canCount = 1, .uartCount = 2, .linkPresent = false, .twiDeviceCount = 3,
                              .xbusTest = true, .commFailMask = 1u << 3, .twiFailMask = 1u << 1, .xbusFail = false};
    m_options.selfTestTime = 1200ms;
    // Communication selections 1 and 2 are the CANs, 3 to 6 the UARTs and 7 the link; TWI
    // selections count devices from 1. Bit n of a fail mask belongs to selection n + 1, so bit 3
    // fails selection 4, the second UART, and bit 1 fails TWI selection 2.
    const SelfTestCase cases[] = {
        {COMM_TEST_SELECT, COMM_TEST_STATE, 1, 2}, {COMM_TEST_SELECT, COMM_TEST_STATE, 2, 4},
        {COMM_TEST_SELECT, COMM_TEST_STATE, 3, 2}, {COMM_TEST_SELECT, COMM_TEST_STATE, 4, 3},
        {COMM_TEST_SELECT, COMM_TEST_STATE, 5, 4}, {COMM_TEST_SELECT, COMM_TEST_STATE, 6, 4},
        {COMM_TEST_SELECT, COMM_TEST_STATE, 7, 4}, {TWI_TEST_SELECT, TWI_TEST_STATE, 1, 2},
        {TWI_TEST_SELECT, TWI_TEST_STATE, 2, 3},   {TWI_TEST_SELECT, TWI_TEST_STATE, 3, 2},
        {TWI_TEST_SELECT, TWI_TEST_STATE, 4, 4},
    };
    EXPECT_EQ(Read(COMM_TEST_STATE), 0u);
    EXPECT_EQ(Read(TWI_TEST_STATE), 0u);
    for (const SelfTestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << VarName(c.select) << " " << int(c.selection));
        ASSERT_EQ(Write(c.select, c.selection), 0);
        EXPECT_EQ(Read(c.select), c.selection);
        EXPECT_EQ(Read(c.state), 1u);
        // The two steps meet the limit exactly: still running at 1199 ms, ended at 1200 ms. The
        // hour after that shows that the end state stays until a new selection is written.
        m_clock.Advance(1199ms);
        EXPECT_EQ(Read(c.state), 1u);
        m_clock.Advance(1ms);
        EXPECT_EQ(Read(c.state), c.end);
        m_clock.Advance(1h);
        EXPECT_EQ(Read(c.state), c.end);
        ASSERT_EQ(Write(c.select, 0), 0);
        EXPECT_EQ(Read(c.state), 0u);
    }
    // One above the highest selection of each kind. A selection for an absent part is accepted and
    // ends in 4, but these numbers are refused outright.
    EXPECT_EQ(Write(COMM_TEST_SELECT, 8), kBoardErrBadValue);
    EXPECT_EQ(Write(TWI_TEST_SELECT, 5), kBoardErrBadValue);
}

TEST_F(BoardModelTest, CapabilitiesCanChange)
{
    EXPECT_EQ(Read(COMM_CAN_COUNT), 2u);
    EXPECT_EQ(Read(COMM_UART_COUNT), 4u);
    EXPECT_EQ(Read(COMM_LINK_PRESENT), 1u);
    EXPECT_EQ(Read(TWI_DEVICE_COUNT), 4u);
    // Changes the model while it is in use, where the other tests set capabilities before it is
    // built.
    Model().SetCapabilities({.canCount = 0, .uartCount = 1, .linkPresent = false, .twiDeviceCount = 2,
                             .xbusTest = false, .commFailMask = 0, .twiFailMask = 0, .xbusFail = false});
    EXPECT_EQ(Read(COMM_CAN_COUNT), 0u);
    EXPECT_EQ(Read(COMM_UART_COUNT), 1u);
    EXPECT_EQ(Read(COMM_LINK_PRESENT), 0u);
    EXPECT_EQ(Read(TWI_DEVICE_COUNT), 2u);
    EXPECT_EQ(Read(XBUS_TEST), 0u);
    // 2 is a good value on a board with the test, so the code must name the variable as not
    // writable, not the value as bad.
    EXPECT_EQ(Write(XBUS_TEST, 2), kBoardErrNotWritable);
}

TEST_F(BoardModelTest, XbusAddressTestTogglesLinesAAndB)
{
    EXPECT_EQ(Read(XBUS_TEST), 1u);
    EXPECT_EQ(Read(XBUS_LINES), 0u);
    ASSERT_EQ(Write(XBUS_TEST, 2), 0);
    // One line changes at each step, and the sequence is gone through twice to show that it
    // repeats. The read comes before the advance, so the first entry is the state right after the
    // write.
    const uint32_t expected[] = {1, 3, 2, 0, 1, 3, 2, 0};
    for (uint32_t lines : expected) {
        EXPECT_EQ(Read(XBUS_TEST), 2u);
        EXPECT_EQ(Read(XBUS_LINES), lines);
        m_clock.Advance(kXbusLineStep);
    }
    ASSERT_EQ(Write(XBUS_TEST, 3), 0);
    EXPECT_EQ(Read(XBUS_TEST), 3u);
    EXPECT_EQ(Read(XBUS_LINES), 0u);
    ASSERT_EQ(Write(XBUS_TEST, 1), 0);
    EXPECT_EQ(Read(XBUS_TEST), 1u);
    EXPECT_EQ(Write(XBUS_TEST, 0), kBoardErrBadValue);
    EXPECT_EQ(Write(XBUS_TEST, 4), kBoardErrBadValue);
    // The refused writes of 0 and 4 must leave the earlier state in place.
    EXPECT_EQ(Read(XBUS_TEST), 1u);
}

TEST_F(BoardModelTest, XbusTestToldToFailEndsInError)
{
    m_options.capabilities.xbusFail = true;
    m_options.selfTestTime = 500ms;
    ASSERT_EQ(Write(XBUS_TEST, 3), 0);
    EXPECT_EQ(Read(XBUS_TEST), 3u);
    m_clock.Advance(500ms);
    // State 4 is the error end, reached only after selfTestTime; writing 1 clears it and brings
    // back the idle state.
    EXPECT_EQ(Read(XBUS_TEST), 4u);
    ASSERT_EQ(Write(XBUS_TEST, 1), 0);
    EXPECT_EQ(Read(XBUS_TEST), 1u);
}

struct WriteCase {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> value;
    uint16_t code;
};

TEST_F(BoardModelTest, WritesAreCheckedForWritabilitySizeAndChannel)
{
    // The refused ids of known variables come with a value of the right size, so the size cannot
    // be the cause. The wrong-size rows use ids that can be written. Port 5 and channel 7 are the
    // last ones of their kind, and port 6 is the first one past the end.
    const WriteCase cases[] = {
        {"digital output", VarId(IO_DIG_OUT, 5), {0x5A}, 0},
        {"analog output", VarId(IO_ANALOG_OUT, 7), {0x34, 0x12}, 0},
        {"digital input", VarId(IO_DIG_IN, 0), {0x01}, kBoardErrNotWritable},
        {"calibration", CALIBRATION, {1, 2, 3, 4}, kBoardErrNotWritable},
        {"unnamed number", 3, {0x01}, kBoardErrNotWritable},
        {"unknown number", 30, {0x01}, kBoardErrNotWritable},
        {"port out of range", VarId(IO_DIG_OUT, 6), {0x01}, kBoardErrNotWritable},
        {"single variable with a channel", VarId(RTC_TIME, 1), {1, 2, 3, 4}, kBoardErrNotWritable},
        {"short value", VarId(IO_ANALOG_OUT, 0), {0x01}, kBoardErrWrongSize},
        {"long value", VarId(IO_DIG_OUT, 0), {0x01, 0x02}, kBoardErrWrongSize},
        {"clock too short", RTC_TIME, {1, 2}, kBoardErrWrongSize},
    };
    for (const WriteCase& c : cases)
        EXPECT_EQ(Model().Write(c.id, c.value.data(), c.value.size()), c.code) << c.name;
    // The two accepted writes are checked through the inputs wired to them; bytes 0x34 0x12 arrive
    // as 0x1234.
    EXPECT_EQ(Read(VarId(IO_DIG_IN, 5)), 0x5Au);
    EXPECT_EQ(Read(VarId(IO_ANALOG_IN, 7)), 0x1234u);
}

TEST_F(BoardModelTest, PinnedInputsHoldTheirValue)
{
    // Both pins go against what the model would give: channel 12 would move with time, and the
    // test state would read 0 with nothing selected. Port 6 and number 40 do not exist, so Pin
    // returns false.
    EXPECT_TRUE(Model().Pin(VarId(IO_ANALOG_IN, 12), 4242));
    EXPECT_TRUE(Model().Pin(COMM_TEST_STATE, 3));
    EXPECT_FALSE(Model().Pin(VarId(IO_DIG_IN, 6), 1));
    EXPECT_FALSE(Model().Pin(40, 1));
    m_clock.Advance(3s);
    EXPECT_EQ(Read(VarId(IO_ANALOG_IN, 12)), 4242u);
    EXPECT_EQ(Read(COMM_TEST_STATE), 3u);
}

// The clock is not advanced here, so each change comes from the read itself.
TEST_F(BoardModelTest, ChurnChangesEveryPolledValueAtEveryRead)
{
    m_options.churn = true;
    const uint32_t polled[] = {VarId(IO_DIG_IN, 0), VarId(IO_DIG_IN, 5),  VarId(IO_DIG_OUT, 3), VarId(IO_ANALOG_IN, 0),
                               VarId(IO_ANALOG_IN, 23), RTC_TIME,          CALIBRATION,           COMM_TEST_STATE,
                               TWI_TEST_STATE,          XBUS_TEST,         XBUS_LINES};
    for (uint32_t id : polled) {
        SCOPED_TRACE(VarName(VarNumber(id)));
        uint32_t last = Read(id);
        for (int i = 0; i < 12; ++i) {
            std::vector<uint8_t> peeked;
            // The peek must come before the read: it shows the value the next read will return
            // without using it up.
            Model().Peek(id, peeked);
            const uint32_t next = Read(id);
            EXPECT_EQ(LittleEndian(peeked.data(), peeked.size()), next) << "a peek is the next read";
            EXPECT_NE(next, last) << "read " << i;
            if (VarNumber(id) == IO_DIG_IN || VarNumber(id) == IO_DIG_OUT) {
                EXPECT_EQ(next ^ last, 0xFFu) << "every line flips";
            }
            last = next;
        }
    }
    // The first XBUS_TEST is a board that has the test and runs none.
    m_model.reset();
    EXPECT_EQ(Read(XBUS_TEST), 1u);
    // Capability counts, selections and analog outputs stay put even with churn on.
    const uint32_t steady[] = {COMM_CAN_COUNT, COMM_UART_COUNT, COMM_LINK_PRESENT, TWI_DEVICE_COUNT,
                               COMM_TEST_SELECT, TWI_TEST_SELECT, VarId(IO_ANALOG_OUT, 2)};
    for (uint32_t id : steady) {
        SCOPED_TRACE(VarName(VarNumber(id)));
        const uint32_t first = Read(id);
        EXPECT_EQ(Read(id), first);
    }
    // A pin still holds.
    ASSERT_TRUE(Model().Pin(VarId(IO_ANALOG_IN, 12), 4242));
    // Two reads are needed, since one alone would not show a value that changes with reading.
    EXPECT_EQ(Read(VarId(IO_ANALOG_IN, 12)), 4242u);
    EXPECT_EQ(Read(VarId(IO_ANALOG_IN, 12)), 4242u);
}

} // namespace
