#pragma once
// The frame tap: every message the stack sends and every frame it receives, with its time and
// direction, handed to whoever listens (a link monitor). The stack never waits for a listener:
// frames go into one ring of fixed slots that overwrites the oldest, and a listener that falls
// behind loses the oldest frames it had not taken yet, counted. While no listener is attached
// nothing is kept and the ring does not exist.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stack/msg.h"

constexpr size_t kTapCapacity = 10240;         // frames the ring holds
constexpr uint16_t kTapMaxBytes = kMsgNodeCapacity; // the longest body either direction carries

enum class TapDirection : uint8_t { kSent, kReceived };

struct TapFrame {
    uint64_t number = 0;     // 1 for the first frame the process tapped
    uint64_t micros = 0;     // from its connection's opening
    uint32_t connection = 0; // the connection it belongs to (LinkStats::connection)
    TapDirection direction = TapDirection::kSent;
    // Sent frames, and received ones whose CRC was right, hold the message without its CRC; a
    // received frame with a wrong CRC (or too short to have one) holds its whole body.
    bool crcGood = true;
    uint16_t length = 0;
    uint8_t bytes[kTapMaxBytes] = {};
};

// One listener. The first one attached makes the ring, the last one detached frees it; each
// takes the frames that came after it attached. Not for use by two threads at once.
class TapListener {
public:
    TapListener();
    ~TapListener();
    TapListener(const TapListener&) = delete;
    TapListener& operator=(const TapListener&) = delete;

    // Appends to out, oldest first, up to `most` of the frames that came since the last call.
    // Returns how many it appended.
    size_t Take(std::vector<TapFrame>& out, size_t most = kTapCapacity);
    // Frames this listener lost because the ring overwrote them before it took them.
    uint64_t Lost() const { return m_lost; }
    // Whether the listener got a ring (false only when memory ran out).
    bool Attached() const { return m_ring != nullptr; }

    struct Ring;

private:
    Ring* m_ring = nullptr;
    uint64_t m_next = 0; // the number of the next frame to take
    uint64_t m_lost = 0;
};

// The stack's side, with the global lock held: MsgStep as a transmission goes to the link, and
// MsgReceive for every frame it takes from the link.
void TapSent(const uint8_t* message, uint16_t length);
void TapReceived(const uint8_t* body, uint16_t length, bool crcGood);
// Whether a listener is attached (for tests and benchmarks).
bool TapListening();
