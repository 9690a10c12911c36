// The frame decoder and the monitor's line over a table of messages of every type, short and
// malformed ones among them, each in a buffer of exactly its own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "board/catalogue.h"
#include "monitor/frame_text.h"
#include "stack/tap.h"
#include "tests/support/wire.h"

namespace {

using testsupport::Bytes;

// Checks the text made from protocol messages and captured frames, the identifiers taken out of
// them, and the filter by variable name. Id and Cat build messages from parts, Decoded runs the
// decoder on a copy, and Frame wraps bytes as a captured frame for the line and filter tests. In a
// message the first byte is the class, the second the sequence number and the third the type; the
// payload follows. Most expected strings are compared whole, so a change of wording in the decoder
// must be made here as well.
Bytes Id(uint32_t id)
{
    Bytes b;
    testsupport::PutId(b, id);
    return b;
}

// Lets one message mix literal bytes in braces with the results of Id.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    return testsupport::Concat(parts);
}

// The text of a message decoded from a heap block of exactly its size, so a read past it is caught.
std::string Decoded(const Bytes& m)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size() + (m.empty() ? 1 : 0)]);
    if (!m.empty())
        std::memcpy(exact.get(), m.data(), m.size());
    // An empty message goes in as a null pointer, so the decoder has to check the size before its
    // first read.
    return DecodeMessage(m.empty() ? nullptr : exact.get(), m.size());
}

// The digital variables have values of one byte and the analog ones of two, so a list that holds
// both shows whether the decoder steps by the right size.
const uint32_t kDigIn2 = VarId(IO_DIG_IN, 2);
const uint32_t kAnalogIn1 = VarId(IO_ANALOG_IN, 1);
const uint32_t kDigOut3 = VarId(IO_DIG_OUT, 3);
const uint32_t kAnalogIn8 = VarId(IO_ANALOG_IN, 8);

