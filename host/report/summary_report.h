// The summary of a run of several calls: a table for people, one JSON document for scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/load/latency_histogram.h"
#include "host/run/read_run.h"

namespace Hmi {
namespace Host {

// Counts, rates, latency percentiles, a small text histogram and the failures by code and by
// system.
void PrintSummary(std::FILE* out, const ReadOutcome& outcome);
// The same as one JSON document; field names in the README.
std::string SummaryJson(const ReadOutcome& outcome);

// "850 ns", "20.1 us", "20.03 ms", "1.500 s"
std::string DurationText(std::uint64_t nanoseconds);

// At most `bins` rows over the histogram's range, spaced evenly on a log scale; each bucket
// counts in the row where it begins. Fewer buckets than rows: one row per bucket.
struct DisplayBin {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t count = 0;
};
std::vector<DisplayBin> DisplayBins(const LatencyHistogram& histogram, std::size_t bins);

}  // namespace Host
}  // namespace Hmi
