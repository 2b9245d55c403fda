#include "host/report/summary_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "hmi/error_text.h"
#include "host/report/output.h"
#include "host/text/text_table.h"

namespace Hmi {
namespace Host {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kTextBins = 12;
constexpr std::size_t kBarWidth = 40;

struct Percentile {
    const char* name;
    double percent;
};
constexpr Percentile kPercentiles[] = {
    {"p50", 50.0}, {"p90", 90.0}, {"p99", 99.0}, {"p99.9", 99.9}};

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Microseconds(std::uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1000.0;
}

std::vector<std::string> LatencyCells(const char* what, const LatencyHistogram& histogram) {
    if (histogram.Count() == 0) {
        return {what, "-", "-", "-", "-", "-", "-", "-"};
    }
    std::vector<std::string> cells = {
        what, DurationText(histogram.Min()),
        DurationText(static_cast<std::uint64_t>(std::llround(histogram.Mean())))};
    for (const Percentile& percentile : kPercentiles) {
        cells.push_back(DurationText(histogram.Percentile(percentile.percent)));
    }
    cells.push_back(DurationText(histogram.Max()));
    return cells;
}

Json LatencyJson(const LatencyHistogram& histogram) {
    Json latency;
    latency["count"] = histogram.Count();
    latency["min"] = Microseconds(histogram.Min());
    latency["mean"] = histogram.Mean() / 1000.0;
    for (const Percentile& percentile : kPercentiles) {
        latency[percentile.name] = Microseconds(histogram.Percentile(percentile.percent));
    }
    latency["max"] = Microseconds(histogram.Max());
    return latency;
}

// Latency by percentile at the end of each non-empty bucket, from 0 (the smallest value) to 100
// (the largest), p in percent: what Percentile() gives at those points.
Json SpectrumJson(const LatencyHistogram& histogram) {
    Json points = Json::array();
    const std::uint64_t total = histogram.Count();
    if (total == 0) {
        return points;
    }
    points.push_back({{"p", 0.0}, {"us", Microseconds(histogram.Min())}});
    std::uint64_t below = 0;
    for (const LatencyHistogram::Bucket& bucket : histogram.NonEmptyBuckets()) {
        below += bucket.count;
        points.push_back({{"p", 100.0 * static_cast<double>(below) / static_cast<double>(total)},
                          {"us", Microseconds(std::min(bucket.high, histogram.Max()))}});
    }
    return points;
}

// One entry a second of the measured part, by the calls' intended starts (a second without a
// start has one too, with no calls); the latencies are exact (nearest rank) over the calls of
// that second that have one.
Json SeriesJson(const std::vector<CallRow>& rows) {
    constexpr std::uint64_t kSecondNs = 1000000000;
    Json series = Json::array();
    std::size_t first = 0;
    for (std::uint64_t second = 0; first < rows.size(); ++second) {
        std::size_t end = first;
        std::uint64_t counts[3] = {0, 0, 0};
        std::vector<std::uint64_t> latencies;
        for (; end < rows.size() && rows[end].startNs / kSecondNs <= second; ++end) {
            ++counts[static_cast<std::size_t>(rows[end].result)];
            if (rows[end].latencyNs.has_value()) {
                latencies.push_back(*rows[end].latencyNs);
            }
        }
        std::sort(latencies.begin(), latencies.end());
        const auto rank = [&latencies](double fraction) -> Json {
            if (latencies.empty()) {
                return nullptr;
            }
            const auto index = static_cast<std::size_t>(
                std::ceil(fraction * static_cast<double>(latencies.size())));
            return Microseconds(latencies[std::max<std::size_t>(index, 1) - 1]);
        };
        Json entry;
        entry["t"] = second;
        entry["calls"] = end - first;
        entry["completed"] = counts[static_cast<std::size_t>(CallResult::Completed)];
        entry["failed"] = counts[static_cast<std::size_t>(CallResult::Failed)];
        entry["timedOut"] = counts[static_cast<std::size_t>(CallResult::TimedOut)];
        entry["p50Us"] = rank(0.5);
        entry["p99Us"] = rank(0.99);
        entry["maxUs"] = rank(1.0);
        series.push_back(std::move(entry));
        first = end;
    }
    return series;
}

std::string SystemText(const std::optional<std::uint32_t>& system) {
    return system.has_value() ? "system " + std::to_string(*system)
                              : "none (GetHierarchies itself failed)";
}

void PrintCounts(std::FILE* out, const char* title,
                 const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
    std::fprintf(out, "\n%s\n", title);
    TextTable table;
    for (const auto& [what, count] : counts) {
        table.AddRow({what, std::to_string(count)});
    }
    table.AlignColumn(1, TextTable::Align::Right);
    table.Print(out);
}

}  // namespace

std::string DurationText(std::uint64_t nanoseconds) {
    const double value = static_cast<double>(nanoseconds);
    if (nanoseconds < 1000) {
        return std::to_string(nanoseconds) + " ns";
    }
    if (nanoseconds < 1000000) {
        return Format("%.1f us", value / 1e3);
    }
    if (nanoseconds < 1000000000) {
        return Format("%.2f ms", value / 1e6);
    }
    return Format("%.3f s", value / 1e9);
}

std::vector<DisplayBin> DisplayBins(const LatencyHistogram& histogram, std::size_t bins) {
    const std::vector<LatencyHistogram::Bucket> buckets = histogram.NonEmptyBuckets();
    std::vector<DisplayBin> rows;
    if (buckets.empty() || bins == 0) {
        return rows;
    }
    if (buckets.size() <= bins) {
        for (const LatencyHistogram::Bucket& bucket : buckets) {
            rows.push_back({bucket.low, bucket.high, bucket.count});
        }
        return rows;
    }
    const double low = static_cast<double>(std::max<std::uint64_t>(1, buckets.front().low));
    const double high = static_cast<double>(buckets.back().high + 1);
    const double step = std::log(high / low) / static_cast<double>(bins);
    for (std::size_t i = 0; i < bins; ++i) {
        DisplayBin row;
        row.low = static_cast<std::uint64_t>(low * std::exp(step * static_cast<double>(i)));
        row.high = static_cast<std::uint64_t>(low * std::exp(step * static_cast<double>(i + 1)));
        rows.push_back(row);
    }
    for (const LatencyHistogram::Bucket& bucket : buckets) {
        const double from = static_cast<double>(std::max<std::uint64_t>(1, bucket.low));
        const auto index = static_cast<std::size_t>(std::max(0.0, std::log(from / low) / step));
        rows[std::min(index, bins - 1)].count += bucket.count;
    }
    // The rows' edges are rounded: they meet without a gap, and the last ends at the largest
    // value seen.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        rows[i].high = rows[i + 1].low > rows[i].low ? rows[i + 1].low - 1 : rows[i].low;
    }
    rows.back().high = buckets.back().high;
    return rows;
}