// Only the high nibble picks the class: 0x4F still reads as an error and 0x2A as a notice, while
// 0x55 matches no known class and is printed as a number. A damaged message keeps whatever could
// be decoded before the damage, followed by the reason in parentheses.
TEST(DecodeMessage, EveryTypeShortAndMalformedOnes)
{
    // In "list answer", 00 10 EB 02 is an answer with sequence number 16, type VAR_LIST and a
    // count of 2. Two identifiers of four bytes follow, then the values back to back in the same
    // order: 81 for IO_DIG_IN[2], and 34 12, low byte first, for 0x1234. The message carries no
    // value sizes; they follow from the variables. One of unknown size takes no bytes, so after
    // VAR99 the 0x42 still goes to IO_DIG_IN[2]. When the identifiers themselves are cut short, no
    // values are shown.
    const struct {
        const char* what;
        Bytes message;
        const char* text;
    } cases[] = {
        {"empty", {}, "seq=- empty message"},
        {"class only", {0x80}, "seq=- request (malformed: 1 byte, no type)"},
        {"no type", {0x00, 0x05}, "seq=5 answer (malformed: 2 bytes, no type)"},
        {"list request", Cat({{0x80, 0x10, 0xEB, 0x01}, Id(VarId(IO_DIG_IN))}),
         "seq=16 request VAR_LIST n=1 IO_DIG_IN[0]"},
        {"list request of two", Cat({{0x80, 0x11, 0xEB, 0x02}, Id(kDigIn2), Id(VarId(RTC_TIME))}),
         "seq=17 request VAR_LIST n=2 IO_DIG_IN[2] RTC_TIME"},
        {"list request cut short", Cat({{0x80, 0x01, 0xEB, 0x02}, Id(kDigIn2), {0x0D, 0x00}}),
         "seq=1 request VAR_LIST n=2 IO_DIG_IN[2] (cut short: 1 of 2 identifiers)"},
        {"list request with bytes after", Cat({{0x80, 0x01, 0xEB, 0x01}, Id(kDigIn2), {0xAA}}),
         "seq=1 request VAR_LIST n=1 IO_DIG_IN[2] (1 byte after the identifiers)"},
        {"list request without a count", {0x80, 0x01, 0xEB},
         "seq=1 request VAR_LIST (malformed: 0 bytes after the type, a list needs 1)"},
        {"list answer", Cat({{0x00, 0x10, 0xEB, 0x02}, Id(kDigIn2), Id(kAnalogIn1), {0x81, 0x34, 0x12}}),
         "seq=16 answer VAR_LIST n=2 IO_DIG_IN[2]=0x81 IO_ANALOG_IN[1]=0x1234"},
        {"list answer, values cut short", Cat({{0x00, 0x10, 0xEB, 0x02}, Id(kDigIn2), Id(kAnalogIn1), {0x81, 0x34}}),
         "seq=16 answer VAR_LIST n=2 IO_DIG_IN[2]=0x81 IO_ANALOG_IN[1]=? (values cut short after 2 bytes)"},
        {"list answer, bytes after the values",
         Cat({{0x00, 0x10, 0xEB, 0x01}, Id(kDigIn2), {0x81, 0xFF}}),
         "seq=16 answer VAR_LIST n=1 IO_DIG_IN[2]=0x81 (1 byte after the values)"},
        {"list answer, a number without a size", Cat({{0x00, 0x02, 0xEB, 0x02}, Id(VarId(99)), Id(kDigIn2), {0x42}}),
         "seq=2 answer VAR_LIST n=2 VAR99=? IO_DIG_IN[2]=0x42"},
        {"list answer, identifiers cut short", Cat({{0x00, 0x02, 0xEB, 0x46}, Id(kDigIn2), Id(kAnalogIn1)}),
         "seq=2 answer VAR_LIST n=70 IO_DIG_IN[2] IO_ANALOG_IN[1] (cut short: 2 of 70 identifiers)"},
        {"list answer without values", Cat({{0x00, 0x02, 0xEB, 0x01}, Id(kDigIn2)}),
         "seq=2 answer VAR_LIST n=1 IO_DIG_IN[2]=? (values cut short after 0 bytes)"},
        {"empty list answer", {0x00, 0x02, 0xEB, 0x00}, "seq=2 answer VAR_LIST n=0"},
        {"write request", Cat({{0x80, 0x05, 0xE3}, Id(kDigOut3), {0x80}}), "seq=5 request VAR_WRITE IO_DIG_OUT[3]=0x80"},
        {"write request of a clock", Cat({{0x80, 0xFF, 0xE3}, Id(VarId(RTC_TIME)), {0x40, 0xB0, 0x5C, 0x49}}),
         "seq=255 request VAR_WRITE RTC_TIME=0x495CB040"},
        {"write request of the wrong size", Cat({{0x80, 0x05, 0xE3}, Id(kDigOut3), {0x80, 0x00}}),
         "seq=5 request VAR_WRITE IO_DIG_OUT[3]=[80 00] (2 bytes of value, IO_DIG_OUT[3] has 1 byte)"},
        {"write request of an unknown number", Cat({{0x80, 0x05, 0xE3}, Id(VarId(300)), {0x01, 0x02}}),
         "seq=5 request VAR_WRITE VAR300=[01 02]"},
        {"write request without a value", Cat({{0x80, 0x05, 0xE3}, Id(kDigOut3)}),
         "seq=5 request VAR_WRITE (malformed: 4 bytes after the type, a write needs 5)"},
        {"write answer", Cat({{0x00, 0x05, 0xE3}, Id(kDigOut3)}), "seq=5 answer VAR_WRITE IO_DIG_OUT[3]"},
        {"write answer cut short", {0x00, 0x05, 0xE3, 0x0A, 0x80},
         "seq=5 answer VAR_WRITE (malformed: 2 bytes after the type, a write answer needs 4)"},
        {"error answer", {0x40, 0x07, 0xEB, 0xEE, 0x00}, "seq=7 error VAR_LIST code=0x00EE"},
        {"error answer of another nibble", {0x4F, 0x07, 0xE3, 0x03, 0x00}, "seq=7 error VAR_WRITE code=0x0003"},
        {"error answer cut short", {0x40, 0x07, 0xEB, 0xEE},
         "seq=7 error VAR_LIST (malformed: 1 byte after the type, an error code needs 2)"},
        {"error answer with bytes after", {0x40, 0x07, 0xEB, 0x01, 0x00, 0x09},
         "seq=7 error VAR_LIST code=0x0001 (1 byte after the code)"},
        {"value notice", Cat({{0x20, 0x03, 0xE2}, Id(kAnalogIn8), {0x2B, 0x1A}}),
         "seq=3 notice VAR_VALUE IO_ANALOG_IN[8]=0x1A2B"},
        {"value notice with bytes after", Cat({{0x20, 0x03, 0xE2}, Id(kAnalogIn8), {0x2B, 0x1A, 0x00}}),
         "seq=3 notice VAR_VALUE IO_ANALOG_IN[8]=0x1A2B (1 byte after the value)"},
        {"value notice cut short", Cat({{0x20, 0x03, 0xE2}, Id(kAnalogIn8), {0x2B}}),
         "seq=3 notice VAR_VALUE IO_ANALOG_IN[8]=[2B] (1 byte of value, IO_ANALOG_IN[8] has 2 bytes)"},
        {"value notice without an identifier", {0x20, 0x03, 0xE2, 0x0B, 0x00},
         "seq=3 notice VAR_VALUE (malformed: 2 bytes after the type, a value needs 4)"},
        {"byte notice", {0x20, 0x04, 0xE6, 0x05}, "seq=4 notice BYTE 0x05"},
        {"byte notice of another nibble", {0x2A, 0x04, 0xE6, 0x05, 0x06}, "seq=4 notice BYTE 0x05 (1 byte after the byte)"},
        {"byte notice without its byte", {0x20, 0x04, 0xE6},
         "seq=4 notice BYTE (malformed: 0 bytes after the type, a byte message needs 1)"},
        {"answer of another type", {0x00, 0x09, 0xE7, 0x01, 0x02}, "seq=9 answer type=0xE7 (2 bytes of payload)"},
        {"answer of another type, no payload", {0x00, 0x09, 0x00}, "seq=9 answer type=0x00"},
        {"another class", Cat({{0x55, 0x09, 0xE3}, Id(kDigOut3)}), "seq=9 class=0x55 VAR_WRITE IO_DIG_OUT[3]"},
        {"request of a type the tool never sends", {0x80, 0x01, 0xE6, 0x07}, "seq=1 request BYTE (1 byte of payload)"},
    };
    for (const auto& c : cases) {
        // A failed row does not stop the loop, so the trace has to say which one it was.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decoded(c.message), c.text);
    }
}

