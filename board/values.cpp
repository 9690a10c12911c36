/*
 * Decodes packed bytes into values and formats values as text, with sizes, names and channel
 * counts looked up by the number inside the identifier. The variable texts build on one another:
 * name, then index, then value.
 */
#include "board/values.h"

#include <algorithm>
#include <cstdio>
#include <chrono>

#include "board/catalogue.h"

namespace {

// The earliest instant the clock text converts, as the board tool always has.
constexpr int32_t kEarliestClock = -43200;

} // namespace

std::optional<VarValue> DecodeVarValue(uint32_t id, const uint8_t* bytes, size_t available)
{
    const uint8_t size = VarValueSize(VarNumber(id));
    if (size == 0 || !bytes || available < size)
        return std::nullopt;
    return VarValue{.id = id, .size = size, .value = LittleEndian(bytes, size)};
}

// Null ids make an empty list, complete at once; null values leave no bytes, so the walk stops at
// the first identifier with a size.
VarListWalk::VarListWalk(uint32_t count, const uint32_t* ids, const uint8_t* values, size_t length)
    : m_count(ids ? count : 0), m_ids(ids), m_values(values), m_length(values ? length : 0)
{
}

bool VarListWalk::Next(VarValue& out)
{
    if (m_next >= m_count)
        return false;
    const uint32_t id = m_ids[m_next];
    const uint8_t size = VarValueSize(VarNumber(id));
    // m_offset never passes m_length, so the subtraction cannot wrap; comparing m_offset + size
    // instead could overflow.
    if (size > m_length - m_offset)
        return false;
    out = VarValue{.id = id, .size = size, .value = size ? LittleEndian(m_values + m_offset, size) : 0};
    m_offset += size;
    ++m_next;
    return true;
}

std::string VarNameText(uint16_t number)
{
    const std::string_view name = VarName(number);
    return name.empty() ? "VAR" + std::to_string(number) : std::string(name);
}

std::string VarText(uint32_t id)
{
    const uint16_t number = VarNumber(id);
    const uint8_t index = VarIndex(id);
    std::string text = VarNameText(number);
    if (VarChannelCount(number) > 1 || index != 0)
        text += "[" + std::to_string(index) + "]";
    return text;
}

std::string VarValueText(uint32_t id, uint32_t value)
{
    return VarText(id) + "=" + std::to_string(value);
}

std::string VarHexText(uint32_t id, uint32_t value)
{
    // A number of unknown size still gets two digits. The width is a minimum: a larger value
    // prints in full, and eight digits fit the buffer.
    const int digits = 2 * std::max(1, int(VarValueSize(VarNumber(id))));
    char text[16];
    std::snprintf(text, sizeof text, "=0x%0*X", digits, static_cast<unsigned>(value));
    return VarText(id) + text;
}

std::string ClockText(uint32_t seconds)
{
    const int32_t signedSeconds = static_cast<int32_t>(seconds);
    if (signedSeconds >= kEarliestClock) {
        // The UTC calendar worked out here: the C runtimes differ before 1970 (Windows' has none).
        namespace c = std::chrono;
        const c::sys_seconds when{c::seconds(signedSeconds)};
        // Floor, not truncation, keeps the time of day non-negative before 1970: -1 second falls
        // on day -1 with 86399 seconds left, giving 12/31/69 23:59:59.
        const c::sys_days day = c::floor<c::days>(when);
        const c::year_month_day date{day};
        const c::hh_mm_ss<c::seconds> time{when - day};
        char text[32];
        std::snprintf(text, sizeof text, "%02u/%02u/%02d %02d:%02d:%02d", static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(date.year()) % 100,
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
        return text;
    }
    return "E: " + std::to_string(seconds);
}

std::string CalibrationText(uint32_t word)
{
    // Five bits give at most "0x1f", which fits; a word of 0x00A00000 gives "0x5".
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>((word >> 21) & 0x1F));
    return text;
}