void PrintSummary(std::FILE* out, const ReadOutcome& outcome) {
    const LoadSummary& load = outcome.load;
    std::fprintf(out,
                 "%" PRIu64 " calls: %" PRIu64 " completed, %" PRIu64 " failed, %" PRIu64
                 " timed out (%" PRIu64 " aborted), in %.3f s\n",
                 load.calls, load.completed, load.failed, load.timedOut, load.aborted,
                 load.seconds);
    std::fprintf(out,
                 "%.1f calls/s, %" PRIu64 " callbacks (%.1f/s), %" PRIu64 " records (%.1f/s)\n",
                 load.PerSecond(load.calls), load.callbacks, load.PerSecond(load.callbacks),
                 load.records, load.PerSecond(load.records));
    if (load.rateAsked.has_value()) {
        std::fprintf(out, "Rate asked %.1f calls/s, held %.1f calls/s\n", *load.rateAsked,
                     load.RateHeld());
    }

    std::fputs("\nLatency, from each call's intended start:\n", out);
    TextTable latency;
    latency.AddRow({"", "min", "mean", "p50", "p90", "p99", "p99.9", "max"});
    latency.AddRow(LatencyCells("last callback", load.latency));
    latency.AddRow(LatencyCells("first callback", load.firstCallback));
    for (std::size_t column = 1; column < 8; ++column) {
        latency.AlignColumn(column, TextTable::Align::Right);
    }
    latency.Print(out);

    const std::vector<DisplayBin> bins = DisplayBins(load.latency, kTextBins);
    if (!bins.empty()) {
        std::fputs("\nLatency histogram (last callback):\n", out);
        std::uint64_t most = 1;
        for (const DisplayBin& bin : bins) {
            most = std::max(most, bin.count);
        }
        TextTable histogram;
        for (const DisplayBin& bin : bins) {
            const auto bar = static_cast<std::size_t>(std::llround(
                static_cast<double>(bin.count) * kBarWidth / static_cast<double>(most)));
            histogram.AddRow({DurationText(bin.low), "-", DurationText(bin.high),
                              std::string(bin.count != 0 ? std::max<std::size_t>(bar, 1) : 0, '#'),
                              std::to_string(bin.count)});
        }
        histogram.AlignColumn(0, TextTable::Align::Right);
        histogram.AlignColumn(2, TextTable::Align::Right);
        histogram.Print(out);
    }

    if (!load.failuresByCode.empty()) {
        std::vector<std::pair<std::string, std::uint64_t>> byCode;
        for (const auto& [code, count] : load.failuresByCode) {
            byCode.emplace_back(CodeText(code), count);
        }
        PrintCounts(out, "Failures by code:", byCode);
        std::vector<std::pair<std::string, std::uint64_t>> bySystem;
        for (const auto& [system, count] : load.failuresBySystem) {
            bySystem.emplace_back(SystemText(system), count);
        }
        PrintCounts(out, "Failures by system:", bySystem);
    }
}

