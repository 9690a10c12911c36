#pragma once
// Link statistics of the present connection: what the message layer sent and received, the
// bytes on the line and the round trip of answered requests. The stack's threads count with
// relaxed atomics into fixed storage; any thread reads them at any time without the global lock.
// They start again from zero when a connection opens and stand still once it has closed.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct BufferNode;

// 115200 baud with 8N1 framing: ten bit times a byte.
constexpr uint32_t kLineBytesPerSecond = 11520;
// Round trips kept for the median and the 99th percentile: the last this many.
constexpr uint32_t kRoundTripWindow = 1000;

struct LinkStats {
    uint32_t connection = 0;   // connections this process opened or tried to; 0 before the first
    bool open = false;         // the connection is open now
    uint64_t micros = 0;       // from the connection's opening to now, or to its close
    uint64_t requests = 0;     // requests built, each counted once however often it was sent
    uint64_t answers = 0;      // answers matching the last request (class 0x00), repeated ones too
    uint64_t resends = 0;      // transmissions of a request after its first
    uint64_t giveUps = 0;      // requests that got no answer after all resends
    uint64_t errorAnswers = 0; // answers of class 0x4n to the last request
    uint64_t notices = 0;      // messages of class 0x2n the layer passed on
    uint64_t crcErrors = 0;    // frames with a wrong CRC, or too short to carry one
    uint64_t malformed = 0;    // good CRC, but too short for its class, number and type or its payload
    uint64_t ignored = 0;      // good CRC, neither an answer to the last request nor a notice
    uint64_t bytesOut = 0;     // written to the port
    uint64_t bytesIn = 0;      // read from the port, noise between frames included
    uint32_t roundTrips = 0;   // round trips behind the two figures below (at most 1000)
    uint32_t roundTripMedianUs = 0; // nearest-rank median of the last round trips; 0 without any
    uint32_t roundTripP99Us = 0;    // nearest-rank 99th percentile of the same
};

// A reading of the statistics, from any thread.
LinkStats LinkStatsRead();

// The line's use between two readings, in percent of 11,520 bytes a second: the bytes of both
// directions together over the time between them. The message layer has one request out at a
// time and its answer follows it, so the two directions take turns on the line and their sum is
// the share of the time the line was busy; above 100 the traffic is more than a real line
// carries (the virtual board on a pseudo-terminal is not held to the line rate). From a reading
// of zeros (a default LinkStats) it is the use since the connection opened.
double LineUsePercent(const LinkStats& from, const LinkStats& to);

// The nearest-rank percentile (1-100) of n values, which it reorders; 0 for none.
uint32_t NearestRank(uint32_t* values, size_t n, unsigned percent);

// The last kRoundTripWindow round trips in microseconds. One thread adds (the poll thread); any
// thread copies.
class RoundTripRing {
public:
    void Clear();
    void Add(uint32_t micros);
    // Copies the round trips kept (up to kRoundTripWindow) into out; returns how many.
    uint32_t Copy(uint32_t* out) const;

private:
    std::atomic<uint32_t> m_samples[kRoundTripWindow]{};
    std::atomic<uint64_t> m_added{0};
};

// The stack's counting points.
enum class LinkStat : uint8_t {
    kRequests,
    kAnswers,
    kResends,
    kGiveUps,
    kErrorAnswers,
    kNotices,
    kCrcErrors,
    kMalformed,
    kIgnored,
    kCount,
};
// Any stack thread, locked or not.
void LinkStatsCount(LinkStat which);
// VarExchangeOpen, before the port opens: a new connection counts from zero.
void LinkStatsOpened();
// VarExchangeClose, once the port has closed: the figures stand still.
void LinkStatsClosed();
// MsgStep, locked: a transmission of the request goes to the link now.
void LinkStatsSent();
// The receiver, locked: a receive node is complete; its round trip is measured from now.
void LinkStatsFrameArrived(const BufferNode* node);
// MsgReceive, locked: the frame in node answered the outstanding request.
void LinkStatsAnswered(const BufferNode* node);
// Microseconds since the present (or last) connection opened, and its number; for the frame tap.
uint64_t LinkStatsMicros();
uint32_t LinkStatsConnection();
