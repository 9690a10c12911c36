#include "stack/tap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "stack/core.h"
#include "stack/lock_check.h"
#include "stack/stats.h"

namespace {

constexpr size_t kWords = (kTapMaxBytes + 7) / 8;

} // namespace

// A slot is written under a sequence lock: its version is 0 while the stack writes it and the
// frame's number once it is whole, so a listener that copied it while it changed can tell. Every
// field is an atomic, so the copying is no data race. The fields are stored with release and
// loaded with acquire rather than fenced: a listener that sees any new field then sees the 0
// before it, and its second look at the version cannot move ahead of the copy. On x86 these
// are plain moves, and the thread sanitizer, which knows no fences, follows them.
struct TapListener::Ring {
    struct Slot {
        std::atomic<uint64_t> version{0};
        std::atomic<uint64_t> micros{0};
        std::atomic<uint64_t> info{0}; // connection, direction, CRC flag and length
        std::atomic<uint64_t> words[kWords]{};
    };
    std::atomic<uint64_t> head{0}; // the number of the newest frame written
    Slot slots[kTapCapacity];
};

namespace {

using Ring = TapListener::Ring;

std::mutex g_attach; // attaching and detaching listeners
size_t g_listeners = 0;
// Set and cleared under both g_attach and the global lock; the stack reads it under the lock.
std::atomic<Ring*> g_ring{nullptr};
uint64_t g_number = 0; // under the global lock

uint64_t Info(uint32_t connection, TapDirection direction, bool crcGood, uint16_t length)
{
    return uint64_t(connection) | uint64_t(direction) << 32 | uint64_t(crcGood ? 1 : 0) << 40 | uint64_t(length) << 48;
}

void Push(TapDirection direction, const uint8_t* bytes, uint16_t length, bool crcGood)
{
    AssertLocked();
    Ring* ring = g_ring.load(std::memory_order_relaxed);
    if (!ring)
        return;
    if (!bytes)
        length = 0;
    length = std::min(length, kTapMaxBytes);
    const uint64_t n = ++g_number;
    Ring::Slot& slot = ring->slots[n % kTapCapacity];
    slot.version.store(0, std::memory_order_relaxed);
    slot.micros.store(LinkStatsMicros(), std::memory_order_release);
    slot.info.store(Info(LinkStatsConnection(), direction, crcGood, length), std::memory_order_release);
    for (size_t w = 0; w * 8 < length; ++w) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + w * 8, std::min<size_t>(8, length - w * 8));
        slot.words[w].store(word, std::memory_order_release);
    }
    slot.version.store(n, std::memory_order_release);
    ring->head.store(n, std::memory_order_release);
}

// Copies frame `number` out of its slot; false when the stack overwrote it first.
bool Copy(const Ring::Slot& slot, uint64_t number, TapFrame& f)
{
    if (slot.version.load(std::memory_order_acquire) != number)
        return false;
    f.number = number;
    f.micros = slot.micros.load(std::memory_order_acquire);
    const uint64_t info = slot.info.load(std::memory_order_acquire);
    f.connection = uint32_t(info);
    f.direction = TapDirection((info >> 32) & 0xFF);
    f.crcGood = (info >> 40) & 1;
    f.length = std::min(uint16_t(info >> 48), kTapMaxBytes);
    for (size_t w = 0; w * 8 < f.length; ++w) {
        const uint64_t word = slot.words[w].load(std::memory_order_acquire);
        std::memcpy(f.bytes + w * 8, &word, std::min<size_t>(8, f.length - w * 8));
    }
    return slot.version.load(std::memory_order_relaxed) == number;
}

} // namespace

TapListener::TapListener()
{
    std::lock_guard<std::mutex> hold(g_attach);
    if (g_listeners == 0) {
        Ring* ring = new (std::nothrow) Ring;
        if (!ring)
            return;
        CoreSection s;
        ring->head.store(g_number, std::memory_order_relaxed);
        g_ring.store(ring, std::memory_order_relaxed);
    }
    ++g_listeners;
    m_ring = g_ring.load(std::memory_order_relaxed);
    m_next = m_ring->head.load(std::memory_order_acquire) + 1;
}

TapListener::~TapListener()
{
    if (!m_ring)
        return;
    std::lock_guard<std::mutex> hold(g_attach);
    if (--g_listeners > 0)
        return;
    Ring* ring;
    {
        // Once the stack has let go of the lock it holds no pointer to the ring any more.
        CoreSection s;
        ring = g_ring.exchange(nullptr, std::memory_order_relaxed);
    }
    delete ring;
}

size_t TapListener::Take(std::vector<TapFrame>& out, size_t most)
{
    if (!m_ring)
        return 0;
    const uint64_t head = m_ring->head.load(std::memory_order_acquire);
    const uint64_t oldest = head >= kTapCapacity ? head - kTapCapacity + 1 : 1;
    if (m_next < oldest) {
        m_lost += oldest - m_next;
        m_next = oldest;
    }
    size_t taken = 0;
    TapFrame frame;
    for (; m_next <= head && taken < most; ++m_next) {
        if (Copy(m_ring->slots[m_next % kTapCapacity], m_next, frame)) {
            out.push_back(frame);
            ++taken;
        } else {
            ++m_lost;
        }
    }
    return taken;
}

void TapSent(const uint8_t* message, uint16_t length)
{
    Push(TapDirection::kSent, message, length, true);
}

void TapReceived(const uint8_t* body, uint16_t length, bool crcGood)
{
    Push(TapDirection::kReceived, body, length, crcGood);
}

bool TapListening()
{
    return g_ring.load(std::memory_order_relaxed) != nullptr;
}
