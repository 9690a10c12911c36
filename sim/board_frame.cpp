/*
 * Wraps messages into DLE-framed bytes with a CRC and takes such frames apart again one byte at a
 * time. The receiver is a table-driven state machine: the state and the class of the byte pick an
 * action and the next state, and Feed carries the action out on the body buffer. Feed only finds
 * the frame's end; the caller must still check the body with BoardBodyCrcGood and strip the two
 * CRC bytes.
 */
#include "sim/board_frame.h"

#include "stack/crc.h"

uint16_t BoardCrc(const uint8_t* data, size_t length)
{
    return Crc16(length, kCrcInitial, data, kCrcPolynomial, kCrcReflect);
}

void AppendBoardFrame(std::vector<uint8_t>& wire, const uint8_t* message, size_t length, bool corruptCrc)
{
    uint16_t crc = BoardCrc(message, length);
    // The mask is not zero, so the CRC sent always differs from the computed one.
    if (corruptCrc)
        crc ^= 0xA55A;
    const uint8_t tail[2] = {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
    wire.push_back(kDle);
    wire.push_back(kSoh);
    auto put = [&wire](uint8_t b) {
        // Doubling covers the CRC bytes as well, since either may equal DLE and would otherwise
        // read as the start of a control pair.
        wire.push_back(b);
        if (b == kDle)
            wire.push_back(kDle);
    };
    for (size_t i = 0; i < length; ++i)
        put(message[i]);
    put(tail[0]);
    put(tail[1]);
    wire.push_back(kDle);
    wire.push_back(kEtx);
}

bool BoardBodyCrcGood(const uint8_t* body, size_t length)
{
    if (length < 2)
        return false;
    const uint16_t got = static_cast<uint16_t>(body[length - 2] | (body[length - 1] << 8));
    return BoardCrc(body, length - 2) == got;
}

namespace {

enum Action : uint8_t { kNone, kBegin, kRestart, kStore, kComplete, kDrop };

struct Transition {
    Action action;
    BoardFrameReceiver::State next;
};

struct Row {
    Transition dle, soh, etx, other;
};

using R = BoardFrameReceiver;

// Rows in the order of the states. A DLE while looking for SOH keeps looking, so noise that ends
// in DLE does not cost the next frame.
constexpr Row kTable[R::kStateCount] = {
    {.dle = {kNone, R::kStart}, .soh = {kNone, R::kHunt}, .etx = {kNone, R::kHunt}, .other = {kNone, R::kHunt}},
    {.dle = {kNone, R::kStart}, .soh = {kBegin, R::kData}, .etx = {kNone, R::kHunt}, .other = {kNone, R::kHunt}},
    {.dle = {kNone, R::kEscape}, .soh = {kStore, R::kData}, .etx = {kStore, R::kData}, .other = {kStore, R::kData}},
    {.dle = {kStore, R::kData}, .soh = {kRestart, R::kData}, .etx = {kComplete, R::kHunt}, .other = {kDrop, R::kHunt}},
};

const Transition& Lookup(R::State state, uint8_t b)
{
    const Row& row = kTable[state];
    switch (b) {
    case kDle: return row.dle;
    case kSoh: return row.soh;
    case kEtx: return row.etx;
    default: return row.other;
    }
}

} // namespace

bool BoardFrameReceiver::Feed(uint8_t byte)
{
    const Transition t = Lookup(m_state, byte);
    // Set before the action runs, because an overflowing store overrides it with kHunt.
    m_state = t.next;
    switch (t.action) {
    case kNone:
        return false;
    case kRestart:
        // A DLE SOH inside a body starts a new frame; the unfinished one counts as dropped only if
        // it had stored bytes.
        if (m_length != 0)
            ++m_dropped;
        m_length = 0;
        return false;
    case kBegin:
        m_length = 0;
        return false;
    case kStore:
        // Checked before storing, so a body of exactly kBoardFrameCapacity bytes still fits and
        // the next byte drops it.
        if (m_length == kBoardFrameCapacity) {
            ++m_dropped;
            m_state = kHunt;
            return false;
        }
        m_body[m_length++] = byte;
        return false;
    case kComplete:
        return true;
    case kDrop:
        ++m_dropped;
        return false;
    }
    return false;
}
