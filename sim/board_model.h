#pragma once
// What the virtual board holds behind its variables: outputs wired back to inputs, a running clock,
// waveforms on the free analog inputs, capabilities and timed self-tests. Not thread-safe: the
// board's owner serialises access.
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "board/catalogue.h"
#include "sim/virtual_board.h"

// The board has every channel the catalogue names.
constexpr unsigned kBoardDigPorts = VarChannelCount(IO_DIG_OUT);
constexpr unsigned kBoardAnalogIns = VarChannelCount(IO_ANALOG_IN);
constexpr unsigned kBoardAnalogOuts = VarChannelCount(IO_ANALOG_OUT);
static_assert(VarChannelCount(IO_DIG_IN) == kBoardDigPorts, "the outputs are wired back to the inputs");
// The XBUS address test steps lines A and B through 01, 11, 10, 00 at this pace.
constexpr std::chrono::milliseconds kXbusLineStep{250};

class BoardModel {
public:
    BoardModel(BoardClock& clock, const BoardOptions& options);

    // Appends the variable's value as the line gets it, as many bytes as its catalogue size (none
    // for unknown numbers); with churn on, the read counts towards the variable's next value.
    void Read(uint32_t id, std::vector<uint8_t>& out);
    // The same value without counting the read: what the next read would answer.
    void Peek(uint32_t id, std::vector<uint8_t>& out) const;
    // Takes a write from the line; 0 when accepted, else the BoardError of the refusal.
    uint16_t Write(uint32_t id, const uint8_t* value, size_t length);
    // Fixes a read-only variable at a value; false for unknown numbers and channels out of range.
    bool Pin(uint32_t id, uint32_t value);

    void SetCapabilities(const BoardCapabilities& capabilities) { m_caps = capabilities; }
    const BoardCapabilities& Capabilities() const { return m_caps; }

private:
    using Time = std::chrono::nanoseconds;
    struct SelfTest {
        uint8_t selection = 0;
        Time started{};
    };

    uint32_t Value(uint16_t number, uint8_t index, Time now) const;
    // The churned value after `reads` earlier reads of the variable; `value` where it does not churn.
    static uint32_t Churned(uint16_t number, uint8_t index, uint32_t value, uint32_t reads);
    uint8_t TestState(const SelfTest& test, bool present, bool fails, Time now) const;
    bool CommPresent(uint8_t selection) const;
    uint32_t AnalogWave(uint8_t channel, Time now) const;
    uint8_t XbusValue(Time now) const;
    uint8_t XbusLines(Time now) const;

    BoardClock& m_clock;
    BoardCapabilities m_caps;
    Time m_testTime;
    Time m_powerOn;
    uint8_t m_digOut[kBoardDigPorts] = {};
    uint16_t m_analogOut[kBoardAnalogOuts] = {};
    int32_t m_rtcBase = 0;
    Time m_rtcSetAt{};
    uint32_t m_calibration;
    SelfTest m_comm;
    SelfTest m_twi;
    uint8_t m_xbusMode = 1;
    Time m_xbusStarted{};
    std::map<uint32_t, uint32_t> m_pins; // by identifier reduced to number and index
    bool m_churn;
    std::map<uint32_t, uint32_t> m_reads; // reads so far while churning, by reduced identifier
};

// The PC's local wall-clock time counted as if it were UTC, low 32 bits.
int32_t BoardLocalTimeSeconds();
