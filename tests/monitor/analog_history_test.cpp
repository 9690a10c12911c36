// The plot's history: fixed rings per channel, look-ups by time across the clock's wrap, and the
// reduction of a span to pixel columns.
#include <gtest/gtest.h>

#include <vector>

#include "monitor/analog_history.h"

namespace {

// Checks how analog variables map to channel numbers, and how a history of timed values per
// channel is stored and read back. The history tests share one static object that is cleared
// before each test, so each starts empty whatever ran before. They add samples in the order of
// arrival and read them through At, Each, Columns and Count.
TEST(AnalogChannel, InputsThenOutputs)
{
    EXPECT_EQ(AnalogChannelOf(VarId(IO_ANALOG_IN, 0)), 0);
    EXPECT_EQ(AnalogChannelOf(VarId(IO_ANALOG_IN, 23)), 23);
    EXPECT_EQ(AnalogChannelOf(VarId(IO_ANALOG_OUT, 0)), 24);
    EXPECT_EQ(AnalogChannelOf(VarId(IO_ANALOG_OUT, 7)), 31);
    // One past the last input must not run on into channel 24, which is output 0.
    EXPECT_EQ(AnalogChannelOf(VarId(IO_ANALOG_IN, 24)), -1);
    EXPECT_EQ(AnalogChannelOf(VarId(IO_ANALOG_OUT, 8)), -1);
    EXPECT_EQ(AnalogChannelOf(VarId(IO_DIG_IN, 0)), -1);
    for (int c = 0; c < kAnalogChannels; ++c)
        EXPECT_EQ(AnalogChannelOf(AnalogChannelId(c)), c);
    EXPECT_FALSE(AnalogIsOutput(23));
    EXPECT_TRUE(AnalogIsOutput(24));
}

class HistoryTest : public ::testing::Test {
protected:
    static AnalogHistory& History()
    {
        static AnalogHistory h; // 6 MB: made once for the suite
        return h;
    }
    void SetUp() override { History().Clear(); }
};

TEST_F(HistoryTest, ColumnsHoldLeastGreatestFirstAndLastOfTheirTime)
{
    AnalogHistory& h = History();
    // 0-99 ms: 10, 50, 30; 100-199: none; 200-299: 5; 300-399: 7 and 70 (400 is outside).
    for (auto [ms, raw] : std::vector<std::pair<uint32_t, uint16_t>>{
             {1000, 10}, {1040, 50}, {1099, 30}, {1200, 5}, {1300, 7}, {1399, 70}, {1400, 99}})
        h.Add(3, ms, raw);
    std::vector<AnalogColumn> c(4);
    // The span is the 400 ms before 1400, its end excluded, so it starts at 1000 and each of the
    // four columns covers 100 ms. Six of the seven samples count; the one at 1400 does not.
    EXPECT_EQ(h.Columns(3, 1400, 400, c.data(), c.size()), 6u);
    EXPECT_TRUE(c[0].any);
    EXPECT_EQ(c[0].min, 10);
    EXPECT_EQ(c[0].max, 50);
    EXPECT_EQ(c[0].first, 10);
    EXPECT_EQ(c[0].last, 30);
    EXPECT_EQ(c[0].firstMs, 1000u);
    EXPECT_EQ(c[0].lastMs, 1099u);
    EXPECT_FALSE(c[1].any);
    EXPECT_EQ(c[2].min, 5);
    EXPECT_EQ(c[2].max, 5);
    EXPECT_EQ(c[3].first, 7);
    EXPECT_EQ(c[3].last, 70);
    // Another channel holds nothing.
    EXPECT_EQ(h.Columns(4, 1400, 400, c.data(), c.size()), 0u);
    // The buffer still held the columns of channel 3, so a call that finds nothing must reset them
    // too.
    EXPECT_FALSE(c[0].any);
    EXPECT_EQ(h.Columns(99, 1400, 400, c.data(), c.size()), 0u);
}

TEST_F(HistoryTest, ValueAtATimeIsTheNewestAtOrBeforeIt)
{
    AnalogHistory& h = History();
    EXPECT_FALSE(h.At(0, 5000));
    h.Add(0, 1000, 1);
    h.Add(0, 2000, 2);
    h.Add(0, 2000, 3);
    h.Add(0, 1500, 4); // late: counts at the newest time
    EXPECT_FALSE(h.At(0, 999));
    EXPECT_EQ(h.At(0, 1000)->raw, 1);
    EXPECT_EQ(h.At(0, 1999)->raw, 1);
    // Three samples now stand at 2000, and the one added last wins.
    EXPECT_EQ(h.At(0, 2000)->raw, 4);
    EXPECT_EQ(h.At(0, 2000)->ms, 2000u);
    std::vector<uint16_t> each;
    // Both ends are included: 1001 leaves out the sample at 1000, and 2000 takes in all three
    // there, in the order they were added.
    h.Each(0, 1001, 2000, [&](const AnalogSample& s) { each.push_back(s.raw); });
    EXPECT_EQ(each, (std::vector<uint16_t>{2, 3, 4}));
}

TEST_F(HistoryTest, ARingKeepsItsNewestValuesAndNoMore)
{
    AnalogHistory& h = History();
    // Ten more than fit, so samples 0 to 9 are overwritten and time 10 is the oldest that can be
    // found.
    for (uint32_t i = 0; i < kHistoryDepth + 10; ++i)
        h.Add(kAnalogChannels - 1, i, uint16_t(i));
    EXPECT_EQ(h.Count(kAnalogChannels - 1), kHistoryDepth);
    EXPECT_EQ(h.Count(0), 0u);
    EXPECT_FALSE(h.At(kAnalogChannels - 1, 9));
    EXPECT_EQ(h.At(kAnalogChannels - 1, 10)->raw, 10);
    EXPECT_EQ(h.At(kAnalogChannels - 1, kHistoryDepth + 9)->raw, uint16_t(kHistoryDepth + 9));
    // Channels just outside the range on both sides: the calls must return without writing to a
    // ring.
    h.Add(-1, 0, 0);
    h.Add(kAnalogChannels, 0, 0);
}

TEST_F(HistoryTest, TimesAcrossTheWrapOfTheMillisecondClock)
{
    AnalogHistory& h = History();
    const uint32_t start = 0xFFFFFF00u;
    // The sum wraps to 0 at i = 256, so time 0xFFFFFFFF holds 255, time 0 holds 256 and time 100
    // holds 356.
    for (uint32_t i = 0; i < 512; ++i)
        h.Add(1, start + i, uint16_t(i));
    EXPECT_EQ(h.At(1, 0xFFFFFFFFu)->raw, 255);
    EXPECT_EQ(h.At(1, 0)->raw, 256);
    EXPECT_EQ(h.At(1, 100)->raw, 356);
    std::vector<AnalogColumn> c(2);
    // The start, 256 - 512, wraps back to 0xFFFFFF00, the time of the first sample; each column
    // covers 256 ms, so the clock's wrap falls exactly between them.
    EXPECT_EQ(h.Columns(1, 256, 512, c.data(), c.size()), 512u);
    EXPECT_EQ(c[0].first, 0);
    EXPECT_EQ(c[0].last, 255);
    EXPECT_EQ(c[1].first, 256);
    EXPECT_EQ(c[1].last, 511);
    // A span longer than what was recorded starts before the first value.
    EXPECT_EQ(h.Columns(1, 256, 600000, c.data(), c.size()), 512u);
    // Each column now covers 300000 ms, and all the samples lie in the last 512 ms, so only the
    // second has values.
    EXPECT_FALSE(c[0].any);
    EXPECT_TRUE(c[1].any);
}

} // namespace
