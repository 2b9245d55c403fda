// The spectrum and the per-second series of the JSON report, from a run's histogram and rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/report/summary_report.h"

namespace {

using namespace Hmi::Host;

CallRow Row(std::uint64_t startMs, std::optional<std::uint64_t> latencyUs, CallResult result) {
    CallRow row;
    row.startNs = startMs * 1000000;
    row.latencyNs =
        latencyUs.has_value() ? std::optional<std::uint64_t>(*latencyUs * 1000) : std::nullopt;
    row.result = result;
    return row;
}

TEST(SummaryJson, SpectrumRunsFromTheSmallestToTheLargestValue) {
    ReadOutcome outcome;
    for (std::uint64_t us = 1; us <= 1000; ++us) {
        outcome.load.latency.Record(us * 1000);
    }
    const nlohmann::json document = nlohmann::json::parse(SummaryJson(outcome));
    const nlohmann::json& points = document["spectrum"]["all"];
    ASSERT_GE(points.size(), 2u);
    EXPECT_EQ(points.front()["p"], 0.0);
    EXPECT_DOUBLE_EQ(points.front()["us"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(points.back()["p"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(points.back()["us"].get<double>(), 1000.0);
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_GT(points[i]["p"].get<double>(), points[i - 1]["p"].get<double>());
        EXPECT_GE(points[i]["us"].get<double>(), points[i - 1]["us"].get<double>());
    }
    // Where the spectrum passes 50 %, it agrees with the p50 of the figures.
    for (const nlohmann::json& point : points) {
        if (point["p"].get<double>() >= 50.0) {
            EXPECT_DOUBLE_EQ(point["us"].get<double>(), document["latencyUs"]["p50"]);
            break;
        }
    }
    // Without calls kept there is no series.
    EXPECT_FALSE(document.contains("series"));
}

TEST(SummaryJson, SeriesCountsEachSecondByTheCallsIntendedStarts) {
    ReadOutcome outcome;
    outcome.load.rows = {
        Row(100, 30, CallResult::Completed),  Row(400, 10, CallResult::Completed),
        Row(900, 20, CallResult::Failed),     Row(2500, std::nullopt, CallResult::TimedOut),
        Row(2600, 50, CallResult::Completed),
    };
    const nlohmann::json series = nlohmann::json::parse(SummaryJson(outcome))["series"];
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0]["t"], 0);
    EXPECT_EQ(series[0]["calls"], 3);
    EXPECT_EQ(series[0]["completed"], 2);
    EXPECT_EQ(series[0]["failed"], 1);
    EXPECT_EQ(series[0]["timedOut"], 0);
    EXPECT_DOUBLE_EQ(series[0]["p50Us"].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(series[0]["p99Us"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(series[0]["maxUs"].get<double>(), 30.0);
    // A second without a start is there, empty.
    EXPECT_EQ(series[1]["t"], 1);
    EXPECT_EQ(series[1]["calls"], 0);
    EXPECT_TRUE(series[1]["p50Us"].is_null());
    // A timed-out call counts, but has no latency.
    EXPECT_EQ(series[2]["calls"], 2);
    EXPECT_EQ(series[2]["timedOut"], 1);
    EXPECT_DOUBLE_EQ(series[2]["p50Us"].get<double>(), 50.0);
    EXPECT_DOUBLE_EQ(series[2]["maxUs"].get<double>(), 50.0);
}

}  // namespace
