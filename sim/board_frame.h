#pragma once
// The board's own frame codec: DLE SOH, body with DLE doubled, DLE ETX; body = message + CRC-16
// (low byte first). Kept apart from the tool's framing layer so a fault there is not mirrored.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEtx = 0x03;

// Longest body the board takes: a list request of 255 identifiers and its CRC.
constexpr size_t kBoardFrameCapacity = 4 + 4 * 255 + 2;

uint16_t BoardCrc(const uint8_t* data, size_t length);

// Appends the frame of a message; corruptCrc flips the CRC so the peer must discard the frame.
void AppendBoardFrame(std::vector<uint8_t>& wire, const uint8_t* message, size_t length, bool corruptCrc = false);

// True when a frame body ends in the right CRC of what precedes it.
bool BoardBodyCrcGood(const uint8_t* body, size_t length);

class BoardFrameReceiver {
public:
    enum State : uint8_t { kHunt, kStart, kData, kEscape, kStateCount };

    // Takes one line byte; true when it completed a frame, whose body stays readable until the next call.
    bool Feed(uint8_t byte);
    const uint8_t* Body() const { return m_body; }
    size_t BodyLength() const { return m_length; }
    State CurrentState() const { return m_state; }
    uint64_t FramesDropped() const { return m_dropped; } // cut short or longer than the capacity

private:
    State m_state = kHunt;
    size_t m_length = 0;
    uint64_t m_dropped = 0;
    uint8_t m_body[kBoardFrameCapacity];
};
