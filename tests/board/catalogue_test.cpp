#include "board/catalogue.h"

#include <gtest/gtest.h>

#include <string>

TEST(Identifier, ComposesNumberAndIndex)
{
    EXPECT_EQ(VarId(IO_DIG_OUT, 0), 0xAu);
    EXPECT_EQ(VarId(IO_DIG_OUT, 1), 0x800Au);
    EXPECT_EQ(VarId(IO_DIG_OUT, 5), 0x2800Au);
    EXPECT_EQ(VarId(IO_ANALOG_OUT, 1), 0x800Cu);
    EXPECT_EQ(VarId(RTC_TIME), 13u);
    // The index keeps only its six bits.
    EXPECT_EQ(VarId(IO_ANALOG_IN, 0x40 | 3), VarId(IO_ANALOG_IN, 3));
}

TEST(Identifier, DecodingIgnoresTheZeroBits)
{
    EXPECT_EQ(VarNumber(0x2800A), IO_DIG_OUT);
    EXPECT_EQ(VarIndex(0x2800A), 5);
    const uint32_t noisy = 0x2800A | 0x7000u | 0xFFE00000u;
    EXPECT_EQ(VarNumber(noisy), IO_DIG_OUT);
    EXPECT_EQ(VarIndex(noisy), 5);
}

TEST(Catalogue, ValueSizes)
{
    const uint8_t expected[25] = {4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 4, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1};
    for (uint32_t n = 0; n < 25; ++n)
        EXPECT_EQ(VarValueSize(n), expected[n]) << "number " << n;
    for (uint32_t n : {25u, 26u, 100u, 4095u, 0xFFFFFFFFu})
        EXPECT_EQ(VarValueSize(n), 0) << "number " << n;
}

TEST(Catalogue, NamesRoundTrip)
{
    for (uint16_t n = IO_DIG_IN; n <= TWI_TEST_STATE; ++n) {
        const auto name = VarName(n);
        ASSERT_FALSE(name.empty()) << n;
        EXPECT_EQ(VarByName(name), n);
    }
    EXPECT_TRUE(VarName(3).empty());
    EXPECT_FALSE(VarByName("io_dig_in").has_value());
    EXPECT_FALSE(VarByName("").has_value());
    EXPECT_EQ(VarChannelCount(IO_ANALOG_IN), 24);
    EXPECT_EQ(VarChannelCount(RTC_TIME), 1);
    EXPECT_TRUE(VarWritable(XBUS_TEST));
    EXPECT_FALSE(VarWritable(XBUS_LINES));
}

TEST(Catalogue, StateTexts)
{
    const struct {
        uint8_t value;
        const char16_t* test;
        const char16_t* xbus;
    } rows[] = {
        {0, u"Not running", u"N/A"}, {1, u"Running", u"Not running"}, {2, u"OK", u"Addr test"},
        {3, u"ERROR", u"Data test"}, {4, u"NO RESPONSE", u"ERROR"},  {5, u"???", u"???"},
        {9, u"???", u"???"},         {255, u"???", u"???"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(std::u16string(TestStateText(r.value)), r.test) << int(r.value);
        EXPECT_EQ(std::u16string(XbusStateText(r.value)), r.xbus) << int(r.value);
    }
}
