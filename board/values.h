#pragma once
// Board values as bytes and as text: the little-endian byte order of the wire, one value decoded
// by its catalogue size, the walk over a list answer's packed values, and the texts a value is
// shown as. The window, the CLI, the virtual board and a frame monitor share them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A word of `size` little-endian bytes; bytes beyond the fourth do not count.
constexpr uint32_t LittleEndian(const uint8_t* bytes, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size && i < 4; ++i)
        v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return v;
}

// The low `size` bytes of value (at most four) at out, least significant first.
constexpr void PutLittleEndian(uint32_t value, size_t size, uint8_t* out)
{
    for (size_t i = 0; i < size && i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct VarValue {
    uint32_t id = 0;
    uint8_t size = 0;   // the catalogue's size; 0 for a number it does not know (value 0)
    uint32_t value = 0;
};

// The value of id in `available` bytes: none for a number without a size, for missing bytes,
// or when fewer bytes are there than its size.
std::optional<VarValue> DecodeVarValue(uint32_t id, const uint8_t* bytes, size_t available);

// The values of a list answer, in the order of its identifiers: each takes its catalogue size
// from the packed bytes, a number without a size takes none. Nothing is read beyond `length`.
class VarListWalk {
public:
    VarListWalk(uint32_t count, const uint32_t* ids, const uint8_t* values, size_t length);

    // The next value; false at the end of the list, or at the first value whose bytes are not
    // all there (what follows it cannot be placed, so the walk ends).
    bool Next(VarValue& out);
    // Identifiers walked so far.
    uint32_t Walked() const { return m_next; }
    // Whether every identifier was walked.
    bool Complete() const { return m_next == m_count; }

private:
    uint32_t m_count;
    const uint32_t* m_ids;
    const uint8_t* m_values;
    size_t m_length;
    size_t m_offset = 0;
    uint32_t m_next = 0;
};

// The catalogue name of a variable number, or VAR<n> for a number it does not name.
std::string VarNameText(uint16_t number);
// NAME[index] for variables with channels (and for stray indexes of single ones), NAME for the
// others; VAR<n> for numbers the catalogue does not name.
std::string VarText(uint32_t id);
// NAME[index]=VALUE, the value in unsigned decimal.
std::string VarValueText(uint32_t id, uint32_t value);
// NAME[index]=0x81, the value in hexadecimal with two digits a byte of the variable's size.
std::string VarHexText(uint32_t id, uint32_t value);

// The board clock as MM/dd/yy HH:mm:ss of the signed 32-bit seconds read as UTC, or "E: " and
// the unsigned value below the earliest instant that converts (-43200).
std::string ClockText(uint32_t seconds);
// CALIBRATION's bits 21-25 in lower-case hexadecimal, "0x1f".
std::string CalibrationText(uint32_t word);
