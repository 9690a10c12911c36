/*
 * Formats one reading of the link statistics as an ordered list of key, label, value and unit, and
 * joins the keys and values of that list into text lines. The list is built afresh from the
 * reading on each call, so a row added or moved there shows in both outputs.
 */
#include "monitor/stats_text.h"

#include <cstdio>

namespace {

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Millis(uint32_t micros)
{
    // Dividing by 1000.0 keeps the fraction that an integer division would drop: 3250 gives
    // "3.25".
    return Fixed(micros / 1000.0, 2);
}

} // namespace

std::vector<StatsItem> StatsItems(const LinkStats& s)
{
    const auto count = [](uint64_t n) { return std::to_string(n); };
    // Without a timed answer there is no median or percentile, so both values become "-", and a
    // script must accept that in place of a number.
    const bool timed = s.roundTrips > 0;
    return {
        {"requests", "Requests", count(s.requests), ""},
        {"answers", "Answers", count(s.answers), ""},
        {"resends", "Resends", count(s.resends), ""},
        {"give_ups", "Give-ups", count(s.giveUps), ""},
        {"error_answers", "Error answers", count(s.errorAnswers), ""},
        {"notices", "Notices", count(s.notices), ""},
        {"crc_errors", "CRC errors", count(s.crcErrors), ""},
        {"malformed", "Malformed", count(s.malformed), ""},
        {"ignored", "Ignored", count(s.ignored), ""},
        {"bytes_out", "Bytes out", count(s.bytesOut), ""},
        {"bytes_in", "Bytes in", count(s.bytesIn), ""},
        {"round_trip_median_ms", "Round trip, median", timed ? Millis(s.roundTripMedianUs) : "-", "ms"},
        {"round_trip_p99_ms", "Round trip, 99th percentile", timed ? Millis(s.roundTripP99Us) : "-", "ms"},
        {"round_trips", "Answers timed (the last 1000 at most)", count(s.roundTrips), ""},
        {"line_use_percent", "Line use", Fixed(LineUsePercent(LinkStats{}, s), 1), "%"},
        {"seconds", "Connected for", Fixed(s.micros / 1e6, 1), "s"},
    };
}

std::string StatsLines(const LinkStats& stats)
{
    std::string text;
    for (const StatsItem& item : StatsItems(stats))
        text += item.key + "=" + item.value + "\n";
    return text;
}
