// How a load run is shaped (the intended starts of each client's calls) and how its calls add
// up to the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/load/load_shape.h"
#include "host/load/load_stats.h"
#include "host/load/load_thresholds.h"
#include "host/report/progress_line.h"
#include "host/run/hosted_proxy.h"
#include "host/run/read_run.h"
#include "host/runtime/module_loader.h"
#include "host/station/simulated_runtime.h"

namespace {

using namespace Hmi::Host;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = CallSchedule::Clock;

struct Planned {
    std::int64_t offsetMs;  // intended start after the run's start
    bool measured;
};

std::vector<Planned> Plan(const LoadShape& shape, std::size_t client, Clock::time_point start,
                          Clock::time_point now, std::size_t limit = 100) {
    CallSchedule schedule(shape, client, start);
    std::vector<Planned> plan;
    Clock::time_point intended;
    bool measured = false;
    while (plan.size() < limit && schedule.Next(now, intended, measured)) {
        plan.push_back(
            {std::chrono::duration_cast<milliseconds>(intended - start).count(), measured});
    }
    return plan;
}

TEST(CallSchedule, AtARateTheClientsTakeTurnsOnAFixedSchedule) {
    LoadShape shape;
    shape.clients = 2;
    shape.rate = 1000;  // one call a millisecond across both clients
    shape.duration = milliseconds(6);
    const Clock::time_point start = Clock::now();
    // However late the clients are, the intended starts do not move.
    const Clock::time_point late = start + milliseconds(500);
    const std::vector<Planned> first = Plan(shape, 0, start, late);
    const std::vector<Planned> second = Plan(shape, 1, start, late);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].offsetMs, static_cast<std::int64_t>(2 * i));
        EXPECT_EQ(second[i].offsetMs, static_cast<std::int64_t>(2 * i + 1));
        EXPECT_TRUE(first[i].measured && second[i].measured);
    }
}

TEST(CallSchedule, TheWarmUpIsNotMeasuredAndTheDurationFollowsIt) {
    LoadShape shape;
    shape.rate = 1000;
    shape.warmup = milliseconds(3);
    shape.duration = milliseconds(2);
    const Clock::time_point start = Clock::now();
    const std::vector<Planned> plan = Plan(shape, 0, start, start);
    ASSERT_EQ(plan.size(), 5u);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].offsetMs, static_cast<std::int64_t>(i));
        EXPECT_EQ(plan[i].measured, i >= 3) << i;
    }
}

TEST(CallSchedule, ClosedLoopACallIsMeantToStartWhenTheClientIsReady) {
    LoadShape shape;
    shape.repeat = 4;
    const Clock::time_point start = Clock::now();
    const Clock::time_point now = start + milliseconds(42);
    const std::vector<Planned> plan = Plan(shape, 0, start, now);
    ASSERT_EQ(plan.size(), 4u);
    for (const Planned& call : plan) {
        EXPECT_EQ(call.offsetMs, 42);
        EXPECT_TRUE(call.measured);
    }
    // With a warm-up the measured count comes on top of the warm-up's calls.
    shape.warmup = milliseconds(100);
    CallSchedule schedule(shape, 0, start);
    Clock::time_point intended;
    bool measured = true;
    ASSERT_TRUE(schedule.Next(now, intended, measured));
    EXPECT_FALSE(measured);
    std::size_t measuredCalls = 0;
    while (schedule.Next(start + milliseconds(150), intended, measured)) {
        measuredCalls += measured ? 1 : 0;
    }
    EXPECT_EQ(measuredCalls, 4u);
}

CallRow Row(CallResult result, std::uint64_t startMs, std::uint32_t code = 0,
            std::optional<std::uint32_t> system = std::nullopt) {
    CallRow row;
    row.startNs = startMs * 1000000;
    row.sentNs = row.startNs;
    row.result = result;
    row.code = code;
    row.failedSystem = system;
    row.callbacks = 2;
    row.records = 5;
    row.latencyNs = 1000000;
    if (result != CallResult::TimedOut) {
        row.firstCallbackNs = 500000;
    } else {
        row.code = kCallTimedOutCode;
        row.failedSystem = 1;
    }
    row.endNs = row.startNs + 1000000;
    return row;
}

