#pragma once
// The analog channels over time, for the plot: every value that arrives (inputs, and outputs as
// the board reports them) or that the operator sets (outputs), with the millisecond it came at,
// in a fixed ring per channel, so memory stays the same however long it records. And the
// reduction of a span of time to pixel columns (least, greatest, first and last value of each)
// that a plot draws, however many values lie behind a column.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "board/catalogue.h"

// Channels 0-23 are the analog inputs, 24-31 the analog outputs.
constexpr int kAnalogInputs = VarChannelCount(IO_ANALOG_IN);
constexpr int kAnalogOutputs = VarChannelCount(IO_ANALOG_OUT);
constexpr int kAnalogChannels = kAnalogInputs + kAnalogOutputs;
// Values kept per channel: 10 minutes at 54 a second, beyond the poll's rate of about 31.
constexpr size_t kHistoryDepth = 32768;

// The channel of an analog variable's identifier, or -1 for any other variable.
int AnalogChannelOf(uint32_t id);
uint32_t AnalogChannelId(int channel);
constexpr bool AnalogIsOutput(int channel) { return channel >= kAnalogInputs; }

// Whether time a comes before time b, on a millisecond clock that may wrap.
constexpr bool TimeBefore(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

struct AnalogSample {
    uint32_t ms = 0;
    uint16_t raw = 0;
};

// What one pixel column of a plot covers.
struct AnalogColumn {
    bool any = false; // whether a value came in its time
    uint16_t min = 0, max = 0, first = 0, last = 0;
    uint32_t firstMs = 0, lastMs = 0;
};

class AnalogHistory {
public:
    AnalogHistory();

    // A value of a channel at a time; a time before the channel's newest counts as the newest.
    void Add(int channel, uint32_t ms, uint16_t raw);
    size_t Count(int channel) const;
    void Clear();

    // Fills `columns` columns over [endMs - spanMs, endMs), each spanMs / columns long.
    // Returns how many values it looked at.
    size_t Columns(int channel, uint32_t endMs, uint32_t spanMs, AnalogColumn* out, size_t columns) const;
    // The newest value at or before ms.
    std::optional<AnalogSample> At(int channel, uint32_t ms) const;
    // Calls f(sample) for each value in [fromMs, toMs], oldest first.
    template <class F>
    void Each(int channel, uint32_t fromMs, uint32_t toMs, F f) const
    {
        if (!Valid(channel))
            return;
        const Ring& r = m_rings[channel];
        for (size_t i = FirstAtOrAfter(channel, fromMs); i < r.count; ++i) {
            const AnalogSample s = Sample(channel, i);
            if (TimeBefore(toMs, s.ms))
                return;
            f(s);
        }
    }

private:
    struct Ring {
        size_t head = 0; // where the next value goes
        size_t count = 0;
    };
    static bool Valid(int channel) { return channel >= 0 && channel < kAnalogChannels; }
    // The i-th value kept, oldest first.
    AnalogSample Sample(int channel, size_t i) const;
    size_t FirstAtOrAfter(int channel, uint32_t ms) const;

    Ring m_rings[kAnalogChannels];
    std::unique_ptr<uint32_t[]> m_times;
    std::unique_ptr<uint16_t[]> m_values;
};
