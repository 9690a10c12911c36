/*
 * Counts what happens on the link in one process-wide set of atomics and turns it into a snapshot.
 * Opening zeroes the counts and notes the port's byte totals as a base, closing notes the end
 * totals, and a reading subtracts the base from the running or the end totals. A round trip takes
 * three calls under the global lock: a transmission stamps sentAt, a completed frame is stamped
 * with its node, and the answer looks up that node and adds the difference to the ring of samples.
 * A reading takes no lock, so its figures can differ by a moment.
 */
#include "stack/stats.h"

#include <algorithm>
#include <iterator>

#include "platform/clock.h"
#include "stack/core.h"
#include "stack/link.h"
#include "stack/lock_check.h"

namespace {

// Frames completed but not yet taken by the message layer: two receive nodes at a time in this
// system, a few more for a caller that lends more.
constexpr size_t kArrivalSlots = 8;

// A null node marks a free slot; at is the arrival time in microseconds of NowMicros.
struct Arrival {
    const BufferNode* node = nullptr;
    int64_t at = 0;
};

struct Stats {
    std::atomic<uint32_t> connection{0};
    std::atomic<bool> open{false};
    std::atomic<int64_t> openedAt{0};
    std::atomic<int64_t> closedAt{0};
    std::atomic<uint64_t> counts[size_t(LinkStat::kCount)]{};
    std::atomic<uint64_t> bytesOutBase{0};
    std::atomic<uint64_t> bytesInBase{0};
    std::atomic<uint64_t> bytesOutEnd{0};
    std::atomic<uint64_t> bytesInEnd{0};
    RoundTripRing roundTrips;
    // Under the global lock.
    int64_t sentAt = 0;
    Arrival arrivals[kArrivalSlots];
};

Stats g_stats;

// The high-resolution counter in microseconds; 0 when there is none.
int64_t NowMicros()
{
    const int64_t frequency = CounterFrequency();
    int64_t now = 0;
    if (frequency <= 0 || !CounterRead(now))
        return 0;
    if (frequency == 1000000000)
        return now / 1000;
    // Whole seconds and the remainder are scaled apart, because now * 1000000 would overflow 64
    // bits after about ten days at 10 MHz. At that rate 25,000,005 ticks give 2,000,000 + 500,000
    // = 2,500,000.
    return now / frequency * 1000000 + now % frequency * 1000000 / frequency;
}

uint64_t Get(const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); }

} // namespace

uint32_t NearestRank(uint32_t* values, size_t n, unsigned percent)
{
    if (n == 0 || percent == 0)
        return 0;
    // With percent held to 1-100 and n at least 1, the rank lies between 1 and n, so the pointer
    // below stays inside the array. Five values at 50 percent give (250 + 99) / 100 = 3, the third
    // smallest.
    percent = std::min(percent, 100u);
    const size_t rank = (n * percent + 99) / 100; // 1-based, rounded up
    uint32_t* at = values + (rank - 1);
    std::nth_element(values, at, values + n);
    return *at;
}

void RoundTripRing::Clear()
{
    // The old samples stay in place; Copy reads no further than the count, so they are not seen
    // again.
    m_added.store(0, std::memory_order_relaxed);
}

void RoundTripRing::Add(uint32_t micros)
{
    // A plain load and store is enough here because there is a single adder; two at once could
    // take the same slot.
    const uint64_t n = m_added.load(std::memory_order_relaxed);
    m_samples[n % kRoundTripWindow].store(micros, std::memory_order_relaxed);
    // Released after the sample is stored, so a Copy that acquires this count also sees the
    // samples it covers.
    m_added.store(n + 1, std::memory_order_release);
}

uint32_t RoundTripRing::Copy(uint32_t* out) const
{
    const uint64_t added = m_added.load(std::memory_order_acquire);
    // Once the ring has wrapped, the copy is not in order of time: after 1003 additions slots 0 to
    // 2 hold the newest three. The percentiles do not depend on order.
    const uint32_t n = uint32_t(std::min<uint64_t>(added, kRoundTripWindow));
    for (uint32_t i = 0; i < n; ++i)
        out[i] = m_samples[i].load(std::memory_order_relaxed);
    return n;
}

LinkStats LinkStatsRead()
{
    LinkStats s;
    s.connection = g_stats.connection.load(std::memory_order_relaxed);
    s.open = g_stats.open.load(std::memory_order_relaxed);
    if (s.connection == 0)
        return s;
    s.micros = LinkStatsMicros();
    const auto count = [](LinkStat which) { return Get(g_stats.counts[size_t(which)]); };
    s.requests = count(LinkStat::kRequests);
    s.answers = count(LinkStat::kAnswers);
    s.resends = count(LinkStat::kResends);
    s.giveUps = count(LinkStat::kGiveUps);
    s.errorAnswers = count(LinkStat::kErrorAnswers);
    s.notices = count(LinkStat::kNotices);
    s.crcErrors = count(LinkStat::kCrcErrors);
    s.malformed = count(LinkStat::kMalformed);
    s.ignored = count(LinkStat::kIgnored);
    const LinkCounters line = LinkCountersRead();
    const uint64_t out = s.open ? line.bytesWritten : Get(g_stats.bytesOutEnd);
    const uint64_t in = s.open ? line.bytesRead : Get(g_stats.bytesInEnd);
    s.bytesOut = out - Get(g_stats.bytesOutBase);
    s.bytesIn = in - Get(g_stats.bytesInBase);
    // A private copy, since NearestRank reorders it; the second call can work on the reordered
    // array because the values are the same.
    uint32_t samples[kRoundTripWindow];
    s.roundTrips = g_stats.roundTrips.Copy(samples);
    s.roundTripMedianUs = NearestRank(samples, s.roundTrips, 50);
    s.roundTripP99Us = NearestRank(samples, s.roundTrips, 99);
    return s;
}