TEST(LoadSummary, EveryCallCountsOnceAndTheClientsAddUp) {
    SeriesCollector series(2);
    ClientLoad first(&series, 0);
    ClientLoad second(&series, 1);
    first.Add(Row(CallResult::Completed, 0));
    first.Add(Row(CallResult::Failed, 2, 0x81006166u, 1));
    first.Add(Row(CallResult::TimedOut, 4));
    first.CountAbort();
    second.Add(Row(CallResult::Completed, 1));
    second.Add(Row(CallResult::Failed, 3, 0x81006166u, 1));
    second.Add(Row(CallResult::Failed, 5, 0x80465068u));
    EXPECT_EQ(first.Calls(), 3u);
    EXPECT_EQ(first.Unsuccessful(), 2u);
    first.Finish();
    second.Finish();

    LoadSummary summary;
    summary.rateAsked = 1000;
    summary.Merge(first);
    summary.Merge(second);
    EXPECT_EQ(summary.calls, 6u);
    EXPECT_EQ(summary.completed + summary.failed + summary.timedOut, summary.calls);
    EXPECT_EQ(summary.failed, 3u);
    EXPECT_EQ(summary.timedOut, 1u);
    EXPECT_EQ(summary.aborted, 1u);
    EXPECT_EQ(summary.callbacks, 12u);
    EXPECT_EQ(summary.records, 30u);
    // Every call has a latency, the timed-out one too; only the completed are "succeeded".
    EXPECT_EQ(summary.latency.Count(), 6u);
    EXPECT_EQ(summary.succeeded.Count(), 2u);
    EXPECT_DOUBLE_EQ(summary.ErrorPercent(), 400.0 / 6.0);
    // The timed-out call counts under its own code, against the system it was sent to.
    EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{
                  {0x80465068u, 1}, {kCallTimedOutCode, 1}, {0x81006166u, 2}}),
              summary.failuresByCode);
    EXPECT_EQ(summary.failuresBySystem.at(std::optional<std::uint32_t>(1)), 3u);
    EXPECT_EQ(summary.failuresBySystem.at(std::nullopt), 1u);
    // Six calls that left a millisecond apart held the rate of a thousand a second.
    EXPECT_DOUBLE_EQ(summary.sendSeconds, 0.005);
    EXPECT_DOUBLE_EQ(summary.seconds, 0.006);
    EXPECT_NEAR(summary.RateHeld(), 1000.0, 1e-6);
    EXPECT_NEAR(summary.PerSecond(summary.calls), 1000.0, 1e-6);
    // All in the first second.
    const std::vector<SeriesPoint> points = series.Points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].calls, 6u);
    EXPECT_EQ(points[0].completed, 2u);
    EXPECT_EQ(points[0].failed, 3u);
    EXPECT_EQ(points[0].timedOut, 1u);
    EXPECT_EQ(points[0].maxNs, 1000000u);
}

// The series holds a second's histogram only while some client may still add to it, and a
// second without calls is a zero.
TEST(SeriesCollector, ClosesASecondOnceEveryClientMovedPastItAndFillsTheGaps) {
    SeriesCollector series(2);
    ClientLoad first(&series, 0);
    ClientLoad second(&series, 1);
    for (std::uint64_t ms = 0; ms < 4000; ms += 10) {
        if (ms >= 2000 && ms < 3000) {
            continue;  // nothing in second 2
        }
        first.Add(Row(CallResult::Completed, ms));
        EXPECT_LE(series.OpenSeconds(), 2u) << ms;
    }
    first.Finish();
    // The second client is still in second 0: every second after it stays open.
    EXPECT_EQ(series.OpenSeconds(), 3u);
    second.Add(Row(CallResult::TimedOut, 500));
    second.Add(Row(CallResult::Completed, 3500));
    EXPECT_EQ(series.OpenSeconds(), 1u);
    second.Finish();
    EXPECT_EQ(series.OpenSeconds(), 0u);
    series.AddNotSent(1, 7);
    const std::vector<SeriesPoint> points = series.Points();
    ASSERT_EQ(points.size(), 4u);
    const std::uint64_t calls[] = {101, 100, 0, 101};
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(points[t].t, t);
        EXPECT_EQ(points[t].calls, calls[t]) << t;
    }
    EXPECT_EQ(points[0].timedOut, 1u);
    EXPECT_EQ(points[1].notSent, 7u);
    EXPECT_EQ(points[2].maxNs, 0u);
}