// Every prefix of messages of each type, and bytes of every value after a header: the decoder
// reads nothing beyond the length and says something of every one of them.
TEST(DecodeMessage, EveryPrefixAndEveryByteDecodesWithinItsLength)
{
    // 23 bytes: a header with its count, three identifiers, then values of one, two and four
    // bytes. Its prefixes therefore end inside the header, inside each identifier and inside the
    // longer values.
    const Bytes longest = Cat({{0x00, 0x10, 0xEB, 0x03}, Id(kDigIn2), Id(kAnalogIn1), Id(VarId(CALIBRATION)),
                               {0x81, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04}});
    const Bytes others[] = {Cat({{0x80, 0x05, 0xE3}, Id(kDigOut3), {0x80}}), {0x40, 0x07, 0xEB, 0xEE, 0x00},
                            Cat({{0x20, 0x03, 0xE2}, Id(kAnalogIn8), {0x2B, 0x1A}}), {0x20, 0x04, 0xE6, 0x05}};
    for (const Bytes* m : {&longest, &others[0], &others[1], &others[2], &others[3]}) {
        // Runs from the empty message up to and including the whole one.
        for (size_t n = 0; n <= m->size(); ++n) {
            const std::string text = Decoded(Bytes(m->begin(), m->begin() + long(n)));
            // Even a message too short for a sequence number starts this way, with "seq=-".
            EXPECT_EQ(text.rfind("seq=", 0), 0u) << n;
        }
    }
    // 0x13 stands for a class that is none of the known four. Tails of 0 to 5 bytes lie on both
    // sides of the four bytes of an identifier and reach the five that a write needs. They are
    // filled with the type byte, so a list (0xEB) claims 235 identifiers with at most four bytes
    // after its count.
    for (int cls : {0x00, 0x20, 0x40, 0x80, 0x13})
        for (int type = 0; type < 256; ++type)
            for (size_t tail = 0; tail < 6; ++tail)
                EXPECT_FALSE(Decoded(Cat({{uint8_t(cls), 0x01, uint8_t(type)}, Bytes(tail, uint8_t(type))})).empty());
}

TEST(MessageVariables, TheIdentifiersAMessageNames)
{
    // A null pointer gives an empty list even when the length claims five bytes.
    EXPECT_EQ(MessageVariables(nullptr, 5), std::vector<uint32_t>{});
    const Bytes list = Cat({{0x00, 0x10, 0xEB, 0x02}, Id(kDigIn2), Id(kAnalogIn1), {0x81, 0x34, 0x12}});
    EXPECT_EQ(MessageVariables(list.data(), list.size()), (std::vector<uint32_t>{kDigIn2, kAnalogIn1}));
    // The count says two, but only one byte of the second identifier is there; just the complete
    // one is returned.
    const Bytes cut = Cat({{0x80, 0x10, 0xEB, 0x02}, Id(kDigIn2), {0x0B}});
    EXPECT_EQ(MessageVariables(cut.data(), cut.size()), std::vector<uint32_t>{kDigIn2});
    const Bytes write = Cat({{0x00, 0x05, 0xE3}, Id(kDigOut3)});
    EXPECT_EQ(MessageVariables(write.data(), write.size()), std::vector<uint32_t>{kDigOut3});
    // The type is that of a write, but an error's payload is a code, which must not be taken for
    // an identifier.
    const Bytes error = {0x40, 0x07, 0xE3, 0xEE, 0x00};
    EXPECT_TRUE(MessageVariables(error.data(), error.size()).empty());
}

