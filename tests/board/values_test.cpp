// Board values as bytes and as text: the byte order, one value by its size, the list walk, the
// NAME[index]=VALUE form and the clock and calibration texts.
#include "board/catalogue.h"
#include "board/values.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(LittleEndian, LeastSignificantByteFirst)
{
    // The second argument is the number of bytes to take. None gives 0, and more than four are cut
    // to four, so 0xAA stays out of the result.
    const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0xAA};
    EXPECT_EQ(LittleEndian(bytes, 0), 0u);
    EXPECT_EQ(LittleEndian(bytes, 1), 0x78u);
    EXPECT_EQ(LittleEndian(bytes, 2), 0x5678u);
    EXPECT_EQ(LittleEndian(bytes, 4), 0x12345678u);
    EXPECT_EQ(LittleEndian(bytes, 5), 0x12345678u) << "a fifth byte does not count";
    // The last byte is a marker: a four-byte write must leave 0xEE as it is.
    uint8_t out[5] = {0, 0, 0, 0, 0xEE};
    PutLittleEndian(0x12345678u, 4, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xEE}));
    PutLittleEndian(0xABCD, 2, out);
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(out[1], 0xAB);
    // This byte is left from the four-byte write before, which shows that a two-byte write stops
    // after two.
    EXPECT_EQ(out[2], 0x34);
}

TEST(DecodeVarValue, TakesTheCatalogueSizeAndNeedsAllOfIt)
{
    // Heap copies, so that a read past the end is caught by the address checker.
    auto bytes = std::make_unique<uint8_t[]>(4);
    // The same bytes serve several sizes: four give 0x495CB040, the first two 0xB040 and the first
    // one 0x40.
    const uint8_t pattern[4] = {0x40, 0xB0, 0x5C, 0x49};
    std::copy(pattern, pattern + 4, bytes.get());
    const auto clock = DecodeVarValue(VarId(RTC_TIME), bytes.get(), 4);
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->size, 4);
    EXPECT_EQ(clock->value, 0x495CB040u);
    EXPECT_EQ(DecodeVarValue(VarId(IO_ANALOG_IN, 3), bytes.get(), 4)->value, 0xB040u);
    EXPECT_EQ(DecodeVarValue(VarId(IO_DIG_IN, 5), bytes.get(), 1)->value, 0x40u);
    // A value that is only partly there is refused, not filled up with zeros: the clock needs four
    // bytes and gets three.
    EXPECT_FALSE(DecodeVarValue(VarId(RTC_TIME), bytes.get(), 3));
    EXPECT_FALSE(DecodeVarValue(VarId(IO_DIG_IN), bytes.get(), 0));
    EXPECT_FALSE(DecodeVarValue(VarId(IO_DIG_IN), nullptr, 4));
    EXPECT_FALSE(DecodeVarValue(25, bytes.get(), 4)) << "a number without a size has no value";
    // The extra bits lie outside number and index, so the size is still that of IO_DIG_OUT, one
    // byte.
    EXPECT_EQ(DecodeVarValue(VarId(IO_DIG_OUT, 5) | 0x7000 | 0xFFE00000u, bytes.get(), 1)->value, 0x40u);
}

// Takes values until Next refuses. The walk is passed by reference, so the caller can ask it
// afterwards how far it came.
std::vector<VarValue> WalkAll(VarListWalk& walk)
{
    std::vector<VarValue> out;
    VarValue v;
    while (walk.Next(v))
        out.push_back(v);
    return out;
}

TEST(VarListWalk, ValuesByTheCatalogueSizes)
{
    const uint32_t ids[] = {VarId(IO_DIG_IN, 1), VarId(IO_ANALOG_IN, 2), VarId(RTC_TIME), VarId(COMM_TEST_STATE)};
    // The sizes 1, 2, 4 and 1 use up the eight bytes exactly, which is what makes the walk
    // complete.
    const uint8_t values[] = {0x81, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02};
    VarListWalk walk(4, ids, values, sizeof values);
    const std::vector<VarValue> out = WalkAll(walk);
    EXPECT_TRUE(walk.Complete());
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].value, 0x81u);
    EXPECT_EQ(out[1].value, 0x1234u);
    EXPECT_EQ(out[2].value, 0x12345678u);
    EXPECT_EQ(out[3].value, 2u);
    EXPECT_EQ(out[3].id, VarId(COMM_TEST_STATE));
}