double LineUsePercent(const LinkStats& from, const LinkStats& to)
{
    // Byte counts of two connections have different bases and cannot be subtracted. A from with
    // connection 0 passes as the zero reading. 5,760 bytes in one second give 50 percent.
    if (to.micros <= from.micros || (from.connection != 0 && to.connection != from.connection))
        return 0;
    const double bytes = double((to.bytesOut - from.bytesOut) + (to.bytesIn - from.bytesIn));
    const double seconds = double(to.micros - from.micros) / 1e6;
    return 100.0 * bytes / (seconds * kLineBytesPerSecond);
}

void LinkStatsCount(LinkStat which)
{
    if (which < LinkStat::kCount)
        g_stats.counts[size_t(which)].fetch_add(1, std::memory_order_relaxed);
}

void LinkStatsOpened()
{
    // sentAt and the arrivals are plain fields, so resetting them needs the lock that the sending
    // and receiving calls hold.
    CoreSection s;
    for (std::atomic<uint64_t>& c : g_stats.counts)
        c.store(0, std::memory_order_relaxed);
    const LinkCounters line = LinkCountersRead();
    g_stats.bytesOutBase.store(line.bytesWritten, std::memory_order_relaxed);
    g_stats.bytesInBase.store(line.bytesRead, std::memory_order_relaxed);
    g_stats.roundTrips.Clear();
    g_stats.sentAt = 0;
    std::fill(std::begin(g_stats.arrivals), std::end(g_stats.arrivals), Arrival{});
    g_stats.openedAt.store(NowMicros(), std::memory_order_relaxed);
    g_stats.open.store(true, std::memory_order_relaxed);
    g_stats.connection.fetch_add(1, std::memory_order_relaxed);
}

void LinkStatsClosed()
{
    // A second close returns here and keeps the time and byte totals of the first one.
    if (!g_stats.open.load(std::memory_order_relaxed))
        return;
    const LinkCounters line = LinkCountersRead();
    g_stats.bytesOutEnd.store(line.bytesWritten, std::memory_order_relaxed);
    g_stats.bytesInEnd.store(line.bytesRead, std::memory_order_relaxed);
    g_stats.closedAt.store(NowMicros(), std::memory_order_relaxed);
    g_stats.open.store(false, std::memory_order_relaxed);
}

void LinkStatsSent()
{
    AssertLocked();
    // A resend overwrites the stamp, so a round trip counts from the latest transmission. Without
    // a clock this stays 0 and nothing is measured.
    g_stats.sentAt = NowMicros();
}

void LinkStatsFrameArrived(const BufferNode* node)
{
    AssertLocked();
    // Only an answer to a request on its way has a round trip; other frames cost no clock reading.
    if (g_stats.sentAt == 0)
        return;
    // The node's own slot (a frame it held before that answered nothing), else a free one, else
    // the oldest.
    const auto first = [](auto pred) -> Arrival* {
        Arrival* found = std::find_if(std::begin(g_stats.arrivals), std::end(g_stats.arrivals), pred);
        return found == std::end(g_stats.arrivals) ? nullptr : found;
    };
    // Reusing the node's own slot keeps at most one entry per node, which lets LinkStatsAnswered
    // stop at its first match.
    Arrival* slot = first([node](const Arrival& a) { return a.node == node; });
    if (!slot)
        slot = first([](const Arrival& a) { return a.node == nullptr; });
    if (!slot)
        slot = std::min_element(std::begin(g_stats.arrivals), std::end(g_stats.arrivals),
                                [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    *slot = Arrival{node, NowMicros()};
}

void LinkStatsAnswered(const BufferNode* node)
{
    AssertLocked();
    // A request sent at 5,000 and a frame completed at 17,500 add 12,500. A node with no entry
    // adds nothing and leaves sentAt as it was.
    for (Arrival& a : g_stats.arrivals) {
        if (a.node != node)
            continue;
        // One that arrived before the last transmission went out answers an earlier one.
        if (g_stats.sentAt != 0 && a.at >= g_stats.sentAt)
            g_stats.roundTrips.Add(uint32_t(std::min<int64_t>(a.at - g_stats.sentAt, UINT32_MAX)));
        a = Arrival{};
        // Until the next transmission sets it again, arriving frames are not stamped.
        g_stats.sentAt = 0;
        return;
    }
}

uint64_t LinkStatsMicros()
{
    // The time runs on while the connection is open and stands at the closing time afterwards; it
    // is 0 without a clock.
    const int64_t opened = g_stats.openedAt.load(std::memory_order_relaxed);
    const int64_t end = g_stats.open.load(std::memory_order_relaxed) ? NowMicros()
                                                                      : g_stats.closedAt.load(std::memory_order_relaxed);
    return end > opened ? uint64_t(end - opened) : 0;
}

uint32_t LinkStatsConnection()
{
    return g_stats.connection.load(std::memory_order_relaxed);
}
