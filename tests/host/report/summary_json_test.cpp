// The JSON report: the spectrum and the per-second series as the page draws them, and a document
// read back as the same run, which is what merging reports stands on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "host/report/summary_report.h"

namespace {

using namespace Hmi::Host;

TEST(SummaryJson, SpectrumRunsFromPZeroToFiveNinesAndMeetsThePercentiles) {
    ReadOutcome outcome;
    // One sample for each whole microsecond from 1 to 100000, recorded in nanoseconds, so the
    // expected figures are known beforehand: the smallest is 1000 ns, which the document must give
    // as 1 us at p 0.
    for (std::uint64_t us = 1; us <= 100000; ++us) {
        outcome.load.latency.Record(us * 1000);
    }
    const nlohmann::json document = nlohmann::json::parse(SummaryJson(outcome));
    const nlohmann::json& points = document["spectrum"]["all"];
    ASSERT_GE(points.size(), 100u);
    EXPECT_EQ(points.front()["p"], 0.0);
    EXPECT_DOUBLE_EQ(points.front()["us"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(points.back()["p"].get<double>(), 0.99999);
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The p values must rise strictly, so no point appears twice, while neighbouring points
        // may share a latency.
        EXPECT_GT(points[i]["p"].get<double>(), points[i - 1]["p"].get<double>());
        EXPECT_GE(points[i]["us"].get<double>(), points[i - 1]["us"].get<double>());
    }
    // Each mark of the figures is a point of the spectrum, with the figure's value.
    const std::pair<double, const char*> marks[] = {
        {0.5, "p50"}, {0.9, "p90"}, {0.99, "p99"}, {0.999, "p99.9"}, {0.9999, "p99.99"}};
    for (const auto& [p, name] : marks) {
        bool found = false;
        for (const nlohmann::json& point : points) {
            // The match is exact, not approximate: a spectrum that arrived at 0.999 through
            // arithmetic one rounding step off would have no point here, and the mark would count
            // as missing.
            if (point["p"].get<double>() == p) {
                found = true;
                EXPECT_DOUBLE_EQ(point["us"].get<double>(), document["latencyUs"][name]) << name;
            }
        }
        // Without this check a mark that has no point would pass unnoticed, since the comparison
        // above runs only on a match.
        EXPECT_TRUE(found) << name;
    }
    // Without succeeded calls, their spectrum is left out.
    EXPECT_FALSE(document["spectrum"].contains("succeeded"));
}

TEST(SummaryJson, SeriesHasEachSecondWithItsWallClock) {
    ReadOutcome outcome;
    // A quarter second is exact in binary, so adding whole seconds to it loses nothing and shows
    // whether the fraction of the start is kept.
    outcome.load.measuredStartUnix = 1766640000.25;
    for (std::uint64_t t = 0; t < 3; ++t) {
        SeriesPoint point;
        point.t = t;
        point.calls = 10 * t;
        // The last second splits its 20 calls into 17 completed, 2 failed and 1 timed out; the
        // seconds before it have no failures.
        point.completed = 10 * t - (t == 2 ? 3 : 0);
        point.failed = t == 2 ? 2 : 0;
        point.timedOut = t == 2 ? 1 : 0;
        point.notSent = t;
        // For t = 0 this is 1500 ns, expected below as 1.5 us, so a conversion that divides as
        // integers would give 1 and fail.
        point.p50Ns = 1500 * (t + 1);
        point.p99Ns = 9000 * (t + 1);
        point.maxNs = 12000 * (t + 1);
        outcome.load.series.push_back(point);
    }
    const nlohmann::json series = nlohmann::json::parse(SummaryJson(outcome))["series"];
    ASSERT_EQ(series.size(), 3u);
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(series[t]["t"], t);
        EXPECT_DOUBLE_EQ(series[t]["wallClock"].get<double>(), 1766640000.25 + t);
        EXPECT_EQ(series[t]["calls"], 10 * t);
        EXPECT_EQ(series[t]["notSent"], t);
        EXPECT_DOUBLE_EQ(series[t]["p50Us"].get<double>(), 1.5 * (t + 1));
        EXPECT_DOUBLE_EQ(series[t]["p99Us"].get<double>(), 9.0 * (t + 1));
        EXPECT_DOUBLE_EQ(series[t]["maxUs"].get<double>(), 12.0 * (t + 1));
    }
    EXPECT_EQ(series[2]["failed"], 2);
    EXPECT_EQ(series[2]["timedOut"], 1);
}

// What a merge reads is what the run wrote: written again, the document is the same.
TEST(SummaryJson, ADocumentReadBackIsTheSameRun) {
    ReadOutcome outcome;
    LoadSummary& load = outcome.load;
    for (std::uint64_t i = 1; i <= 3000; ++i) {
        load.latency.Record(i * i * 7);
        // Every tenth call is left out, which leaves 2700 of 3000 samples, the same number as
        // completed below; the other 300 are the 200 failed and the 100 timed out.
        if (i % 10 != 0) {
            load.succeeded.Record(i * i * 7);
        }
        load.firstCallback.Record(i * 700);
    }
    load.calls = 3000;
    load.completed = 2700;
    load.failed = 200;
    load.timedOut = 100;
    load.aborted = 90;
    load.notSent = 55;
    load.callbacks = 6000;
    load.records = 21000;
    load.seconds = 3.5;
    load.sendSeconds = 3.4;
    load.measuredStartUnix = 1766640000.5;
    load.rateAsked = 1000;
    load.failuresByCode = {{0x81006166u, 200}, {kCallTimedOutCode, 100}};
    // Both breakdowns add up to the same 300 failures. The entry with no system is a key of its
    // own and has to come back as such, not as system 0.
    load.failuresBySystem = {{std::nullopt, 20}, {std::optional<std::uint32_t>(1), 280}};
    load.series.resize(4);
    for (std::size_t t = 0; t < 4; ++t) {
        load.series[t].t = t;
        load.series[t].calls = 750;
        // Not a whole number of microseconds: 123456 ns is written as 123.456 us, and reading must
        // round it back to the same nanosecond. Cutting it to 123455 would make the second
        // document differ.
        load.series[t].p99Ns = 123456 + t;
    }
    outcome.failures = 230;
    outcome.interrupted = true;
    RunParameters parameters;
    parameters.commandLine = "hmi-host get-hierarchies --rate 1000";
    parameters.clients = 4;
    parameters.rate = 1000;
    const std::string written = SummaryJson(outcome, parameters);
    ReadOutcome back;
    RunParameters backParameters;
    std::string error;
    ASSERT_TRUE(ReadSummaryJson(written, back, backParameters, error)) << error;
    // The parameters come back whole as well, kept for a merge to list as its source.
    ASSERT_EQ(backParameters.sources.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(backParameters.sources[0].second),
              nlohmann::json::parse(written)["parameters"]);
    // The run written first was given no sources, so the second write must start without the one
    // that reading added.
    backParameters.sources.clear();
    const nlohmann::json again = nlohmann::json::parse(SummaryJson(back, backParameters));
    const nlohmann::json first = nlohmann::json::parse(written);
    for (auto field = first.begin(); field != first.end(); ++field) {
        // Comparing field by field names the one that differs, and the plain truth check keeps
        // whole histograms out of the failure message.
        EXPECT_TRUE(again[field.key()] == field.value()) << field.key();
    }

    // A document of another kind is refused with a reason.
    for (const char* other : {"[1]", "{\"calls\": 3}", "not json", "{\"histograms\": 1}"}) {
        // In turn: valid JSON that is no object, an object without histograms, text that does not
        // parse, and histograms of the wrong type. Each must come back as false with a reason, not
        // as an exception.
        EXPECT_FALSE(ReadSummaryJson(other, back, backParameters, error)) << other;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