// The copy has no bound of its own, so bytes must fit in the frame's fixed buffer. The CRC flag is
// taken as given and not worked out from the bytes, so a caller can pair any content with either
// state.
TapFrame Frame(TapDirection direction, const Bytes& bytes, uint64_t micros, bool crcGood = true)
{
    TapFrame f;
    f.direction = direction;
    f.micros = micros;
    f.crcGood = crcGood;
    f.length = uint16_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.bytes);
    return f;
}

TEST(FrameLine, MillisecondsDirectionDecodedMessageAndItsBytes)
{
    const Bytes request = Cat({{0x80, 0x10, 0xEB, 0x01}, Id(VarId(IO_DIG_IN))});
    // Microseconds are cut to whole milliseconds, not rounded: 152999 gives 152. The sequence
    // number is decimal in the text (16) and hexadecimal among the bytes after the bar (10).
    EXPECT_EQ(FrameLine(Frame(TapDirection::kSent, request, 152999)),
              "152 tx seq=16 request VAR_LIST n=1 IO_DIG_IN[0] | 80 10 EB 01 09 00 00 00");
    const Bytes answer = Cat({{0x00, 0x10, 0xEB, 0x01}, Id(kDigIn2), {0x81}});
    EXPECT_EQ(FrameLine(Frame(TapDirection::kReceived, answer, 163000)),
              "163 rx seq=16 answer VAR_LIST n=1 IO_DIG_IN[2]=0x81 | 00 10 EB 01 09 00 01 00 81");
    // A wrong CRC: the body still holds it; the line shows the message without it.
    const Bytes spoilt = testsupport::WithCrc(answer, false);
    EXPECT_EQ(FrameLine(Frame(TapDirection::kReceived, spoilt, 170000, false)),
              "170 rx seq=16 answer VAR_LIST n=1 IO_DIG_IN[2]=0x81 [wrong CRC: dropped] | 00 10 EB 01 09 00 01 00 81");
    // One byte is too short to hold a CRC, so the line says "no CRC" rather than "wrong CRC",
    // although crcGood is false in both cases, and the byte is shown as message.
    EXPECT_EQ(FrameLine(Frame(TapDirection::kReceived, {0x10}, 999, false)),
              "0 rx seq=- class=0x10 (malformed: 1 byte, no type) [no CRC: dropped] | 10");
    // With no bytes to show, the line ends at the bar without a space after it.
    EXPECT_EQ(FrameLine(Frame(TapDirection::kReceived, {}, 0, false)), "0 rx seq=- empty message [no CRC: dropped] |");
    TapFrame overlong = Frame(TapDirection::kReceived, {0x00, 0x01, 0xE7}, 0);
    overlong.length = 60000; // never more than the frame holds
    // The length field alone cannot be relied on: 60000 is cut to the buffer's size, and FrameLine
    // has to stay within that as well.
    EXPECT_EQ(TapMessageLength(overlong), kTapMaxBytes);
    EXPECT_FALSE(FrameLine(overlong).empty());
}

TEST(FrameNamesVariable, AnyNamedVariableWithTheTextIgnoringCase)
{
    const TapFrame answer =
        Frame(TapDirection::kReceived, Cat({{0x00, 0x10, 0xEB, 0x02}, Id(kDigIn2), Id(kAnalogIn1), {0x81, 0x34, 0x12}}), 0);
    // An empty text matches this frame, which names two variables.
    EXPECT_TRUE(FrameNamesVariable(answer, ""));
    EXPECT_TRUE(FrameNamesVariable(answer, "io_analog_in"));
    EXPECT_TRUE(FrameNamesVariable(answer, "IO_ANALOG_IN[1]"));
    // The text may stand anywhere in the name, here in the middle of IO_DIG_IN[2].
    EXPECT_TRUE(FrameNamesVariable(answer, "dig_in[2]"));
    // The name must contain the text and not the reverse: IO_ANALOG_IN[1] does not contain
    // "IO_ANALOG_IN[11]".
    EXPECT_FALSE(FrameNamesVariable(answer, "IO_ANALOG_IN[11]"));
    EXPECT_FALSE(FrameNamesVariable(answer, "IO_DIG_OUT"));
    const TapFrame error = Frame(TapDirection::kReceived, {0x40, 0x07, 0xEB, 0xEE, 0x00}, 0);
    // An error answer names no variable, so even a text common to many names finds nothing.
    EXPECT_FALSE(FrameNamesVariable(error, "IO"));
}

} // namespace