TEST(VarListWalk, OffsetsOfAnAnalogInputTheClockAndAPort)
{
    const uint32_t ids[] = {VarId(IO_ANALOG_IN, 0), VarId(RTC_TIME), VarId(IO_DIG_IN, 0)};
    // The offsets follow from the sizes before them: the analog input is at 0, the clock at 2 and
    // the port at 6. The first two bytes read 0x03E8, which is 1000.
    const uint8_t values[] = {0xE8, 0x03, 0x40, 0xB0, 0x5C, 0x49, 0x0B};
    VarListWalk walk(3, ids, values, sizeof values);
    const std::vector<VarValue> out = WalkAll(walk);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].value, 1000u);
    EXPECT_EQ(out[1].value, 0x495CB040u);
    EXPECT_EQ(out[2].value, 0x0Bu);
}

TEST(VarListWalk, NumbersWithoutSizeTakeNoBytesAndTheWalkGoesOn)
{
    const uint32_t ids[] = {VarId(IO_DIG_IN, 1),    25, 4095, VarId(IO_ANALOG_IN, 2),
                            VarId(RTC_TIME), VarId(IO_DIG_IN, 3)};
    // Numbers 25 and 4095 take nothing, so IO_ANALOG_IN[2] starts at offset 1 and the clock at
    // offset 3. The last id would fit in the remaining two bytes, but the walk does not skip ahead
    // to it, since its offset depends on the clock's size.
    const uint8_t values[] = {0x11, 0x34, 0x12, 0x00, 0x00};
    VarListWalk walk(6, ids, values, sizeof values);
    const std::vector<VarValue> out = WalkAll(walk);
    ASSERT_EQ(out.size(), 4u) << "the clock needs four bytes where two are left";
    // Identifiers without a size count as walked, so the number is 4 although only two of them
    // took bytes.
    EXPECT_EQ(walk.Walked(), 4u);
    EXPECT_FALSE(walk.Complete());
    EXPECT_EQ(out[0].value, 0x11u);
    EXPECT_EQ(out[1].size, 0);
    EXPECT_EQ(out[2].size, 0);
    EXPECT_EQ(out[3].value, 0x1234u);
}

TEST(VarListWalk, StopsAtTheFirstValueThatIsNotThere)
{
    const uint32_t ids[] = {VarId(IO_DIG_IN, 0), VarId(RTC_TIME), VarId(IO_DIG_IN, 1)};
    const uint8_t pattern[] = {1, 2, 3, 4, 5, 6};
    for (size_t length = 0; length <= sizeof pattern; ++length) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> cut(pattern, pattern + length);
        VarListWalk walk(3, ids, cut.data(), cut.size());
        // The three values end after 1, 5 and 6 bytes, so a length of 4 still gives one value and
        // a length of 5 gives two.
        const size_t expected = length == 0 ? 0 : length < 5 ? 1 : length < 6 ? 2 : 3;
        EXPECT_EQ(WalkAll(walk).size(), expected);
        EXPECT_EQ(walk.Complete(), expected == 3);
    }
    // With no identifiers there is nothing to miss, so the walk is complete even with null
    // pointers. With a count of 3, a null list or null values must end it at once.
    VarListWalk none(0, nullptr, nullptr, 0);
    EXPECT_TRUE(WalkAll(none).empty());
    EXPECT_TRUE(none.Complete());
    VarListWalk noValues(3, ids, nullptr, 6);
    EXPECT_TRUE(WalkAll(noValues).empty());
    VarListWalk noIds(3, nullptr, pattern, sizeof pattern);
    EXPECT_TRUE(WalkAll(noIds).empty());
}

