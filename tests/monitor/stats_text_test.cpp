// The statistics' figures and their text, from readings made up for the purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "monitor/stats_text.h"

namespace {

TEST(StatsLines, EveryFigureAsKeyAndValueInOneOrder)
{
    // The byte counts fill the line: 50000 + 65200 = 115200 bytes in 10 s is 11520 a second, given
    // as 100.0 percent. The 99th percentile, 10.006 ms, is rounded to 10.01.
    LinkStats s;
    s.connection = 2;
    s.micros = 10'000'000;
    s.requests = 300;
    s.answers = 290;
    s.resends = 7;
    s.giveUps = 1;
    s.errorAnswers = 3;
    s.notices = 12;
    s.crcErrors = 2;
    s.malformed = 4;
    s.ignored = 5;
    s.bytesOut = 50000;
    s.bytesIn = 65200;
    s.roundTrips = 290;
    s.roundTripMedianUs = 3250;
    s.roundTripP99Us = 10006;
    EXPECT_EQ(StatsLines(s), "requests=300\n"
                             "answers=290\n"
                             "resends=7\n"
                             "give_ups=1\n"
                             "error_answers=3\n"
                             "notices=12\n"
                             "crc_errors=2\n"
                             "malformed=4\n"
                             "ignored=5\n"
                             "bytes_out=50000\n"
                             "bytes_in=65200\n"
                             "round_trip_median_ms=3.25\n"
                             "round_trip_p99_ms=10.01\n"
                             "round_trips=290\n"
                             "line_use_percent=100.0\n"
                             "seconds=10.0\n");
    // With no round trips the median (index 11) is a dash, so it cannot be taken for a measured
    // zero; the line use (index 14) stays a number.
    LinkStats none;
    const std::vector<StatsItem> items = StatsItems(none);
    ASSERT_EQ(items.size(), 16u);
    EXPECT_EQ(items[11].value, "-");
    EXPECT_EQ(items[14].value, "0.0");
}

TEST(LineUsePercent, BothDirectionsOverTheTimeBetweenTwoReadings)
{
    // The two directions add up: 5760 bytes each way make 11520 in the 2 s between the readings,
    // half of the 23040 that count as full use.
    LinkStats a, b;
    a.connection = b.connection = 1;
    a.micros = 1'000'000;
    b.micros = 3'000'000;
    a.bytesOut = 100;
    a.bytesIn = 200;
    b.bytesOut = 100 + 5760;
    b.bytesIn = 200 + 5760;
    EXPECT_DOUBLE_EQ(LineUsePercent(a, b), 50.0);
    EXPECT_DOUBLE_EQ(LineUsePercent(b, a), 0.0); // no time between them
    LinkStats other = b;
    other.connection = 2;
    EXPECT_DOUBLE_EQ(LineUsePercent(a, other), 0.0); // readings of two connections
    // An empty first reading makes b's totals count in full: 11820 bytes over 3 s, about 34.2
    // percent.
    EXPECT_DOUBLE_EQ(LineUsePercent(LinkStats{}, b), 100.0 * (11520 + 300) / (3 * 11520.0));
}

TEST(NearestRank, TheValueAtTheRankRoundedUp)
{
    const struct {
        std::vector<uint32_t> values;
        unsigned percent;
        uint32_t rank;
    } cases[] = {
        {{}, 50, 0},
        {{7}, 50, 7},
        {{7}, 99, 7},
        {{4, 1, 3, 2}, 50, 2},     // rank 2 of 4
        {{5, 1, 4, 2, 3}, 50, 3},  // rank 3 of 5
        {{5, 1, 4, 2, 3}, 99, 5},  // rank 5 of 5
        {{5, 1, 4, 2, 3}, 1, 1},
        {{9, 9, 1}, 50, 9},        // rank 2 of 3
    };
    // The copy gives a writable buffer, as the table is const. The rank is percent times count
    // over 100, rounded up: 50 percent of 5 is 2.5, so rank 3.
    for (auto c : cases)
        EXPECT_EQ(NearestRank(c.values.data(), c.values.size(), c.percent), c.rank);
    std::vector<uint32_t> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1u);
    std::reverse(hundred.begin(), hundred.end());
    EXPECT_EQ(NearestRank(hundred.data(), hundred.size(), 99), 99u);
    EXPECT_EQ(NearestRank(hundred.data(), hundred.size(), 50), 50u);
}

TEST(RoundTripRing, KeepsTheLastThousand)
{
    // A static ring outlives the test body, so the Clear at the end is also what lets the first
    // expectation hold when the test is repeated in one process.
    static RoundTripRing ring;
    uint32_t copy[kRoundTripWindow];
    EXPECT_EQ(ring.Copy(copy), 0u);
    for (uint32_t v = 1; v <= 1500; ++v)
        ring.Add(v);
    const uint32_t n = ring.Copy(copy);
    ASSERT_EQ(n, kRoundTripWindow);
    EXPECT_EQ(*std::min_element(copy, copy + n), 501u);
    EXPECT_EQ(*std::max_element(copy, copy + n), 1500u);
    // The ring now holds 501 to 1500, so rank 500 is 1000 and rank 990 is 1490.
    EXPECT_EQ(NearestRank(copy, n, 50), 1000u);
    EXPECT_EQ(NearestRank(copy, n, 99), 1490u);
    ring.Clear();
    EXPECT_EQ(ring.Copy(copy), 0u);
}

} // namespace
