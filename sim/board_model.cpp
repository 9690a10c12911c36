/*
 * Holds the simulated board's state and works out a variable's value at the moment it is read.
 * Peek takes a pinned value first, else the value from Value, altered by Churned when churn is on;
 * Read does the same and then counts the read. Write checks the request, then changes outputs,
 * clock or test selections together with their start times. Self-tests, clock and waveforms need
 * no timer, since each is derived from the time elapsed since a stored start.
 */
#include "sim/board_model.h"

#include "board/catalogue.h"
#include "board/values.h"
#include "platform/clock.h"

int32_t BoardLocalTimeSeconds()
{
    return static_cast<int32_t>(LocalWallSeconds());
}

BoardModel::BoardModel(BoardClock& clock, const BoardOptions& options)
    : m_clock(clock), m_caps(options.capabilities), m_testTime(options.selfTestTime),
      m_powerOn(clock.Now()), m_calibration(options.calibration), m_churn(options.churn)
{
    m_rtcBase = options.rtcStart ? *options.rtcStart : BoardLocalTimeSeconds();
    // The clock's base and the moment it held go together: readings add the time elapsed since
    // m_rtcSetAt.
    m_rtcSetAt = m_powerOn;
}

namespace {

// Drops whatever else an identifier carries, so all forms of one number and index share a pin and
// a read count.
uint32_t Key(uint32_t id) { return VarId(VarNumber(id), VarIndex(id)); }

bool ChannelExists(uint16_t number, uint8_t index)
{
    const uint8_t channels = VarChannelCount(number);
    return channels != 0 && index < channels;
}

// Selection s (from 1) fails when bit s - 1 of the mask is set.
bool FailBit(uint8_t mask, uint8_t selection)
{
    // The range test keeps the shift valid, as selection 0 would shift by -1. A mask of 0x04 fails
    // selection 3 only.
    return selection >= 1 && selection <= 8 && ((mask >> (selection - 1)) & 1);
}

} // namespace

void BoardModel::Read(uint32_t id, std::vector<uint8_t>& out)
{
    // Appended before the count rises, so the first read sees a count of 0 and a Peek shows what
    // the next Read will answer. Unknown numbers are not counted.
    Peek(id, out);
    if (m_churn && VarValueSize(VarNumber(id)) != 0)
        ++m_reads[Key(id)];
}

void BoardModel::Peek(uint32_t id, std::vector<uint8_t>& out) const
{
    const uint16_t number = VarNumber(id);
    const uint8_t size = VarValueSize(number);
    if (size == 0)
        return;
    uint32_t v;
    // A pin wins over both the live value and churn. Only the variable's low `size` bytes are
    // sent, so a pinned value that is too large is cut.
    if (const auto pin = m_pins.find(Key(id)); pin != m_pins.end()) {
        v = pin->second;
    } else {
        v = Value(number, VarIndex(id), m_clock.Now());
        if (m_churn) {
            const auto reads = m_reads.find(Key(id));
            v = Churned(number, VarIndex(id), v, reads == m_reads.end() ? 0 : reads->second);
        }
    }
    uint8_t bytes[4];
    PutLittleEndian(v, size, bytes);
    out.insert(out.end(), bytes, bytes + size);
}

uint32_t BoardModel::Churned(uint16_t number, uint8_t index, uint32_t value, uint32_t reads)
{
    switch (static_cast<BoardVar>(number)) {
    case IO_DIG_IN:
    case IO_DIG_OUT:
        // Every line flips at every read.
        return reads % 2 ? 0xAA : 0x55;
    case IO_ANALOG_IN:
        // Steps of about 0.62 of full scale: never the same reading twice in a row, and far apart.
        return (reads * 0x9E37u + index * 0x1111u) & 0xFFFF;
    case RTC_TIME:
        return value + reads;
    case CALIBRATION:
        // Steps only the five bits from bit 21 up, wrapping from 31 to 0, and leaves the rest of
        // the word alone.
        return (value & ~(0x1Fu << 21)) | ((((value >> 21) + reads) & 0x1F) << 21);
    case COMM_TEST_STATE:
    case TWI_TEST_STATE:
        // Walks through the states 0 to 4 whatever test is selected.
        return reads % 5;
    case XBUS_TEST:
        // 1 first, so the panel comes up as on a board with the XBUS test; then 2, 3, 4, 1, ...
        return 1 + reads % 4;
    case XBUS_LINES:
        return reads % 4;
    // These keep their live value even with churn on.
    case IO_ANALOG_OUT:
    case COMM_UART_COUNT:
    case COMM_CAN_COUNT:
    case COMM_TEST_SELECT:
    case COMM_LINK_PRESENT:
    case TWI_TEST_SELECT:
    case TWI_DEVICE_COUNT:
        break;
    }
    return value;
}