TEST(VarValueText, NamesWithChannelsCarryTheirIndex)
{
    // The index appears when the catalogue gives the variable several channels, even for index 0,
    // or when the index is not 0, as in RTC_TIME[2]. A number without a name becomes VAR and the
    // number. The last case sets bits outside both fields, which must not show.
    const struct {
        uint32_t id;
        uint32_t value;
        const char* text;
    } cases[] = {
        {VarId(IO_DIG_IN, 3), 128, "IO_DIG_IN[3]=128"},
        {VarId(IO_DIG_OUT, 0), 0, "IO_DIG_OUT[0]=0"},
        {VarId(IO_ANALOG_IN, 23), 65535, "IO_ANALOG_IN[23]=65535"},
        {VarId(RTC_TIME), 4294967295u, "RTC_TIME=4294967295"},
        {VarId(TWI_TEST_STATE), 2, "TWI_TEST_STATE=2"},
        {VarId(RTC_TIME, 2), 1, "RTC_TIME[2]=1"},
        {VarId(5), 7, "VAR5=7"},
        {VarId(300, 1), 7, "VAR300[1]=7"},
        {0x2800A | (7u << 12) | (1u << 21), 9, "IO_DIG_OUT[5]=9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarValueText(c.id, c.value), c.text);
    EXPECT_EQ(VarText(VarId(IO_ANALOG_OUT, 7)), "IO_ANALOG_OUT[7]");
}

TEST(VarHexText, TwoDigitsForEachByteOfTheVariable)
{
    // The digits follow the catalogue size, not the value: 0 in one byte is 0x00, and 17 << 21 in
    // four bytes is 0x02200000.
    const struct {
        uint32_t id;
        uint32_t value;
        const char* text;
    } cases[] = {
        {VarId(IO_DIG_IN, 2), 0x81, "IO_DIG_IN[2]=0x81"},
        {VarId(IO_DIG_OUT, 5), 0, "IO_DIG_OUT[5]=0x00"},
        {VarId(IO_ANALOG_IN, 23), 0xBEEF, "IO_ANALOG_IN[23]=0xBEEF"},
        {VarId(CALIBRATION), 17u << 21, "CALIBRATION=0x02200000"},
        {VarId(RTC_TIME), 0xFFFFFFFF, "RTC_TIME=0xFFFFFFFF"},
        {VarId(300), 0x7, "VAR300=0x07"}, // no size: at least one byte's digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarHexText(c.id, c.value), c.text);
}

TEST(ClockText, FormatsTheSigned32BitSecondsAsUtc)
{
    // Values from 0x80000000 up are read as negative seconds. The limit is -43200, and one second
    // below it the text turns into "E: " with the unsigned value: 4294967296 - 43201 = 4294924095.
    const struct {
        uint32_t t;
        const char* text;
    } cases[] = {
        {0, "01/01/70 00:00:00"},
        {0x495CB040, "01/01/09 12:00:00"},
        {0x7FFFFFFF, "01/19/38 03:14:07"},
        {86399, "01/01/70 23:59:59"},
        {0x80000000, "E: 2147483648"},
        {0xFFFFFFFF, "12/31/69 23:59:59"},       // -1: the twelve hours before 1970 are real instants
        {uint32_t(-43200), "12/31/69 12:00:00"}, // the earliest the clock converts
        {uint32_t(-43201), "E: 4294924095"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClockText(c.t), c.text) << std::hex << c.t;
}

TEST(CalibrationText, Bits21To25InLowerCaseHex)
{
    // Sets the five wanted bits along with the 21 below and two above them, and only 0x1f may come
    // through.
    EXPECT_EQ(CalibrationText(0x1Fu << 21 | 0x1FFFFF | 0xC0000000u), "0x1f");
    EXPECT_EQ(CalibrationText(1u << 21), "0x1");
    EXPECT_EQ(CalibrationText(0), "0x0");
    // 17 is 0x11, and the cases above show that smaller values get no leading zero.
    EXPECT_EQ(CalibrationText(17u << 21), "0x11");
}

} // namespace
