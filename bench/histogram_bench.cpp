// The latency histogram of hmi-host's load runs: the cost of recording a value into a client's
// own histogram against one histogram behind a mutex that every client shares, on 1, 4 and 8
// threads; and what a progress line costs (merging the clients' histograms, one percentile).
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "host/load/latency_histogram.h"

namespace Hmi {
namespace Bench {
namespace {

using Host::LatencyHistogram;

// Register and Ratios both walk this list, so a count added here gets a benchmark and a table row
// together. A count above 8 would also need more slots in s_own, which is indexed by the thread's
// number.
const int kThreads[] = {1, 4, 8};
// The power of two lets `& (kValues - 1)` stand in for a modulo in the timed loops: index 4097 &
// 4095 is 1.
constexpr std::size_t kValues = 4096;  // a power of two

// Latencies around 200 us with a long tail, the same for every run.
const std::vector<std::uint64_t>& Values() {
    // Built once on the first call. Initialising a function-local static is thread-safe, so
    // benchmark threads may arrive here together and then share the read-only vector.
    static const std::vector<std::uint64_t> values = [] {
        std::mt19937_64 random(11);
        // A lognormal's median is e to its first parameter, here 200000 ns. One sigma above that
        // is a factor of e^1.2, about 3.3, or some 664000 ns.
        std::lognormal_distribution<double> latency(std::log(200000.0), 1.2);
        std::vector<std::uint64_t> all(kValues);
        for (std::uint64_t& value : all) {
            value = static_cast<std::uint64_t>(latency(random));
        }
        return all;
    }();
    return values;
}

// One per thread of the benchmark, each on its own allocation.
std::vector<std::unique_ptr<LatencyHistogram>> s_own(8);
// Touched only under s_sharedMutex. It keeps its counts from one run to the next, while RecordOwn
// starts each run with a new histogram.
LatencyHistogram s_shared;
std::mutex s_sharedMutex;

void RecordOwn(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.thread_index());
    // Each thread replaces only its own slot and the vector is never resized, so no lock is
    // needed. The allocation happens before the timed loop.
    s_own[index] = std::make_unique<LatencyHistogram>();
    LatencyHistogram& histogram = *s_own[index];
    const std::vector<std::uint64_t>& values = Values();
    // Threads start 97 values apart, so they do not record the same sequence in step: thread 7
    // begins at index 679.
    std::size_t i = index * 97;
    for (auto _ : state) {
        histogram.Record(values[i++ & (kValues - 1)]);
    }
    // Using the count after the loop gives the recorded values a visible reader, so the optimiser
    // cannot drop the work.
    benchmark::DoNotOptimize(histogram.Count());
    // Each thread reports its own iterations and the library adds them up, which makes
    // items_per_second the rate of all threads together.
    state.SetItemsProcessed(state.iterations());
}

void RecordLocked(benchmark::State& state) {
    const std::vector<std::uint64_t>& values = Values();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        // Taken anew for each value, so an iteration pays for the lock, the wait and the record.
        std::lock_guard<std::mutex> lock(s_sharedMutex);
        s_shared.Record(values[i++ & (kValues - 1)]);
    }
    state.SetItemsProcessed(state.iterations());
}

// Eight clients' histograms of 10000 values each merged, then the p99: one progress line.
void ProgressSnapshot(benchmark::State& state) {
    std::vector<LatencyHistogram> clients(8);
    const std::vector<std::uint64_t>& values = Values();
    for (std::size_t c = 0; c < clients.size(); ++c) {
        for (std::size_t i = 0; i < 10000; ++i) {
            // The mask wraps the index around the table: client 7 starts at 7000 & 4095 = 2904,
            // and its 10000 values pass over the table more than twice.
            clients[c].Record(values[(c * 1000 + i) & (kValues - 1)]);
        }
    }
    for (auto _ : state) {
        // A new target in each iteration keeps earlier merges out of the result; constructing it
        // is part of the measured cost.
        LatencyHistogram merged;
        for (const LatencyHistogram& client : clients) {
            merged.Merge(client);
        }
        benchmark::DoNotOptimize(merged.Percentile(99));
    }
    state.SetItemsProcessed(state.iterations());
}

std::string Name(const char* kind, int threads) {
    return std::string("histogram/record/") + kind + "/threads:" + std::to_string(threads);
}

void Register() {
    for (int threads : kThreads) {
        // More threads than cores would measure scheduling as well. Ratios makes the same test, so
        // that the row says "skipped" and not "not measured".
        if (threads > Cores()) {
            continue;
        }
        // Wall time is needed here: a thread blocked on the mutex uses no CPU time, so a CPU-time
        // rate would hide the waiting.
        Add("histogram/record/own", RecordOwn)->Threads(threads)->UseRealTime();
        Add("histogram/record/locked", RecordLocked)->Threads(threads)->UseRealTime();
    }
    Add("histogram/progress_snapshot", ProgressSnapshot)->Unit(benchmark::kMicrosecond);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("latency histogram: values recorded per second, all threads together");
    for (int threads : kThreads) {
        const std::string what =
            std::to_string(threads) + " thread" + (threads > 1 ? "s" : "") + ", own vs locked";
        if (threads > Cores()) {
            table.Row(what, "skipped: the machine has " + std::to_string(Cores()) + " cores");
            continue;
        }
        const Result* own = results.Find(Name("own", threads));
        const Result* locked = results.Find(Name("locked", threads));
        if (own == nullptr || locked == nullptr) {
            table.Row(what, "not measured");
            continue;
        }
        const double ownRate = own->Counter("items_per_second");
        const double lockedRate = locked->Counter("items_per_second");
        const double ratio = ownRate / lockedRate;
        const std::string figure =
            Scaled(ownRate) + "/s vs " + Scaled(lockedRate) + "/s, " + Fixed(ratio, 1) + "x";
        // Only the 8-thread row carries a limit: 80M/s against 20M/s is 4.0x and just passes. The
        // smaller counts are shown for information.
        if (threads == 8) {
            table.Row(what, figure, ">= 4x", ratio >= 4.0);
        } else {
            table.Row(what, figure);
        }
    }
    if (const Result* snapshot = results.Find("histogram/progress_snapshot")) {
        table.Row("progress line: merge 8 histograms, p99",
                  Fixed(snapshot->realNs / 1000.0, 1) + " us");
    }
    table.Note("own: each client thread records into its own histogram, merged after the run");
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv,
                            {"histogram_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