std::string SummaryJson(const ReadOutcome& outcome) {
    const LoadSummary& load = outcome.load;
    Json document;
    document["calls"] = load.calls;
    document["completed"] = load.completed;
    document["failed"] = load.failed;
    document["timedOut"] = load.timedOut;
    document["aborted"] = load.aborted;
    document["callbacks"] = load.callbacks;
    document["records"] = load.records;
    document["failures"] = outcome.failures;
    document["seconds"] = load.seconds;
    document["callsPerSecond"] = load.PerSecond(load.calls);
    document["callbacksPerSecond"] = load.PerSecond(load.callbacks);
    document["recordsPerSecond"] = load.PerSecond(load.records);
    if (load.rateAsked.has_value()) {
        document["rate"] = {{"asked", *load.rateAsked}, {"held", load.RateHeld()}};
    } else {
        document["rate"] = nullptr;
    }
    document["latencyUs"] = LatencyJson(load.latency);
    document["firstCallbackUs"] = LatencyJson(load.firstCallback);
    Json buckets = Json::array();
    for (const LatencyHistogram::Bucket& bucket : load.latency.NonEmptyBuckets()) {
        buckets.push_back({{"lowUs", Microseconds(bucket.low)},
                           {"highUs", Microseconds(bucket.high)},
                           {"count", bucket.count}});
    }
    document["histogram"] = std::move(buckets);
    document["spectrum"] = {{"all", SpectrumJson(load.latency)}};
    if (!load.rows.empty()) {
        document["series"] = SeriesJson(load.rows);
    }
    Json codes = Json::array();
    for (const auto& [code, count] : load.failuresByCode) {
        codes.push_back(
            {{"code", code}, {"name", ErrorText::getDescription(code).c_str()}, {"count", count}});
    }
    document["failuresByCode"] = std::move(codes);
    Json systems = Json::array();
    for (const auto& [system, count] : load.failuresBySystem) {
        Json entry;
        entry["system"] = system.has_value() ? Json(*system) : Json(nullptr);
        entry["count"] = count;
        systems.push_back(std::move(entry));
    }
    document["failuresBySystem"] = std::move(systems);
    return document.dump();
}

}  // namespace Host
}  // namespace Hmi
