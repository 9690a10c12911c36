/*
 * Pins the packing of a variable's number and index into one identifier, and the catalogue's
 * answers about a number: size, name, channels, writability and state texts. The expected values
 * are written out as literal tables, so a changed catalogue row fails here until its table is
 * changed too. The tests share no state and can run in any order.
 */
#include "board/catalogue.h"

#include <gtest/gtest.h>

#include <string>

TEST(Identifier, ComposesNumberAndIndex)
{
    // The number fills the low 12 bits and the index starts at bit 15: 5 << 15 is 0x28000, and
    // with number 0xA that makes 0x2800A.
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
    // Sets the bits that belong to neither field, 12 to 14 and 21 to 31, around number 10 and
    // index 5.
    const uint32_t noisy = 0x2800A | 0x7000u | 0xFFE00000u;
    EXPECT_EQ(VarNumber(noisy), IO_DIG_OUT);
    EXPECT_EQ(VarIndex(noisy), 5);
}

TEST(Catalogue, ValueSizes)
{
    // The position in the table is the variable number. Numbers without a name, such as 3, still
    // have a size here.
    const uint8_t expected[25] = {4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 4, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1};
    for (uint32_t n = 0; n < 25; ++n)
        EXPECT_EQ(VarValueSize(n), expected[n]) << "number " << n;
    // The first number past the table, the largest 12-bit one and values beyond 12 bits have size
    // 0.
    for (uint32_t n : {25u, 26u, 100u, 4095u, 0xFFFFFFFFu})
        EXPECT_EQ(VarValueSize(n), 0) << "number " << n;
}

TEST(Catalogue, NamesRoundTrip)
{
    // The loop relies on the names being consecutive: a gap between the first and the last would
    // stop it at the empty name.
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

TEST(Catalogue, RowsOfEveryNumber)
{
    EXPECT_EQ(kLastVarNumber, TWI_TEST_STATE);
    const struct {
        uint16_t number;
        uint8_t channels;
        bool writable;
    } rows[] = {
        {IO_DIG_IN, 6, false},       {IO_DIG_OUT, 6, true},         {IO_ANALOG_IN, 24, false},
        {IO_ANALOG_OUT, 8, true},    {RTC_TIME, 1, true},           {COMM_UART_COUNT, 1, false},
        {COMM_CAN_COUNT, 1, false},  {COMM_TEST_STATE, 1, false},   {COMM_TEST_SELECT, 1, true},
        {XBUS_TEST, 1, true},        {XBUS_LINES, 1, false},        {COMM_LINK_PRESENT, 1, false},
        {CALIBRATION, 1, false},     {TWI_TEST_SELECT, 1, true},    {TWI_DEVICE_COUNT, 1, false},
        {TWI_TEST_STATE, 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(VarChannelCount(r.number), r.channels);
        EXPECT_EQ(VarWritable(r.number), r.writable);
    }
    // Numbers without a name have neither channels nor writes, whatever their size.
    for (uint32_t n : {0u, 1u, 8u, 25u, 4095u, 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(VarChannelCount(n), 0);
        EXPECT_FALSE(VarWritable(n));
        EXPECT_TRUE(VarName(n).empty());
    }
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
    // Both texts come from the same byte but from different tables: 2 is "OK" for a test and "Addr
    // test" for the bus. Building a string makes the comparison go by content, not by pointer.
    for (const auto& r : rows) {
        EXPECT_EQ(std::u16string(TestStateText(r.value)), r.test) << int(r.value);
        EXPECT_EQ(std::u16string(XbusStateText(r.value)), r.xbus) << int(r.value);
    }
}