// Rows leave in the order of their start, and only once no client can still have an earlier one.
TEST(OrderedRows, HandsRowsOnInStartOrderWhileClientsLag) {
    OrderedRows rows(2);
    rows.Expect(0, 0);
    rows.Expect(1, 0);
    rows.Add(0, Row(CallResult::Completed, 0));
    rows.Expect(0, 2000000);
    rows.Add(0, Row(CallResult::Completed, 2));
    rows.Expect(0, 4000000);
    // Client 1 is still on its call of 0 ms: only what starts at 0 may leave.
    std::vector<CallRow> out = rows.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startNs, 0u);
    EXPECT_EQ(rows.Waiting(), 1u);
    rows.Add(1, Row(CallResult::Completed, 0));
    rows.Expect(1, 3000000);
    out = rows.Take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].startNs, 0u);
    EXPECT_EQ(out[1].startNs, 2000000u);
    rows.Add(1, Row(CallResult::Failed, 3));
    rows.Done(1);
    rows.Add(0, Row(CallResult::Completed, 4));
    rows.Done(0);
    out = rows.Take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].startNs, 3000000u);
    EXPECT_EQ(out[1].startNs, 4000000u);
    EXPECT_EQ(rows.Waiting(), 0u);
}

TEST(CallSchedule, CountsTheCallsThatWereDueAndNeverSent) {
    LoadShape shape;
    shape.clients = 2;
    shape.rate = 1000;  // each client every 2 ms
    shape.warmup = milliseconds(10);
    shape.duration = milliseconds(3000);
    const Clock::time_point start = Clock::now();
    CallSchedule schedule(shape, 1, start);
    Clock::time_point intended;
    bool measured = false;
    // Ten calls issued: the five of the warm-up (1, 3, 5, 7, 9 ms), then five measured ones.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(schedule.Next(start, intended, measured));
    }
    std::map<std::uint64_t, std::uint64_t> perSecond;
    const auto count = [&perSecond](std::uint64_t second, std::uint64_t n) {
        perSecond[second] += n;
    };
    // Stopped at 1.5 s after the measured start: calls at 11, 13, ... ms were due up to 1510 ms.
    EXPECT_EQ(schedule.NotSent(start + milliseconds(1510), count), 750u - 5u);
    EXPECT_EQ(perSecond[0], 500u - 5u);
    EXPECT_EQ(perSecond[1], 250u);
    // Never beyond the measured part; nothing unsent when the client kept up.
    EXPECT_EQ(schedule.NotSent(Clock::time_point::max()), 1500u - 5u);
    EXPECT_EQ(schedule.NotSent(start), 0u);
    LoadShape repeat;
    repeat.rate = 100;
    repeat.repeat = 3;
    CallSchedule counted(repeat, 0, start);
    EXPECT_EQ(counted.NotSent(Clock::time_point::max()), 3u) << "at most --repeat";
    LoadShape closed;
    closed.duration = milliseconds(100);
    EXPECT_EQ(CallSchedule(closed, 0, start).NotSent(Clock::time_point::max()), 0u);
}

// Everything written to `file`, which is closed.
std::string TextOf(std::FILE* file) {
    std::rewind(file);
    std::string text;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    return text;
}

TEST(ProgressLine, SaysHowTheRunStands) {
    ReadProgress progress;
    progress.seconds = -1.5;
    EXPECT_EQ(ProgressText(progress), "warming up, 1.5 s to go");
    progress.seconds = 2.0;
    EXPECT_EQ(ProgressText(progress), "2.0 s  0 calls  0.0 calls/s  0 failed  0 timed out  p99 -");
    progress.calls = 500;
    progress.failed = 3;
    progress.timedOut = 2;
    progress.p99Ns = 1250000;
    EXPECT_EQ(ProgressText(progress),
              "2.0 s  500 calls  250.0 calls/s  3 failed  2 timed out  p99 1.25 ms");
    progress.totalSeconds = 30.0;
    EXPECT_EQ(ProgressText(progress),
              "2.0 of 30.0 s  500 calls  250.0 calls/s  3 failed  2 timed out  p99 1.25 ms");
}

TEST(ProgressLine, OverwritesItselfInPlaceAndLeavesABlankLine) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ProgressLine line(file);
    ReadProgress progress;
    progress.seconds = 10.0;
    progress.calls = 123456;
    line.Show(progress);
    progress.calls = 1;
    line.Show(progress);  // shorter: the rest of the longer line is blanked
    line.Clear();
    const std::string text = TextOf(file);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "never a new line";
    const std::string first = "\r" + ProgressText([] {
                                  ReadProgress p;
                                  p.seconds = 10.0;
                                  p.calls = 123456;
                                  return p;
                              }());
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    const std::string rest = text.substr(first.size());
    progress.calls = 1;
    const std::string second = "\r" + ProgressText(progress);
    ASSERT_EQ(rest.rfind(second, 0), 0u) << rest;
    // Padded over the first line's rest; then what is shown is blanked, back at the start.
    const std::size_t padding = first.size() - second.size();
    EXPECT_EQ(rest.substr(second.size(), padding), std::string(padding, ' '));
    EXPECT_EQ(rest.substr(second.size() + padding),
              "\r" + std::string(second.size() - 1, ' ') + "\r");
}

