#pragma once
// The board variable catalogue: identifier layout, and for every variable its name, value size,
// channels and writability; the state texts. The one place for these facts: the read lists, the
// window, the CLI and the virtual board take them from here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The variables the tool knows by name. Switches over BoardVar have no default, so the compiler
// (-Wswitch, an error in this build) names every place a new variable must be handled.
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

struct VarInfo {
    std::string_view name; // empty for numbers without a meaning to the tool
    uint8_t size = 0;      // value bytes; 0 for numbers the catalogue does not know
    uint8_t channels = 0;  // 1 for single variables, 0 for numbers without a name
    bool writable = false; // the board takes writes of it
};

// The catalogue row of a named variable; a number that names none gives the empty row.
constexpr VarInfo VarRow(BoardVar var)
{
    switch (var) {
    case IO_DIG_IN: return {"IO_DIG_IN", 1, 6, false};
    case IO_DIG_OUT: return {"IO_DIG_OUT", 1, 6, true};
    case IO_ANALOG_IN: return {"IO_ANALOG_IN", 2, 24, false};
    case IO_ANALOG_OUT: return {"IO_ANALOG_OUT", 2, 8, true};
    case RTC_TIME: return {"RTC_TIME", 4, 1, true};
    case COMM_UART_COUNT: return {"COMM_UART_COUNT", 1, 1, false};
    case COMM_CAN_COUNT: return {"COMM_CAN_COUNT", 1, 1, false};
    case COMM_TEST_STATE: return {"COMM_TEST_STATE", 1, 1, false};
    case COMM_TEST_SELECT: return {"COMM_TEST_SELECT", 1, 1, true};
    case XBUS_TEST: return {"XBUS_TEST", 1, 1, true};
    case XBUS_LINES: return {"XBUS_LINES", 1, 1, false};
    case COMM_LINK_PRESENT: return {"COMM_LINK_PRESENT", 1, 1, false};
    case CALIBRATION: return {"CALIBRATION", 4, 1, false};
    case TWI_TEST_SELECT: return {"TWI_TEST_SELECT", 1, 1, true};
    case TWI_DEVICE_COUNT: return {"TWI_DEVICE_COUNT", 1, 1, false};
    case TWI_TEST_STATE: return {"TWI_TEST_STATE", 1, 1, false};
    }
    return {};
}

// Numbers 0-8 have sizes but no meaning for the tool.
inline constexpr uint8_t kUnnamedVarSizes[] = {4, 2, 1, 1, 1, 1, 1, 1, 1};

constexpr VarInfo VarInfoOf(uint32_t number)
{
    if (number < std::size(kUnnamedVarSizes))
        return {.name = {}, .size = kUnnamedVarSizes[number]};
    if (number > 0xFFF)
        return {};
    return VarRow(static_cast<BoardVar>(number));
}

// The highest number the catalogue names.
inline constexpr uint16_t kLastVarNumber = [] {
    uint16_t last = 0;
    for (uint16_t n = 0; n <= 0xFFF; ++n)
        if (!VarRow(static_cast<BoardVar>(n)).name.empty())
            last = n;
    return last;
}();

// Identifier: number in bits 0-11, channel index in bits 15-20, everything else zero.
constexpr uint32_t VarId(uint32_t number, uint32_t index = 0)
{
    return (number & 0xFFF) | ((index & 0x3F) << 15);
}
constexpr uint16_t VarNumber(uint32_t id) { return static_cast<uint16_t>(id & 0xFFF); }
constexpr uint8_t VarIndex(uint32_t id) { return static_cast<uint8_t>((id >> 15) & 0x3F); }

// Size in bytes of a variable's value; 0 for numbers the catalogue does not know.
constexpr uint8_t VarValueSize(uint32_t number) { return VarInfoOf(number).size; }

// The largest value of a variable's size (0 for numbers the catalogue does not know).
constexpr uint32_t VarValueMax(uint32_t number)
{
    const uint8_t size = VarValueSize(number);
    return size >= 4 ? 0xFFFFFFFFu : static_cast<uint32_t>((1ull << (8 * size)) - 1);
}

// Number of channels of a named variable (1 for single ones, 0 for unnamed or unknown numbers).
constexpr uint8_t VarChannelCount(uint32_t number) { return VarInfoOf(number).channels; }

// Whether the board accepts writes of the variable.
constexpr bool VarWritable(uint32_t number) { return VarInfoOf(number).writable; }

// The catalogue name ("IO_DIG_IN" ...), or an empty view for numbers without a name.
constexpr std::string_view VarName(uint32_t number) { return VarInfoOf(number).name; }

// The number of a catalogue name, exact and case-sensitive.
std::optional<uint16_t> VarByName(std::string_view name);

// The texts of the comm and TWI test states, and of XBUS_TEST; "???" beyond the table.
std::u16string_view TestStateText(uint8_t state);
std::u16string_view XbusStateText(uint8_t state);