uint32_t BoardModel::Value(uint16_t number, uint8_t index, Time now) const
{
    switch (static_cast<BoardVar>(number)) {
    case IO_DIG_IN:
    case IO_DIG_OUT:
        return index < kBoardDigPorts ? m_digOut[index] : 0;
    case IO_ANALOG_IN:
        // The lowest inputs read back the analog outputs; the inputs above them carry the
        // waveform.
        if (index < kBoardAnalogOuts)
            return m_analogOut[index];
        return index < kBoardAnalogIns ? AnalogWave(index, now) : 0;
    case IO_ANALOG_OUT:
        return index < kBoardAnalogOuts ? m_analogOut[index] : 0;
    case RTC_TIME: {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_rtcSetAt).count();
        // Added unsigned, so a clock running past the 32-bit limit wraps instead of overflowing. A
        // base of 1000 set 2.9 s ago reads 1002.
        return static_cast<uint32_t>(m_rtcBase) + static_cast<uint32_t>(seconds);
    }
    case COMM_UART_COUNT:
        return m_caps.uartCount;
    case COMM_CAN_COUNT:
        return m_caps.canCount;
    case COMM_TEST_STATE:
        return TestState(m_comm, CommPresent(m_comm.selection), FailBit(m_caps.commFailMask, m_comm.selection), now);
    case COMM_TEST_SELECT:
        return m_comm.selection;
    case XBUS_TEST:
        return XbusValue(now);
    case XBUS_LINES:
        return XbusLines(now);
    case COMM_LINK_PRESENT:
        return m_caps.linkPresent ? 1 : 0;
    case CALIBRATION:
        return m_calibration;
    case TWI_TEST_SELECT:
        return m_twi.selection;
    case TWI_DEVICE_COUNT:
        return m_caps.twiDeviceCount;
    case TWI_TEST_STATE:
        return TestState(m_twi, m_twi.selection <= m_caps.twiDeviceCount, FailBit(m_caps.twiFailMask, m_twi.selection),
                         now);
    }
    return 0; // numbers 0-8 carry no meaning on this board
}

// Selections 1 and 2 are CAN ports, 3 to 6 UARTs and 7 the link, so selection 5 needs at least
// three UARTs. Selection 0 also comes out as present, but TestState returns before using that.
bool BoardModel::CommPresent(uint8_t selection) const
{
    if (selection <= 2)
        return selection <= m_caps.canCount;
    if (selection <= 6)
        return selection - 2 <= m_caps.uartCount;
    return m_caps.linkPresent;
}

// Gives 0 for no test, 1 while running, 2 for passed, 3 for failed and 4 for absent. The order
// matters: an absent device also shows 1 until the test time is over, and then 4 even if its fail
// bit is set.
uint8_t BoardModel::TestState(const SelfTest& test, bool present, bool fails, Time now) const
{
    if (test.selection == 0)
        return 0;
    if (now - test.started < m_testTime)
        return 1;
    if (!present)
        return 4;
    return fails ? 3 : 2;
}

