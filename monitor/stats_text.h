#pragma once
// The link statistics as text: the items the link monitor shows and brisko-cli prints, in one
// order with one wording.
#include <string>
#include <vector>

#include "stack/stats.h"

struct StatsItem {
    std::string key;   // for scripts: "resends", "round_trip_median_ms"
    std::string label; // for the window: "Resends", "Round trip, median"
    std::string value; // "12", "3.25"
    std::string unit;  // "ms", "%", or empty
};

// Every figure of a reading; the line use is the connection's so far.
std::vector<StatsItem> StatsItems(const LinkStats& stats);

// "requests=12", one item a line, as brisko-cli prints them.
std::string StatsLines(const LinkStats& stats);
