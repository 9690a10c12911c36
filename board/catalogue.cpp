#include "board/catalogue.h"

#include <array>

namespace {

struct VarInfo {
    std::string_view name;
    uint8_t size;
    uint8_t channels;
    bool writable;
};

constexpr std::array<VarInfo, kLastVarNumber + 1> kCatalogue{{
    {"", 4, 0, false},
    {"", 2, 0, false},
    {"", 1, 0, false},
    {"", 1, 0, false},
    {"", 1, 0, false},
    {"", 1, 0, false},
    {"", 1, 0, false},
    {"", 1, 0, false},
    {"", 1, 0, false},
    {"IO_DIG_IN", 1, 6, false},
    {"IO_DIG_OUT", 1, 6, true},
    {"IO_ANALOG_IN", 2, 24, false},
    {"IO_ANALOG_OUT", 2, 8, true},
    {"RTC_TIME", 4, 1, true},
    {"COMM_UART_COUNT", 1, 1, false},
    {"COMM_CAN_COUNT", 1, 1, false},
    {"COMM_TEST_STATE", 1, 1, false},
    {"COMM_TEST_SELECT", 1, 1, true},
    {"XBUS_TEST", 1, 1, true},
    {"XBUS_LINES", 1, 1, false},
    {"COMM_LINK_PRESENT", 1, 1, false},
    {"CALIBRATION", 4, 1, false},
    {"TWI_TEST_SELECT", 1, 1, true},
    {"TWI_DEVICE_COUNT", 1, 1, false},
    {"TWI_TEST_STATE", 1, 1, false},
}};

} // namespace

uint8_t VarValueSize(uint32_t number)
{
    return number <= kLastVarNumber ? kCatalogue[number].size : 0;
}

uint8_t VarChannelCount(uint32_t number)
{
    return number <= kLastVarNumber ? kCatalogue[number].channels : 0;
}

bool VarWritable(uint32_t number)
{
    return number <= kLastVarNumber && kCatalogue[number].writable;
}

std::string_view VarName(uint32_t number)
{
    return number <= kLastVarNumber ? kCatalogue[number].name : std::string_view{};
}

std::optional<uint16_t> VarByName(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    for (uint16_t n = 0; n <= kLastVarNumber; ++n)
        if (kCatalogue[n].name == name)
            return n;
    return std::nullopt;
}

const char16_t* TestStateText(uint8_t state)
{
    static constexpr const char16_t* kTexts[] = {u"Not running", u"Running", u"OK", u"ERROR", u"NO RESPONSE"};
    return state < std::size(kTexts) ? kTexts[state] : u"???";
}

const char16_t* XbusStateText(uint8_t state)
{
    static constexpr const char16_t* kTexts[] = {u"N/A", u"Not running", u"Addr test", u"Data test", u"ERROR"};
    return state < std::size(kTexts) ? kTexts[state] : u"???";
}