uint32_t BoardModel::AnalogWave(uint8_t channel, Time now) const
{
    // A triangle per channel, periods 8.5 s to 16 s, so neighbouring channels drift apart.
    const uint64_t periodMs = 500u * (channel + 9u);
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_powerOn).count());
    // The channel's offset keeps the waves from starting together. Channel 8 has a period of 8500
    // ms and starts at phase 4904, past the half of 4250, so it is falling: rise is 3596 and the
    // value 55450.
    const uint64_t phase = (ms + 613u * channel) % periodMs;
    const uint64_t half = periodMs / 2;
    const uint64_t rise = phase < half ? phase : periodMs - phase;
    return static_cast<uint32_t>(rise * 65535u / half);
}

uint8_t BoardModel::XbusValue(Time now) const
{
    if (!m_caps.xbusTest)
        return 0;
    // Mode 1 never turns into a failure; the others change to 4 once the test time has passed, if
    // the board is set to fail.
    if (m_xbusMode != 1 && m_caps.xbusFail && now - m_xbusStarted >= m_testTime)
        return 4;
    return m_xbusMode;
}

uint8_t BoardModel::XbusLines(Time now) const
{
    // The lines move only while the test value is 2, so they go back to 0 when the test fails. 600
    // ms after the start, step 2 gives 0x02.
    if (XbusValue(now) != 2)
        return 0;
    static constexpr uint8_t kSteps[4] = {0x01, 0x03, 0x02, 0x00};
    return kSteps[((now - m_xbusStarted) / kXbusLineStep) % 4];
}

uint16_t BoardModel::Write(uint32_t id, const uint8_t* value, size_t length)
{
    const uint16_t number = VarNumber(id);
    const uint8_t index = VarIndex(id);
    if (!VarWritable(number) || !ChannelExists(number, index))
        return kBoardErrNotWritable;
    if (number == XBUS_TEST && !m_caps.xbusTest)
        return kBoardErrNotWritable;
    // Must come before decoding, so that only as many bytes are read as the variable holds. Every
    // refusal returns before any state changes.
    if (length != VarValueSize(number))
        return kBoardErrWrongSize;
    const uint32_t v = LittleEndian(value, length);
    const Time now = m_clock.Now();
    switch (static_cast<BoardVar>(number)) {
    case IO_DIG_OUT:
        m_digOut[index] = static_cast<uint8_t>(v);
        return 0;
    case IO_ANALOG_OUT:
        m_analogOut[index] = static_cast<uint16_t>(v);
        return 0;
    case RTC_TIME:
        m_rtcBase = static_cast<int32_t>(v);
        m_rtcSetAt = now;
        return 0;
    case COMM_TEST_SELECT:
        if (v > 7)
            return kBoardErrBadValue;
        // Selection and start time are replaced together, so writing the same selection again
        // restarts the test, and writing 0 ends it.
        m_comm = {.selection = static_cast<uint8_t>(v), .started = now};
        return 0;
    case TWI_TEST_SELECT:
        if (v > 4)
            return kBoardErrBadValue;
        m_twi = {.selection = static_cast<uint8_t>(v), .started = now};
        return 0;
    case XBUS_TEST:
        if (v == 0 || v > 3)
            return kBoardErrBadValue;
        m_xbusMode = static_cast<uint8_t>(v);
        m_xbusStarted = now;
        return 0;
    case IO_DIG_IN:
    case IO_ANALOG_IN:
    case COMM_UART_COUNT:
    case COMM_CAN_COUNT:
    case COMM_TEST_STATE:
    case XBUS_LINES:
    case COMM_LINK_PRESENT:
    case CALIBRATION:
    case TWI_DEVICE_COUNT:
    case TWI_TEST_STATE:
        break; // read-only, refused above
    }
    return kBoardErrNotWritable;
}

// Makes later reads return `value` instead of the live one. A number with channels needs an index
// in range; one with a channel count of 0 takes only index 0. Pinning again replaces the value,
// and a later Write does not lift the pin.
bool BoardModel::Pin(uint32_t id, uint32_t value)
{
    const uint16_t number = VarNumber(id);
    const uint8_t index = VarIndex(id);
    if (VarValueSize(number) == 0)
        return false;
    if (VarChannelCount(number) != 0 && !ChannelExists(number, index))
        return false;
    if (VarChannelCount(number) == 0 && index != 0)
        return false;
    m_pins[Key(id)] = value;
    return true;
}
