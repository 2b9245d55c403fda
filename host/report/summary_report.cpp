/*
 * Turns the outcome of a load run into a console summary and a JSON document, reads such a
 * document back, and compares two of them. Writing and reading are a pair: a field renamed or
 * retyped on one side has to change on the other. Times are nanoseconds in memory; the document
 * gives microseconds for display and, apart from them, the exact histogram buckets in nanoseconds.
 * Reading rebuilds the histograms from those buckets and ignores derived figures such as rates,
 * percentiles and spectra.
 */
#include "host/report/summary_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "hmi/error_text.h"
#include "hmi/platform.h"
#include "host/report/output.h"
#include "host/text/text_table.h"

namespace Hmi {
namespace Host {

namespace {

using Json = nlohmann::ordered_json;

// The most rows the console histogram has; fewer distinct buckets give fewer rows.
constexpr std::size_t kTextBins = 12;
// The length of the bar of the fullest row; the others are scaled to it.
constexpr std::size_t kBarWidth = 40;

struct Percentile {
    const char* name;
    double percent;
};
// The names are also the keys in the JSON, where PrintComparison looks them up. A change here
// needs the same change in kLatencyColumns, in the header row that PrintSummary writes by hand,
// and in the figures PrintComparison lists.
constexpr Percentile kPercentiles[] = {
    {"p50", 50.0}, {"p90", 90.0}, {"p99", 99.0}, {"p99.9", 99.9}, {"p99.99", 99.99}};
// LatencyCells has to return this many cells: a dashed row is built from this constant, a filled
// one from the parts, 1 + 2 + 5 + 1.
constexpr std::size_t kLatencyColumns = 9;  // what, min, mean, five percentiles, max
// The spectrum: 1 - p from 1 down to 1e-5 in steps of a twentieth of a decade, and the usual
// marks between.
constexpr double kSpectrumDecades = 5;
constexpr double kSpectrumStep = 0.05;
// The even steps miss some round figures: 0.3 decades give 0.4988, not 0.5. Those they do hit,
// such as 0.9 at one decade, are dropped as duplicates in SpectrumJson.
constexpr double kSpectrumMarks[] = {0.5, 0.75, 0.9, 0.95, 0.99, 0.995, 0.999, 0.9999, 0.99999};

// The format must have exactly one conversion, for a double; text beyond 63 characters is cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Microseconds(std::uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1000.0;
}

std::vector<std::string> LatencyCells(const char* what, const LatencyHistogram& histogram) {
    // Dashes, so that a histogram without calls is not read as one with zero latency.
    if (histogram.Count() == 0) {
        std::vector<std::string> cells(kLatencyColumns, "-");
        cells[0] = what;
        return cells;
    }
    // The mean is fractional; it is rounded to whole nanoseconds because DurationText takes an
    // integer.
    std::vector<std::string> cells = {
        what, DurationText(histogram.Min()),
        DurationText(static_cast<std::uint64_t>(std::llround(histogram.Mean())))};
    for (const Percentile& percentile : kPercentiles) {
        cells.push_back(DurationText(histogram.Percentile(percentile.percent)));
    }
    cells.push_back(DurationText(histogram.Max()));
    return cells;
}

// An empty histogram gets no dashes or nulls here; its count of 0 is what tells a reader that the
// other figures mean nothing.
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

std::string Grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an inserted space does not shift the places still to come. 1234567
    // becomes "1234 567" and then "1 234 567"; a number of three digits or fewer is left alone.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, " ");
    }
    return digits;
}

