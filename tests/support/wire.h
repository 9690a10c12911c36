#pragma once
// Board-line frames built by hand for tests, so no codec under test is checked against itself:
// message, CRC-16 low byte first, DLE doubled, between DLE SOH and DLE ETX.
#include "stack/crc.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline uint16_t LineCrc(const Bytes& message)
{
    return Crc16(message.size(), 0xFFFF, message.data(), 0x1021, 0);
}

// The message with its CRC appended; a spoilt CRC is still two bytes, just the wrong ones.
inline Bytes WithCrc(const Bytes& message, bool goodCrc = true)
{
    Bytes body = message;
    uint16_t crc = LineCrc(message);
    if (!goodCrc)
        crc ^= 0x5A5A;
    body.push_back(static_cast<uint8_t>(crc));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

// Body bytes with DLE doubled between DLE SOH and DLE ETX, no CRC added.
inline Bytes Stuffed(const Bytes& body)
{
    Bytes wire = {0x10, 0x01};
    for (uint8_t b : body) {
        wire.push_back(b);
        if (b == 0x10)
            wire.push_back(0x10);
    }
    wire.push_back(0x10);
    wire.push_back(0x03);
    return wire;
}

inline Bytes WireFrame(const Bytes& message, bool goodCrc = true) { return Stuffed(WithCrc(message, goodCrc)); }

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Identifiers travel as four bytes, low byte first.
inline void PutId(Bytes& m, uint32_t id)
{
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

inline Bytes Le32(uint32_t v)
{
    Bytes b;
    PutId(b, v);
    return b;
}

inline Bytes ListRequest(uint8_t seq, const std::vector<uint32_t>& ids)
{
    Bytes m = {0x80, seq, 0xEB, static_cast<uint8_t>(ids.size())};
    for (uint32_t id : ids)
        PutId(m, id);
    return m;
}

inline Bytes WriteRequest(uint8_t seq, uint32_t id, const Bytes& value)
{
    Bytes m = {0x80, seq, 0xE3};
    PutId(m, id);
    m.insert(m.end(), value.begin(), value.end());
    return m;
}

inline Bytes WriteAnswer(uint8_t seq, uint32_t id)
{
    Bytes m = {0x00, seq, 0xE3};
    PutId(m, id);
    return m;
}

inline Bytes ErrorAnswer(uint8_t seq, uint8_t type, uint16_t code)
{
    return {0x40, seq, type, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
}

} // namespace testsupport