// A line wider than the terminal would wrap, and a carriage return could not take it back.
TEST(ProgressLine, IsCutToTheTerminalsWidth) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ProgressLine line(file, 20);
    ReadProgress progress;
    progress.seconds = 10.0;
    progress.calls = 123456;
    line.Show(progress);
    const std::string text = TextOf(file);
    EXPECT_EQ(text, "\r" + ProgressText(progress).substr(0, 19));
}

// A run of the loaded module in this process, at a rate, with a progress callback that reads the
// clients' figures while they record them.
TEST(RunReads, ReportsProgressWhileTheClientsRecord) {
    LoadedModule module;
    std::string error;
    ASSERT_TRUE(module.Load(DefaultModulePath(), error)) << error;
    PlantSettings plant = DemoPlant();
    plant.systems.front().delayMs = 1;
    plant.proxies["HierarchyProxy"]["ThreadingModel"] = std::string("MTA");
    SimulatedRuntime runtime(plant);
    runtime.Start();
    {
        HostedProxy proxy;
        ASSERT_EQ(proxy.Create(module, runtime, kDefaultInstanceName, error), 0u) << error;
        ASSERT_EQ(proxy.Activate(), 0u);
        ReadOptions options;
        options.clients = 4;
        options.rate = 400;
        // Long enough that a slow first call (Wine) still leaves measured calls: sending stops
        // at the end of the duration.
        options.duration = milliseconds(1000);
        options.warmup = milliseconds(200);
        options.keepRecords = false;
        std::vector<CallRow> rows;
        options.rows = [&rows](const std::vector<CallRow>& more) {
            rows.insert(rows.end(), more.begin(), more.end());
        };
        options.progressInterval = milliseconds(20);
        std::mutex mutex;
        std::vector<ReadProgress> seen;
        options.progress = [&](const ReadProgress& progress) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(progress);
        };
        const ReadOutcome outcome = RunReads(proxy, options);
        proxy.Deactivate();
        EXPECT_TRUE(proxy.WaitDeactivated(std::chrono::seconds(10)));

        const LoadSummary& load = outcome.load;
        EXPECT_GT(load.calls, 0u);
        EXPECT_EQ(load.completed, load.calls);
        ASSERT_EQ(rows.size(), load.calls);
        EXPECT_EQ(load.latency.Count(), load.calls);
        EXPECT_EQ(load.records, load.calls * 7);
        // No call intended to start after the measured part's end; the rows by their start.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_LT(rows[i].startNs, 1000000000u);
            EXPECT_GE(rows[i].latencyNs, 2000000u) << "two parts, each 1 ms late";
            if (i > 0) {
                EXPECT_GE(rows[i].startNs, rows[i - 1].startNs) << i;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(seen.size(), 5u);
        EXPECT_LT(seen.front().seconds, 0.0) << "the warm-up comes first";
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].calls, seen[i - 1].calls);
            EXPECT_GT(seen[i].seconds, seen[i - 1].seconds);
        }
        EXPECT_LE(seen.back().calls, load.calls);
        EXPECT_EQ(seen.back().failed + seen.back().timedOut, 0u);
    }
    EXPECT_TRUE(runtime.Stop());
    module.Unload();
}

}  // namespace

