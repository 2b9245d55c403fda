// The summary of a run of several calls: a table for people, one JSON document for scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/load/latency_histogram.h"
#include "host/load/load_thresholds.h"
#include "host/run/read_run.h"

namespace Hmi {
namespace Host {

// What a run was asked to do and where, for its reports.
struct RunParameters {
    std::string commandLine;
    std::optional<std::string> config;  // the settings file; none: the demo plant
    std::string plant;                  // "3 systems (1, 2, 7), 120 hierarchies"
    std::size_t clients = 1;
    std::optional<double> rate;
    std::optional<double> durationS;
    double warmupS = 0;
    std::size_t repeat = 1;
    std::optional<double> callTimeoutS;
    std::string date;  // ISO 8601, UTC
    std::string version;
    std::string host;
    unsigned cores = 0;
    // Of merged reports: each run's own parameters (a JSON object's text) with its file.
    std::vector<std::pair<std::string, std::string>> sources;
};

// Counts, rates, latency percentiles, a small text histogram and the failures by code and by
// system.
void PrintSummary(std::FILE* out, const ReadOutcome& outcome);
// The same as one JSON document; field names in the README.
std::string SummaryJson(const ReadOutcome& outcome, const RunParameters& parameters = {},
                        const std::vector<ThresholdVerdict>& thresholds = {});
// A document of SummaryJson read back, with what merging needs (the histograms' buckets); false
// with `error` when it is not one.
bool ReadSummaryJson(const std::string& text, ReadOutcome& outcome, RunParameters& parameters,
                     std::string& error);
// The main figures of two such documents side by side: before, now and the change.
void PrintComparison(std::FILE* out, const std::string& beforeJson, const std::string& nowJson);

// "not sent: 1 204, the plant could not keep up with 5000 calls/s"
std::string NotSentText(const LoadSummary& load);

// "2026-12-25T06:30:00Z"
std::string IsoDate(double unixSeconds);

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
