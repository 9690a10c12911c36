/*
 * Maps analog variable identifiers to channel numbers and back, and keeps the latest values of
 * each channel in a ring cut out of two shared arrays. Add writes at the ring's head, while the
 * readers go through Sample, which turns an age-ordered index into an array slot. FirstAtOrAfter,
 * Columns and At find their place by binary search, which holds because Add lets no channel's
 * times run backwards.
 */
#include "monitor/analog_history.h"

#include <algorithm>

int AnalogChannelOf(uint32_t id)
{
    const uint16_t number = VarNumber(id);
    const int index = VarIndex(id);
    if (number == IO_ANALOG_IN && index < kAnalogInputs)
        return index;
    if (number == IO_ANALOG_OUT && index < kAnalogOutputs)
        return kAnalogInputs + index;
    return -1;
}

uint32_t AnalogChannelId(int channel)
{
    return AnalogIsOutput(channel) ? VarId(IO_ANALOG_OUT, uint32_t(channel - kAnalogInputs))
                                   : VarId(IO_ANALOG_IN, uint32_t(channel));
}

AnalogHistory::AnalogHistory()
    : m_times(new uint32_t[kAnalogChannels * kHistoryDepth]()), m_values(new uint16_t[kAnalogChannels * kHistoryDepth]())
{
}

void AnalogHistory::Add(int channel, uint32_t ms, uint16_t raw)
{
    if (!Valid(channel))
        return;
    Ring& r = m_rings[channel];
    // The search by time needs the times in order.
    if (r.count > 0 && TimeBefore(ms, Sample(channel, r.count - 1).ms))
        ms = Sample(channel, r.count - 1).ms;
    // Each channel owns kHistoryDepth consecutive slots: channel 2 with head 5 writes slot 2 *
    // 32768 + 5 = 65541.
    const size_t at = size_t(channel) * kHistoryDepth + r.head;
    m_times[at] = ms;
    m_values[at] = raw;
    r.head = (r.head + 1) % kHistoryDepth;
    // Once the count stops at the depth, head points at the oldest value, so the next Add
    // overwrites it.
    r.count = std::min(r.count + 1, kHistoryDepth);
}

size_t AnalogHistory::Count(int channel) const
{
    return Valid(channel) ? m_rings[channel].count : 0;
}

void AnalogHistory::Clear()
{
    // Only the ring positions are reset; old array contents stay but lie beyond the count.
    for (Ring& r : m_rings)
        r = Ring{};
}

AnalogSample AnalogHistory::Sample(int channel, size_t i) const
{
    const Ring& r = m_rings[channel];
    // Adding the depth before subtracting keeps the unsigned sum from going below zero: head 2,
    // count 5, i 0 gives slot 32765. The caller ensures a valid channel and i below the count.
    const size_t at = size_t(channel) * kHistoryDepth + (r.head + kHistoryDepth - r.count + i) % kHistoryDepth;
    return AnalogSample{m_times[at], m_values[at]};
}

size_t AnalogHistory::FirstAtOrAfter(int channel, uint32_t ms) const
{
    size_t low = 0, high = m_rings[channel].count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (TimeBefore(Sample(channel, mid).ms, ms))
            low = mid + 1;
        else
            high = mid;
    }
    // Equals the count when every value is earlier, so callers' loops end at once.
    return low;
}

size_t AnalogHistory::Columns(int channel, uint32_t endMs, uint32_t spanMs, AnalogColumn* out, size_t columns) const
{
    std::fill(out, out + columns, AnalogColumn{});
    if (!Valid(channel) || columns == 0 || spanMs == 0)
        return 0;
    // May wrap below zero; TimeBefore and s.ms - from still work across the wrap.
    const uint32_t from = endMs - spanMs;
    const Ring& r = m_rings[channel];
    size_t looked = 0;
    for (size_t i = FirstAtOrAfter(channel, from); i < r.count; ++i, ++looked) {
        const AnalogSample s = Sample(channel, i);
        if (!TimeBefore(s.ms, endMs))
            break;
        // The product is taken in 64 bits so it cannot overflow. With a span of 1000 and 10
        // columns, a value 250 ms in falls in column 2.
        AnalogColumn& c = out[std::min(columns - 1, size_t(uint64_t(s.ms - from) * columns / spanMs))];
        if (!c.any) {
            c = AnalogColumn{.any = true, .min = s.raw, .max = s.raw, .first = s.raw, .last = s.raw,
                             .firstMs = s.ms, .lastMs = s.ms};
            continue;
        }
        c.min = std::min(c.min, s.raw);
        c.max = std::max(c.max, s.raw);
        c.last = s.raw;
        c.lastMs = s.ms;
    }
    return looked;
}

std::optional<AnalogSample> AnalogHistory::At(int channel, uint32_t ms) const
{
    if (!Valid(channel))
        return std::nullopt;
    // The first value after ms, then one back.
    size_t low = 0, high = m_rings[channel].count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (TimeBefore(ms, Sample(channel, mid).ms))
            high = mid;
        else
            low = mid + 1;
    }
    // Either the ring is empty or every value is later than ms.
    if (low == 0)
        return std::nullopt;
    return Sample(channel, low - 1);
}
