/*
 * Checks how board messages are framed on the wire and recovered from a byte stream. A frame is
 * DLE STX-like 0x10 0x01, the message and its CRC with each 0x10 doubled, then 0x10 0x03. Encoder
 * tests compare AppendBoardFrame with known bytes, and receiver tests push bytes one at a time
 * through BoardFrameReceiver. The receiver delivers the body with its CRC still attached and
 * unchecked, so judging the CRC is a separate step.
 */
#include <gtest/gtest.h>

#include "sim/board_frame.h"
#include "tests/sim/board_line.h"

namespace {

const Bytes kWorkedMessage = {0x80, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00};
// The message's 0x10 appears twice, and the CRC 0xEA78 follows low byte first as 0x78, 0xEA. That
// gives 8 message bytes, 1 stuffed byte, 2 CRC bytes and 4 framing bytes, 15 in all.
const Bytes kWorkedWire = {0x10, 0x01, 0x80, 0x10, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00, 0x78, 0xEA, 0x10, 0x03};

struct Fed {
    std::vector<Bytes> frames;
    uint64_t dropped = 0;
};

// Copies each body as soon as Feed reports a complete frame, before the next byte goes into the
// same receiver.
Fed FeedAll(const Bytes& wire)
{
    BoardFrameReceiver rx;
    Fed fed;
    for (uint8_t b : wire)
        if (rx.Feed(b))
            fed.frames.emplace_back(rx.Body(), rx.Body() + rx.BodyLength());
    fed.dropped = rx.FramesDropped();
    return fed;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes WithCrc(const Bytes& message)
{
    Bytes body = message;
    const uint16_t crc = LineCrc(message);
    body.push_back(static_cast<uint8_t>(crc));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

TEST(BoardFrame, EncodesTheWorkedExample)
{
    EXPECT_EQ(BoardCrc(kWorkedMessage.data(), kWorkedMessage.size()), 0xEA78);
    Bytes wire;
    AppendBoardFrame(wire, kWorkedMessage.data(), kWorkedMessage.size());
    EXPECT_EQ(wire, kWorkedWire);
}

TEST(BoardFrame, CrcCheckValue)
{
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(BoardCrc(digits.data(), digits.size()), 0x29B1);
}

TEST(BoardFrame, StuffsDleInMessageAndCrc)
{
    // Find a message whose CRC holds a DLE, so stuffing of the CRC bytes is covered too.
    Bytes message = {0x00, 0x10, 0xE3, 0x10, 0x10, 0x00, 0x00, 0x00};
    // Varies the last byte until either CRC byte is 0x10. The loop can also run out of values, so
    // the assertion after it confirms that one was found.
    for (int v = 0; v < 256 && (LineCrc(message) & 0xFF) != 0x10 && (LineCrc(message) >> 8) != 0x10; ++v)
        message.back() = static_cast<uint8_t>(v);
    ASSERT_TRUE((LineCrc(message) & 0xFF) == 0x10 || (LineCrc(message) >> 8) == 0x10);
    Bytes wire;
    AppendBoardFrame(wire, message.data(), message.size());
    EXPECT_EQ(wire, WireFrame(message));
    const Fed fed = FeedAll(wire);
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0], WithCrc(message));
}

// A wrong CRC does not stop the receiver from completing the frame, nor is it counted here as a
// drop; BoardBodyCrcGood finds it. The length 10 below is 8 message bytes plus 2 CRC bytes.
TEST(BoardFrame, CorruptedCrcIsDetected)
{
    Bytes wire;
    AppendBoardFrame(wire, kWorkedMessage.data(), kWorkedMessage.size(), true);
    const Fed fed = FeedAll(wire);
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_FALSE(BoardBodyCrcGood(fed.frames[0].data(), fed.frames[0].size()));
    EXPECT_TRUE(BoardBodyCrcGood(WithCrc(kWorkedMessage).data(), 10));
}

TEST(BoardFrameReceiver, CompletesOnlyAtTheLastByteOfEveryPrefix)
{
    for (size_t cut = 0; cut < kWorkedWire.size(); ++cut) {
        BoardFrameReceiver rx;
        for (size_t i = 0; i < cut; ++i)
            ASSERT_FALSE(rx.Feed(kWorkedWire[i])) << "cut " << cut;
        bool done = false;
        // Keeps just the result of the last byte. An early completion is caught by a longer cut,
        // since the largest one checks the first 14 of the 15 bytes.
        for (size_t i = cut; i < kWorkedWire.size(); ++i)
            done = rx.Feed(kWorkedWire[i]);
        ASSERT_TRUE(done) << "cut " << cut;
        EXPECT_EQ(Bytes(rx.Body(), rx.Body() + rx.BodyLength()), WithCrc(kWorkedMessage));
    }
}

struct StreamCase {
    const char* name;
    Bytes wire;
    size_t frames;
    uint64_t dropped;
    bool endsInWorked = true;
};

TEST(BoardFrameReceiver, Streams)
{
    // 0x55 needs no stuffing, so the number of bytes between the markers is exactly the body
    // length: one past the capacity here, and equal to it below.
    const Bytes tooLong = Concat({{0x10, 0x01}, Bytes(kBoardFrameCapacity + 1, 0x55), {0x10, 0x03}});
    const Bytes justFits = Concat({{0x10, 0x01}, Bytes(kBoardFrameCapacity, 0x55), {0x10, 0x03}});
    // A start marker directly followed by another loses nothing, but one with body bytes after it
    // counts as a dropped frame. An empty body still completes, and after an oversized frame the
    // receiver must pick up the next one.
    const StreamCase cases[] = {
        {"noise before", Concat({{0x00, 0xFF, 0x03, 0x01, 0x10, 0x42}, kWorkedWire}), 1, 0},
        {"repeated start", Concat({{0x10, 0x01, 0x10, 0x01}, kWorkedWire}), 1, 0},
        {"start cut by a new start", Concat({{0x10, 0x01, 0x80, 0x55}, kWorkedWire}), 1, 1},
        {"DLE then other", Concat({{0x10, 0x01, 0x80, 0x10, 0x42}, kWorkedWire}), 1, 1},
        {"DLE ETX outside", Concat({{0x10, 0x03}, kWorkedWire}), 1, 0},
        {"back to back", Concat({kWorkedWire, kWorkedWire}), 2, 0},
        {"noise ending in DLE", Concat({{0x42, 0x10}, kWorkedWire}), 1, 0},
        {"empty body", {0x10, 0x01, 0x10, 0x03}, 1, 0, false},
        {"capacity", justFits, 1, 0, false},
        {"over capacity", Concat({tooLong, kWorkedWire}), 1, 1},
    };
    for (const StreamCase& c : cases) {
        const Fed fed = FeedAll(c.wire);
        EXPECT_EQ(fed.frames.size(), c.frames) << c.name;
        EXPECT_EQ(fed.dropped, c.dropped) << c.name;
        // The count check above does not stop the test, so back() needs its own guard against an
        // empty list.
        if (c.endsInWorked && !fed.frames.empty()) {
            EXPECT_EQ(fed.frames.back(), WithCrc(kWorkedMessage)) << c.name;
        }
    }
}

} // namespace