namespace {

// A histogram written out and read back, then merged with another, holds what one histogram of
// all the values holds: the same buckets, so the same percentiles, never an average.
TEST(LatencyHistogram, WrittenBucketsReadBackAndMergeExactly) {
    LatencyHistogram a;
    LatencyHistogram b;
    LatencyHistogram both;
    for (std::uint64_t i = 1; i <= 5000; ++i) {
        a.Record(i * 997);
        both.Record(i * 997);
        b.Record(i * i * 13 + 100);
        both.Record(i * i * 13 + 100);
    }
    LatencyHistogram merged;
    ASSERT_TRUE(merged.AddWritten(a.NonEmptyBuckets(), a.Sum(), a.Min(), a.Max()));
    ASSERT_TRUE(merged.AddWritten(b.NonEmptyBuckets(), b.Sum(), b.Min(), b.Max()));
    EXPECT_EQ(merged.Count(), both.Count());
    EXPECT_EQ(merged.Min(), both.Min());
    EXPECT_EQ(merged.Max(), both.Max());
    EXPECT_DOUBLE_EQ(merged.Mean(), both.Mean());
    for (const double percent : {0.0, 1.0, 50.0, 90.0, 99.0, 99.9, 99.99, 100.0}) {
        EXPECT_EQ(merged.Percentile(percent), both.Percentile(percent)) << percent;
    }
    // A bucket of another layout, or bounds that do not fit it, is refused and adds nothing.
    LatencyHistogram refused;
    EXPECT_FALSE(refused.AddWritten({{1000, 1010, 3}}, 3000, 1000, 1010));
    EXPECT_FALSE(refused.AddWritten({{300, 301, 1}}, 5000, 5000, 5000));
    EXPECT_EQ(refused.Count(), 0u);
}

struct ThresholdCase {
    const char* text;
    bool parses;
    bool breached;  // against the summary below
    double value;
};

TEST(Thresholds, ParseAndJudgeARun) {
    LoadSummary load;
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        load.latency.Record(i * 10000);  // 10 us .. 10 ms
    }
    load.calls = 1000;
    load.completed = 990;
    load.failed = 7;
    load.timedOut = 3;
    load.notSent = 250;
    load.seconds = 2;
    const ThresholdCase cases[] = {
        {"p99>5ms", true, true, 9.9},        {"p99 > 10 ms", true, false, 9.9},
        {"p50<=5100us", true, true, 5000.0}, {"max>=10ms", true, true, 10.0},
        {"p99.99<1s", true, true, 0.01},     {"errors>0.1%", true, true, 1.0},
        {"errors>10", true, false, 10.0},    {"timeouts>=3", true, true, 3.0},
        {"notSent>20%", true, false, 20.0},  {"calls<1000", true, false, 1000.0},
        {"rate<600", true, true, 500.0},     {"p99>5", false, false, 0},
        {"p99>5%", false, false, 0},         {"latency>5ms", false, false, 0},
        {"errors>1s", false, false, 0},      {"rate<5%", false, false, 0},
        {"p99=5ms", false, false, 0},        {">5ms", false, false, 0},
        {"p99>ms", false, false, 0},         {"p99>1.2.3ms", false, false, 0},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.text);
        Threshold threshold;
        std::string error;
        ASSERT_EQ(ParseThreshold(c.text, threshold, error), c.parses) << error;
        if (!c.parses) {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        const ThresholdVerdict verdict = Evaluate(threshold, load);
        EXPECT_EQ(verdict.expression, c.text);
        EXPECT_EQ(verdict.breached, c.breached);
        EXPECT_NEAR(verdict.value, c.value, c.value * 0.01 + 1e-9);
    }
}

}  // namespace

namespace {

// Runs made side by side: the series line up by wall-clock second, a second's counts add up and
// its percentiles are the larger of the two (never below the true value); the measured time goes
// from the earliest start to the latest end.
TEST(LoadSummary, RunsMergedSideBySideLineUpByWallClock) {
    const auto run = [](double start, std::uint64_t p99, std::uint64_t calls) {
        LoadSummary load;
        load.measuredStartUnix = start;
        load.seconds = 3.0;
        load.calls = 3 * calls;
        load.completed = 3 * calls;
        load.rateAsked = 100;
        load.sendSeconds = 3.0;
        for (std::uint64_t t = 0; t < 3; ++t) {
            SeriesPoint point;
            point.t = t;
            point.calls = calls;
            point.completed = calls;
            point.p50Ns = p99 / 2;
            point.p99Ns = p99;
            point.maxNs = p99 + t;
            load.series.push_back(point);
            load.latency.Record(p99);
        }
        return load;
    };
    LoadSummary merged = run(1000.2, 5000, 10);
    const LoadSummary other = run(1001.7, 9000, 4);
    merged.MergeRun(other);
    EXPECT_EQ(merged.calls, 42u);
    EXPECT_DOUBLE_EQ(merged.measuredStartUnix, 1000.2);
    EXPECT_NEAR(merged.seconds, 1004.7 - 1000.2, 1e-9);
    EXPECT_EQ(merged.latency.Count(), 6u);
    ASSERT_EQ(merged.series.size(), 4u);  // wall-clock seconds 1000 to 1003
    const std::uint64_t calls[] = {10, 14, 14, 4};
    const std::uint64_t p99[] = {5000, 9000, 9000, 9000};
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(merged.series[t].t, t);
        EXPECT_EQ(merged.series[t].calls, calls[t]) << t;
        EXPECT_EQ(merged.series[t].p99Ns, p99[t]) << t;
    }
    EXPECT_EQ(merged.series[1].maxNs, 9000u);
    ASSERT_TRUE(merged.rateAsked.has_value());
    EXPECT_DOUBLE_EQ(*merged.rateAsked, 200.0);
    EXPECT_NEAR(merged.RateHeld(), run(0, 1, 10).RateHeld() + other.RateHeld(), 1e-9);
}

}  // namespace
