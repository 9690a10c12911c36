/*
 * Finds a variable's number by scanning the catalogue's names in rising order, and turns state
 * bytes into texts through bounds-checked tables.
 */
#include "board/catalogue.h"

#include <iterator>

std::optional<uint16_t> VarByName(std::string_view name)
{
    // Numbers 0-8 have empty names, so an empty query would otherwise match number 0.
    if (name.empty())
        return std::nullopt;
    for (uint16_t n = 0; n <= kLastVarNumber; ++n)
        if (VarName(n) == name)
            return n;
    return std::nullopt;
}

std::u16string_view TestStateText(uint8_t state)
{
    static constexpr std::u16string_view kTexts[] = {u"Not running", u"Running", u"OK", u"ERROR", u"NO RESPONSE"};
    return state < std::size(kTexts) ? kTexts[state] : u"???";
}

std::u16string_view XbusStateText(uint8_t state)
{
    static constexpr std::u16string_view kTexts[] = {u"N/A", u"Not running", u"Addr test", u"Data test", u"ERROR"};
    return state < std::size(kTexts) ? kTexts[state] : u"???";
}
