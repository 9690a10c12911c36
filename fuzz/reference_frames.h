#pragma once
// A plain decoder of the frame rules (DLE SOH, body with DLE doubled, DLE ETX; a frame longer
// than the capacity or cut by DLE and another byte is dropped, DLE SOH restarts), written apart
// from the stack's and the board's state tables so the fuzz targets can hold the real receivers
// against it. It assumes a receive node is always there, as the reader makes sure. The board
// also takes DLE DLE SOH as a start, so that noise ending in DLE does not cost it a frame.
#include <cstddef>
#include <cstdint>
#include <vector>


namespace fuzzref {

class FrameDecoder {
public:
    enum Start { kToolStart, kBoardStart };
    explicit FrameDecoder(size_t capacity, Start start = kToolStart) : m_capacity(capacity), m_start(start) {}

    // True when the byte completed a frame; its body is then in Body().
    bool Feed(uint8_t b)
    {
        switch (m_state) {
        case kHunt:
            m_state = b == 0x10 ? kStart : kHunt;
            return false;
        case kStart:
            if (b == 0x01)
                m_body.clear();
            m_state = b == 0x01 ? kData : (b == 0x10 && m_start == kBoardStart) ? kStart : kHunt;
            return false;
        case kData:
            if (b == 0x10)
                m_state = kEscape;
            else
                m_state = Store(b) ? kData : kHunt;
            return false;
        case kEscape:
            if (b == 0x01) {
                m_body.clear();
                m_state = kData;
            } else if (b == 0x03) {
                m_state = kHunt;
                return true;
            } else if (b == 0x10) {
                m_state = Store(b) ? kData : kHunt;
            } else {
                m_state = kHunt;
            }
            return false;
        }
        return false;
    }

    const std::vector<uint8_t>& Body() const { return m_body; }
    bool Hunting() const { return m_state == kHunt; }

private:
    enum State { kHunt, kStart, kData, kEscape };

    bool Store(uint8_t b)
    {
        if (m_body.size() >= m_capacity)
            return false;
        m_body.push_back(b);
        return true;
    }

    size_t m_capacity;
    Start m_start;
    State m_state = kHunt;
    std::vector<uint8_t> m_body;
};

// CRC-16/IBM-3740 bit by bit, as the board link defines it, so the check does not lean on the
// stack's own routine.
inline uint16_t LineCrc(const uint8_t* data, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A body (message and CRC, low byte first) whose CRC is right.
inline bool CrcGood(const std::vector<uint8_t>& body)
{
    if (body.size() < 2)
        return false;
    const size_t n = body.size() - 2;
    return LineCrc(body.data(), n) == static_cast<uint16_t>(body[n] | body[n + 1] << 8);
}

// The wire bytes of a message: DLE SOH, message and CRC with DLE doubled, DLE ETX.
inline void AppendFrame(std::vector<uint8_t>& wire, const uint8_t* message, size_t n, bool spoilCrc = false)
{
    uint16_t crc = LineCrc(message, n);
    if (spoilCrc)
        crc = static_cast<uint16_t>(~crc);
    wire.push_back(0x10);
    wire.push_back(0x01);
    const auto put = [&](uint8_t b) {
        wire.push_back(b);
        if (b == 0x10)
            wire.push_back(0x10);
    };
    for (size_t i = 0; i < n; ++i)
        put(message[i]);
    put(static_cast<uint8_t>(crc));
    put(static_cast<uint8_t>(crc >> 8));
    wire.push_back(0x10);
    wire.push_back(0x03);
}

} // namespace fuzzref
