// How a load run is shaped (the intended starts of each client's calls) and how its calls add
// up to the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/load/load_shape.h"
#include "host/load/load_stats.h"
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
    if (result != CallResult::TimedOut) {
        row.latencyNs = 1000000;
        row.firstCallbackNs = 500000;
    }
    row.endNs = row.startNs + 1000000;
    return row;
}

TEST(LoadSummary, EveryCallCountsOnceAndTheClientsAddUp) {
    ClientLoad first(true);
    ClientLoad second(true);
    first.Add(Row(CallResult::Completed, 0));
    first.Add(Row(CallResult::Failed, 2, 0x81006166u, 1));
    first.Add(Row(CallResult::TimedOut, 4));
    first.CountAbort();
    second.Add(Row(CallResult::Completed, 1));
    second.Add(Row(CallResult::Failed, 3, 0x81006166u, 1));
    second.Add(Row(CallResult::Failed, 5, 0x80465068u));
    EXPECT_EQ(first.Calls(), 3u);
    EXPECT_EQ(first.Unsuccessful(), 2u);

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
    EXPECT_EQ(summary.latency.Count(), 5u);  // the timed-out call has no latency
    EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{{0x80465068u, 1}, {0x81006166u, 2}}),
              summary.failuresByCode);
    EXPECT_EQ(summary.failuresBySystem.at(std::optional<std::uint32_t>(1)), 2u);
    EXPECT_EQ(summary.failuresBySystem.at(std::nullopt), 1u);
    // The rows of both clients, by their intended start.
    ASSERT_EQ(summary.rows.size(), 6u);
    for (std::size_t i = 0; i < summary.rows.size(); ++i) {
        EXPECT_EQ(summary.rows[i].startNs, i * 1000000) << i;
    }
    // Six calls that left a millisecond apart held the rate of a thousand a second.
    EXPECT_DOUBLE_EQ(summary.sendSeconds, 0.005);
    EXPECT_DOUBLE_EQ(summary.seconds, 0.006);
    EXPECT_NEAR(summary.RateHeld(), 1000.0, 1e-6);
    EXPECT_NEAR(summary.PerSecond(summary.calls), 1000.0, 1e-6);
}

TEST(LoadSummary, RowsAreKeptOnlyWhenAsked) {
    ClientLoad client(false);
    client.Add(Row(CallResult::Completed, 0));
    LoadSummary summary;
    summary.Merge(client);
    EXPECT_EQ(summary.calls, 1u);
    EXPECT_TRUE(summary.rows.empty());
}

TEST(ProgressLine, SaysHowTheRunStands) {
    ReadProgress progress;
    progress.seconds = -1.5;
    EXPECT_EQ(ProgressText(progress), "warming up, 1.5 s to go");
    progress.seconds = 2.0;
    EXPECT_EQ(ProgressText(progress), "2.0 s  0 calls  0.0 calls/s  0 failed  p99 -");
    progress.calls = 500;
    progress.unsuccessful = 3;
    progress.p99Ns = 1250000;
    EXPECT_EQ(ProgressText(progress), "2.0 s  500 calls  250.0 calls/s  3 failed  p99 1.25 ms");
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
    std::rewind(file);
    std::string text;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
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
        options.duration = milliseconds(300);
        options.warmup = milliseconds(200);
        options.keepRecords = false;
        options.keepCallRows = true;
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
        EXPECT_EQ(load.rows.size(), load.calls);
        EXPECT_EQ(load.latency.Count(), load.calls);
        EXPECT_EQ(load.records, load.calls * 7);
        // No call intended to start after the measured part's end.
        for (const CallRow& row : load.rows) {
            EXPECT_LT(row.startNs, 300000000u);
            EXPECT_GE(*row.latencyNs, 2000000u) << "two parts, each 1 ms late";
        }
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(seen.size(), 5u);
        EXPECT_LT(seen.front().seconds, 0.0) << "the warm-up comes first";
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].calls, seen[i - 1].calls);
            EXPECT_GT(seen[i].seconds, seen[i - 1].seconds);
        }
        EXPECT_LE(seen.back().calls, load.calls);
        EXPECT_EQ(seen.back().unsuccessful, 0u);
    }
    EXPECT_TRUE(runtime.Stop());
    module.Unload();
}

}  // namespace