// ReadSummaryJson parses this text back as base 16, which accepts the 0x prefix.
std::string HexCode(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// Samples the histogram at shares that crowd towards 1, so the slow tail gets as many points as
// each decade before it. The points come out in rising order of p without repeats; an empty
// histogram gives an empty array.
Json SpectrumJson(const LatencyHistogram& histogram) {
    std::vector<double> shares;
    // A hundred additions of 0.05 can end slightly above 5; the small allowance keeps the last
    // point in.
    for (double x = 0; x <= kSpectrumDecades + 1e-9; x += kSpectrumStep) {
        // 0 decades give 0, one gives 0.9, two give 0.99 and five give 0.99999.
        shares.push_back(1.0 - std::pow(10.0, -x));
    }
    shares.insert(shares.end(), std::begin(kSpectrumMarks), std::end(kSpectrumMarks));
    std::sort(shares.begin(), shares.end());
    Json points = Json::array();
    if (histogram.Count() == 0) {
        return points;
    }
    // Below every share, so that the first one, 0, is kept.
    double last = -1;
    for (const double share : shares) {
        // Rounding to seven decimals makes a step and a mark that mean the same share equal, so
        // the test below can drop the second.
        const double p = std::round(share * 1e7) / 1e7;
        if (p <= last) {
            continue;
        }
        last = p;
        points.push_back({{"p", p}, {"us", Microseconds(histogram.Percentile(p * 100.0))}});
    }
    return points;
}

// Everything a merge needs to rebuild the histogram exactly.
Json HistogramJson(const LatencyHistogram& histogram) {
    Json buckets = Json::array();
    for (const LatencyHistogram::Bucket& bucket : histogram.NonEmptyBuckets()) {
        // Three numbers in braces make a JSON array, which ReadHistogram reads by position: low,
        // high, count.
        buckets.push_back({bucket.low, bucket.high, bucket.count});
    }
    // The buckets only say in which range a value fell, so the sum and the extremes go along: the
    // mean, the minimum and the maximum could not be recovered exactly from ranges.
    return {{"count", histogram.Count()},
            {"sumNs", histogram.Sum()},
            {"minNs", histogram.Min()},
            {"maxNs", histogram.Max()},
            {"buckets", std::move(buckets)}};
}

// Expects an empty histogram, since the total afterwards must equal the count in the document.
// False means that AddWritten refused the buckets or that the totals differ; a missing or mistyped
// field throws instead, and ReadSummaryJson catches it.
bool ReadHistogram(const Json& json, LatencyHistogram& histogram) {
    std::vector<LatencyHistogram::Bucket> buckets;
    for (const Json& bucket : json.at("buckets")) {
        buckets.push_back({bucket.at(0).get<std::uint64_t>(), bucket.at(1).get<std::uint64_t>(),
                           bucket.at(2).get<std::uint64_t>()});
    }
    return histogram.AddWritten(buckets, json.at("sumNs").get<std::uint64_t>(),
                                json.at("minNs").get<std::uint64_t>(),
                                json.at("maxNs").get<std::uint64_t>()) &&
           histogram.Count() == json.at("count").get<std::uint64_t>();
}

// A failure without a system is one that belongs to the call itself.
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

// The unit follows the size, with fixed decimals for each: 999 stays "999 ns", 1500000 becomes
// "1.50 ms" and 2000000000 becomes "2.000 s".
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

// Few buckets become one row each, unchanged. Otherwise they are regrouped into rows of equal
// ratio, not equal width, because latencies spread over magnitudes: 1000 to 999999 ns in 12 rows
// gives each row about 1.78 times the start of the one before, so 1000, 1778, 3162 and so on.
// Relies on the buckets coming in ascending order.
std::vector<DisplayBin> DisplayBins(const LatencyHistogram& histogram, std::size_t bins) {
    const std::vector<LatencyHistogram::Bucket> buckets = histogram.NonEmptyBuckets();
    std::vector<DisplayBin> rows;
    // No rows tells PrintSummary to leave out the whole section, heading included.
    if (buckets.empty() || bins == 0) {
        return rows;
    }
    if (buckets.size() <= bins) {
        for (const LatencyHistogram::Bucket& bucket : buckets) {
            rows.push_back({bucket.low, bucket.high, bucket.count});
        }
        return rows;
    }
    // A lowest bucket that starts at 0 is counted from 1, as the ratio and its logarithm need a
    // positive start.
    const double low = static_cast<double>(std::max<std::uint64_t>(1, buckets.front().low));
    // A bucket's high is its last value, so the scale ends one past it. That also keeps the step
    // above zero.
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
        // A bucket goes whole into the row where its low edge falls, never split, so the rows add
        // up to the same total as the buckets. The lower bound of 0 absorbs rounding at the first
        // edge.
        const auto index = static_cast<std::size_t>(std::max(0.0, std::log(from / low) / step));
        // Rounding could carry the highest bucket one row too far; it then counts in the last row.
        rows[std::min(index, bins - 1)].count += bucket.count;
    }
    // The rows' edges are rounded: they meet without a gap, and the last ends at the largest
    // value seen.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        // Both edges are inclusive, so a row ends one below the next: with starts 1000 and 1778
        // the first row is 1000 to 1777. Where rounding gives two rows the same start, the row
        // shrinks to that one value.
        rows[i].high = rows[i + 1].low > rows[i].low ? rows[i + 1].low - 1 : rows[i].low;
    }
    rows.back().high = buckets.back().high;
    return rows;
}

