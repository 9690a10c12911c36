#pragma once
// The board variable catalogue: identifier layout, value sizes, names and state texts.
#include <cstdint>
#include <optional>
#include <string_view>

enum BoardVar : uint16_t {
    IO_DIG_IN = 9,
    IO_DIG_OUT = 10,
    IO_ANALOG_IN = 11,
    IO_ANALOG_OUT = 12,
    RTC_TIME = 13,
    COMM_UART_COUNT = 14,
    COMM_CAN_COUNT = 15,
    COMM_TEST_STATE = 16,
    COMM_TEST_SELECT = 17,
    XBUS_TEST = 18,
    XBUS_LINES = 19,
    COMM_LINK_PRESENT = 20,
    CALIBRATION = 21,
    TWI_TEST_SELECT = 22,
    TWI_DEVICE_COUNT = 23,
    TWI_TEST_STATE = 24,
};

constexpr uint16_t kLastVarNumber = 24;

// Identifier: number in bits 0-11, channel index in bits 15-20, everything else zero.
constexpr uint32_t VarId(uint32_t number, uint32_t index = 0)
{
    return (number & 0xFFF) | ((index & 0x3F) << 15);
}
constexpr uint16_t VarNumber(uint32_t id) { return static_cast<uint16_t>(id & 0xFFF); }
constexpr uint8_t VarIndex(uint32_t id) { return static_cast<uint8_t>((id >> 15) & 0x3F); }

// Size in bytes of a variable's value; 0 for numbers the catalogue does not know.
uint8_t VarValueSize(uint32_t number);

// Number of channels of a named variable (1 for single ones, 0 for unnamed or unknown numbers).
uint8_t VarChannelCount(uint32_t number);

// Whether the board accepts writes of the variable.
bool VarWritable(uint32_t number);

// The catalogue name ("IO_DIG_IN" ...), or an empty view for numbers without a name.
std::string_view VarName(uint32_t number);

// The number of a catalogue name, exact and case-sensitive.
std::optional<uint16_t> VarByName(std::string_view name);

const char16_t* TestStateText(uint8_t state);
const char16_t* XbusStateText(uint8_t state);