// Sections without content are left out: the rate line without a rate asked, the line on calls not
// sent when there were none, the histogram without calls, and the failure tables without failures.
// The counts and the latency table are always printed.
void PrintSummary(std::FILE* out, const ReadOutcome& outcome) {
    const LoadSummary& load = outcome.load;
    if (outcome.interrupted) {
        std::fputs("Interrupted: the figures are those of the calls made until then.\n", out);
    }
    std::fprintf(out,
                 "%" PRIu64 " %s: %" PRIu64 " completed, %" PRIu64 " failed, %" PRIu64
                 " timed out (%" PRIu64 " aborted), in %.3f s\n",
                 load.calls, load.calls == 1 ? "call" : "calls", load.completed, load.failed,
                 load.timedOut, load.aborted, load.seconds);
    std::fprintf(out,
                 "%.1f calls/s, %" PRIu64 " callbacks (%.1f/s), %" PRIu64 " records (%.1f/s)\n",
                 load.PerSecond(load.calls), load.callbacks, load.PerSecond(load.callbacks),
                 load.records, load.PerSecond(load.records));
    std::fprintf(out, "Errors: %.2f %% of the calls failed or timed out\n", load.ErrorPercent());
    if (load.rateAsked.has_value()) {
        std::fprintf(out, "Rate asked %.1f calls/s, held %.1f calls/s\n", *load.rateAsked,
                     load.RateHeld());
    }
    if (load.notSent != 0) {
        std::fprintf(out, "%s\n", NotSentText(load).c_str());
    }

    std::fputs("\nLatency, from each call's intended start:\n", out);
    TextTable latency;
    latency.AddRow({"", "min", "mean", "p50", "p90", "p99", "p99.9", "p99.99", "max"});
    latency.AddRow(LatencyCells("all calls", load.latency));
    latency.AddRow(LatencyCells("succeeded", load.succeeded));
    latency.AddRow(LatencyCells("first callback", load.firstCallback));
    // Column 0 holds the row names and stays left-aligned.
    for (std::size_t column = 1; column < kLatencyColumns; ++column) {
        latency.AlignColumn(column, TextTable::Align::Right);
    }
    latency.Print(out);

    const std::vector<DisplayBin> bins = DisplayBins(load.latency, kTextBins);
    if (!bins.empty()) {
        std::fputs("\nLatency histogram (all calls):\n", out);
        // Starting at 1 keeps the division for the bars away from zero.
        std::uint64_t most = 1;
        for (const DisplayBin& bin : bins) {
            most = std::max(most, bin.count);
        }
        TextTable histogram;
        for (const DisplayBin& bin : bins) {
            // With 1000 in the fullest row, 500 gives 20 marks. A count of 3 would round to none,
            // so any row with calls gets at least one mark, and only an empty row has no bar.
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
        // The pairs keep the order of the maps they come from, so the tables do too.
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

std::string NotSentText(const LoadSummary& load) {
    char rate[32];
    // The shortest form of the rate: 500 prints as 500, 12.5 as 12.5.
    std::snprintf(rate, sizeof rate, "%g", load.rateAsked.value_or(0.0));
    return "not sent: " + Grouped(load.notSent) + ", the plant could not keep up with " + rate +
           " calls/s";
}

// The result is in UTC, which the closing Z states. Fractions are dropped downwards, also before
// 1970: 0.9 gives 1970-01-01T00:00:00Z, while -0.5 belongs to the second before it.
std::string IsoDate(double unixSeconds) {
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm parts{};
#if HMI_PLATFORM_WINDOWS
    // The two platforms' functions take the same arguments in opposite order.
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace {

// A parameter that was not given is written as null, not left out, so its key is there either way;
// Optional turns the null back into no value when reading.
Json ParametersJson(const RunParameters& parameters) {
    Json json;
    json["commandLine"] = parameters.commandLine;
    json["config"] = parameters.config.has_value() ? Json(*parameters.config) : Json(nullptr);
    json["plant"] = parameters.plant;
    json["clients"] = parameters.clients;
    json["rate"] = parameters.rate.has_value() ? Json(*parameters.rate) : Json(nullptr);
    json["durationS"] =
        parameters.durationS.has_value() ? Json(*parameters.durationS) : Json(nullptr);
    json["warmupS"] = parameters.warmupS;
    json["repeat"] = parameters.repeat;
    json["callTimeoutS"] =
        parameters.callTimeoutS.has_value() ? Json(*parameters.callTimeoutS) : Json(nullptr);
    json["date"] = parameters.date;
    json["version"] = parameters.version;
    json["machine"] = {{"host", parameters.host}, {"cores", parameters.cores}};
    // Present only when the parameters list sources, as those of a merge do.
    if (!parameters.sources.empty()) {
        Json sources = Json::array();
        for (const auto& [file, text] : parameters.sources) {
            // The text is itself JSON, as ReadSummaryJson stores it, and is parsed so that it
            // nests as an object and not as a quoted string. Text that is not JSON throws here.
            sources.push_back({{"file", file}, {"parameters", Json::parse(text)}});
        }
        json["sources"] = std::move(sources);
    }
    return json;
}

// A missing field and a null one both give no value; one of the wrong type still throws. The check
// for presence has to come first, because indexing a const document with an absent key is
// undefined.
template <typename T>
std::optional<T> Optional(const Json& json, const char* field) {
    if (!json.contains(field) || json[field].is_null()) {
        return std::nullopt;
    }
    return json[field].get<T>();
}

}  // namespace

// Counts, histograms, failures and series are what ReadSummaryJson needs to restore the run.
// Rates, percentiles, spectra and the verdicts on the thresholds are written for readers of the
// document and are not read back.
std::string SummaryJson(const ReadOutcome& outcome, const RunParameters& parameters,
                        const std::vector<ThresholdVerdict>& thresholds) {
    const LoadSummary& load = outcome.load;
    Json document;
    document["parameters"] = ParametersJson(parameters);
    document["interrupted"] = outcome.interrupted;
    document["calls"] = load.calls;
    document["completed"] = load.completed;
    document["failed"] = load.failed;
    document["timedOut"] = load.timedOut;
    document["aborted"] = load.aborted;
    document["notSent"] = load.notSent;
    document["errorPercent"] = load.ErrorPercent();
    document["callbacks"] = load.callbacks;
    document["records"] = load.records;
    document["failures"] = outcome.failures;
    document["seconds"] = load.seconds;
    document["sendSeconds"] = load.sendSeconds;
    document["startUnix"] = load.measuredStartUnix;
    document["callsPerSecond"] = load.PerSecond(load.calls);
    document["callbacksPerSecond"] = load.PerSecond(load.callbacks);
    document["recordsPerSecond"] = load.PerSecond(load.records);
    // Null says that no rate was asked, which is different from a rate of 0; the reader leaves
    // rateAsked unset on it.
    if (load.rateAsked.has_value()) {
        document["rate"] = {{"asked", *load.rateAsked}, {"held", load.RateHeld()}};
    } else {
        document["rate"] = nullptr;
    }
    document["latencyUs"] = LatencyJson(load.latency);
    document["latencySucceededUs"] = LatencyJson(load.succeeded);
    document["firstCallbackUs"] = LatencyJson(load.firstCallback);
    // Without succeeded calls their spectrum is left out: the page says it is not there.
    document["spectrum"] = {{"all", SpectrumJson(load.latency)}};
    if (load.succeeded.Count() != 0) {
        document["spectrum"]["succeeded"] = SpectrumJson(load.succeeded);
    }
    Json buckets = Json::array();
    // The buckets of all calls with named fields and both units. Reading back uses the
    // "histograms" entry instead, which covers all three histograms and has their sums and
    // extremes.
    for (const LatencyHistogram::Bucket& bucket : load.latency.NonEmptyBuckets()) {
        buckets.push_back({{"lowUs", Microseconds(bucket.low)},
                           {"highUs", Microseconds(bucket.high)},
                           {"count", bucket.count},
                           {"lowNs", bucket.low},
                           {"highNs", bucket.high}});
    }
    document["histogram"] = std::move(buckets);
    document["histograms"] = {{"all", HistogramJson(load.latency)},
                              {"succeeded", HistogramJson(load.succeeded)},
                              {"firstCallback", HistogramJson(load.firstCallback)}};
    Json codes = Json::array();
    for (const auto& [code, count] : load.failuresByCode) {
        codes.push_back({{"code", HexCode(code)}, {"name", CodeName(code)}, {"count", count}});
    }
    document["failuresByCode"] = std::move(codes);
    Json systems = Json::array();
    for (const auto& [system, count] : load.failuresBySystem) {
        Json entry;
        // Null marks failures without a system, the same meaning as an empty key in the map.
        entry["system"] = system.has_value() ? Json(*system) : Json(nullptr);
        entry["count"] = count;
        systems.push_back(std::move(entry));
    }
    document["failuresBySystem"] = std::move(systems);
    Json series = Json::array();
    for (const SeriesPoint& point : load.series) {
        // The wall clock is the start of the measured part plus the point's offset in seconds: a
        // start of 1000.5 and t = 3 give 1003.5.
        series.push_back({{"t", point.t},
                          {"wallClock", load.measuredStartUnix + static_cast<double>(point.t)},
                          {"calls", point.calls},
                          {"completed", point.completed},
                          {"failed", point.failed},
                          {"timedOut", point.timedOut},
                          {"notSent", point.notSent},
                          {"p50Us", Microseconds(point.p50Ns)},
                          {"p99Us", Microseconds(point.p99Ns)},
                          {"maxUs", Microseconds(point.maxNs)}});
    }
    document["series"] = std::move(series);
    Json verdicts = Json::array();
    for (const ThresholdVerdict& verdict : thresholds) {
        verdicts.push_back({{"expression", verdict.expression},
                            {"value", verdict.value},
                            {"breached", verdict.breached}});
    }
    document["thresholds"] = std::move(verdicts);
    return document.dump();
}

// Returns false with the reason in error for text that is not JSON, lacks a required field or has
// one of the wrong type. By then outcome and parameters may be partly filled, so they are to be
// used only after true.
bool ReadSummaryJson(const std::string& text, ReadOutcome& outcome, RunParameters& parameters,
                     std::string& error) {
    try {
        const Json document = Json::parse(text);
        // Checked ahead of the rest so that valid JSON of another kind gets a plain message and
        // not that of a missing field; outcome is still untouched at this point.
        if (!document.is_object() || !document.contains("histograms") ||
            !document.contains("parameters")) {
            error = "not the JSON report of a load run of this version (it has no histograms)";
            return false;
        }
        // Starts from an empty outcome because the code below adds to maps, histograms and the
        // series; leftovers would be counted in.
        outcome = ReadOutcome();
        LoadSummary& load = outcome.load;
        outcome.interrupted = document.at("interrupted").get<bool>();
        load.calls = document.at("calls").get<std::uint64_t>();
        load.completed = document.at("completed").get<std::uint64_t>();
        load.failed = document.at("failed").get<std::uint64_t>();
        load.timedOut = document.at("timedOut").get<std::uint64_t>();
        load.aborted = document.at("aborted").get<std::uint64_t>();
        load.notSent = document.at("notSent").get<std::uint64_t>();
        load.callbacks = document.at("callbacks").get<std::uint64_t>();
        load.records = document.at("records").get<std::uint64_t>();
        outcome.failures = document.at("failures").get<std::size_t>();
        // The outcome has its own totals beside those of the load, and both have to agree.
        outcome.calls = static_cast<std::size_t>(load.calls);
        outcome.callbacks = static_cast<std::size_t>(load.callbacks);
        load.seconds = document.at("seconds").get<double>();
        load.sendSeconds = document.at("sendSeconds").get<double>();
        load.measuredStartUnix = document.at("startUnix").get<double>();
        const Json& rate = document.at("rate");
        if (!rate.is_null()) {
            load.rateAsked = rate.at("asked").get<double>();
            load.rateHeld = rate.at("held").get<double>();
        }
        const Json& histograms = document.at("histograms");
        // Stops at the first histogram that does not fit.
        if (!ReadHistogram(histograms.at("all"), load.latency) ||
            !ReadHistogram(histograms.at("succeeded"), load.succeeded) ||
            !ReadHistogram(histograms.at("firstCallback"), load.firstCallback)) {
            error = "its histograms are not of this version's buckets";
            return false;
        }
        for (const Json& failure : document.at("failuresByCode")) {
            const std::string code = failure.at("code").get<std::string>();
            // Adding, not assigning, means that two entries with the same code are summed.
            load.failuresByCode[static_cast<std::uint32_t>(std::stoul(code, nullptr, 16))] +=
                failure.at("count").get<std::uint64_t>();
        }
        for (const Json& failure : document.at("failuresBySystem")) {
            // A null system becomes the empty key, as it was before writing.
            load.failuresBySystem[Optional<std::uint32_t>(failure, "system")] +=
                failure.at("count").get<std::uint64_t>();
        }
        for (const Json& entry : document.at("series")) {
            SeriesPoint point;
            point.t = entry.at("t").get<std::uint64_t>();
            point.calls = entry.at("calls").get<std::uint64_t>();
            point.completed = entry.at("completed").get<std::uint64_t>();
            point.failed = entry.at("failed").get<std::uint64_t>();
            point.timedOut = entry.at("timedOut").get<std::uint64_t>();
            point.notSent = entry.at("notSent").get<std::uint64_t>();
            // The document holds these in microseconds. Multiplying back can land a hair beside
            // the whole number, so the value is rounded; plain truncation could lose a nanosecond.
            point.p50Ns =
                static_cast<std::uint64_t>(std::llround(entry.at("p50Us").get<double>() * 1000));
            point.p99Ns =
                static_cast<std::uint64_t>(std::llround(entry.at("p99Us").get<double>() * 1000));
            point.maxNs =
                static_cast<std::uint64_t>(std::llround(entry.at("maxUs").get<double>() * 1000));
            load.series.push_back(point);
        }
        const Json& given = document.at("parameters");
        parameters = RunParameters();
        // Unlike the figures above, most parameters may be absent and then take a default; they
        // describe the run but do not enter its numbers.
        parameters.commandLine = given.value("commandLine", "");
        parameters.config = Optional<std::string>(given, "config");
        parameters.plant = given.value("plant", "");
        // The type of the default decides the type that is read, hence size_t and not a plain 0,
        // which would read an int.
        parameters.clients = given.value("clients", std::size_t{0});
        parameters.rate = Optional<double>(given, "rate");
        parameters.durationS = Optional<double>(given, "durationS");
        parameters.warmupS = given.value("warmupS", 0.0);
        parameters.repeat = given.value("repeat", std::size_t{0});
        parameters.callTimeoutS = Optional<double>(given, "callTimeoutS");
        parameters.date = given.value("date", "");
        parameters.version = given.value("version", "");
        if (given.contains("machine")) {
            parameters.host = given["machine"].value("host", "");
            parameters.cores = given["machine"].value("cores", 0u);
        }
        // Kept whole, for a merge to list.
        parameters.sources.emplace_back(std::string(), given.dump());
        return true;
    } catch (const std::exception& failure) {
        // Parse errors, missing fields, wrong types and codes that are not hexadecimal all arrive
        // here.
        error = std::string("not the JSON report of a load run: ") + failure.what();
        return false;
    }
}

namespace {

// One row of the comparison. The path is a list of keys and not one dotted string, because keys
// such as p99.9 contain a dot themselves.
struct Figure {
    const char* name;
    std::vector<const char*> path;  // into the document
    bool latency;                   // microseconds
};

// Follows the path one key at a time. A missing step, a step into something that is not an object,
// or an end that is not a number gives no value, which the table shows as a dash.
std::optional<double> Lookup(const Json& document, const std::vector<const char*>& path) {
    const Json* at = &document;
    for (const char* step : path) {
        if (!at->is_object() || !at->contains(step)) {
            return std::nullopt;
        }
        // Only the pointer moves, so nothing is copied. The check above guarantees that the key
        // exists.
        at = &(*at)[step];
    }
    return at->is_number() ? std::optional<double>(at->get<double>()) : std::nullopt;
}

std::string FigureText(const std::optional<double>& value, bool latency) {
    if (!value.has_value()) {
        return "-";
    }
    if (latency) {
        // Microseconds go back to nanoseconds so that DurationText can choose the unit: 1250.0
        // shows as "1.25 ms".
        return DurationText(static_cast<std::uint64_t>(std::llround(*value * 1000.0)));
    }
    // Whole numbers are grouped and others get two decimals: 45678 shows as "45 678", 3712.9 as
    // "3712.90". The limit of 1e15 and the lower bound of 0 keep the conversion to an unsigned
    // integer within its range.
    return *value == std::floor(*value) && std::fabs(*value) < 1e15
               ? Grouped(static_cast<std::uint64_t>(std::max(0.0, *value)))
               : Format("%.2f", *value);
}

}  // namespace

// Takes both runs as JSON text, so a stored report and a fresh one are treated alike. Figures are
// looked up one by one, and one that is missing on either side costs only its own cells.
void PrintComparison(std::FILE* out, const std::string& beforeJson, const std::string& nowJson) {
    static const Figure kFigures[] = {
        {"calls", {"calls"}, false},
        {"calls/s", {"callsPerSecond"}, false},
        {"errors %", {"errorPercent"}, false},
        {"failed", {"failed"}, false},
        {"timed out", {"timedOut"}, false},
        {"not sent", {"notSent"}, false},
        {"p50", {"latencyUs", "p50"}, true},
        {"p90", {"latencyUs", "p90"}, true},
        {"p99", {"latencyUs", "p99"}, true},
        {"p99.9", {"latencyUs", "p99.9"}, true},
        {"p99.99", {"latencyUs", "p99.99"}, true},
        {"max", {"latencyUs", "max"}, true},
        {"p99 succeeded", {"latencySucceededUs", "p99"}, true},
    };
    // With exceptions off, text that is not JSON gives a discarded value. Lookup finds nothing in
    // it, so that run's column is all dashes and the comparison still prints.
    const Json before = Json::parse(beforeJson, nullptr, false);
    const Json now = Json::parse(nowJson, nullptr, false);
    std::fputs("\nCompared with the run before:\n", out);
    TextTable table;
    table.AddRow({"", "before", "now", "change"});
    for (const Figure& figure : kFigures) {
        const std::optional<double> was = Lookup(before, figure.path);
        const std::optional<double> is = Lookup(now, figure.path);
        std::string change = "-";
        if (was.has_value() && is.has_value()) {
            // The change is relative to the run before, with its sign: 200 to 250 gives +25.0 %.
            // From 0 there is no ratio, so 0 to 0 reads "0.0 %" and 0 to anything else reads
            // "new".
            if (*was != 0) {
                change = Format("%+.1f %%", (*is - *was) / *was * 100.0);
            } else {
                change = *is == 0 ? "0.0 %" : "new";
            }
        }
        table.AddRow(
            {figure.name, FigureText(was, figure.latency), FigureText(is, figure.latency), change});
    }
    for (std::size_t column = 1; column < 4; ++column) {
        table.AlignColumn(column, TextTable::Align::Right);
    }
    table.Print(out);
}

}  // namespace Host
}  // namespace Hmi
