// Scaling: 1, 2, 4, 8 and 16 client threads calling GetHierarchies (100 records) on one MTA proxy
// that has as many RPC threads; throughput in calls per second and its ratio to one thread.
// Sizes beyond the machine's cores are not run.
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "hosted_read.h"

namespace Hmi {
namespace Bench {
namespace {

constexpr std::size_t kRecords = 100;
const int kThreads[] = {1, 2, 4, 8, 16};

// Built by the benchmark's first thread before the others start, torn down after they stopped.
std::unique_ptr<HostedRead> s_read;

std::string Name(int threads) {
    return "scaling/mta/" + std::to_string(kRecords) + "/threads:" + std::to_string(threads);
}

void Scaling(benchmark::State& state) {
    if (state.thread_index() == 0) {
        s_read = std::make_unique<HostedRead>(kRecords, "MTA", state.threads());
    }
    const auto reply = Host::Ref<WaitingReply>::adopt(new WaitingReply());
    // The process's processor time over the run: what a call costs on every thread (the
    // client's, the RPC thread's, spinning included) and how many cores the run kept busy.
    const std::clock_t cpuBefore = std::clock();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!s_read->Error().empty()) {
            state.SkipWithError(s_read->Error().c_str());
            break;
        }
        if (!s_read->Call(*reply.get()) || reply->Records() != kRecords) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // The loop ends together on every thread, so this covers them all.
        const double cpu = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double calls = static_cast<double>(state.iterations()) * state.threads();
        state.counters["cpu_us_per_call"] = calls > 0 ? cpu * 1e6 / calls : 0.0;
        state.counters["cores_busy"] = wall > 0 ? cpu / wall : 0.0;
        s_read.reset();
    }
}

void Register() {
    for (int threads : kThreads) {
        if (threads > Cores()) {
            continue;
        }
        Add("scaling/mta/" + std::to_string(kRecords), Scaling)
            ->Threads(threads)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

RatioTable Ratios(const Results& results) {
    RatioTable table("scaling, MTA proxy, as many RPC threads as clients (calls/s)");
    const Result* one = results.Find(Name(1));
    for (int threads : kThreads) {
        const std::string what =
            std::to_string(threads) + " client thread" + (threads > 1 ? "s" : "");
        if (threads > Cores()) {
            table.Row(what, "skipped: the machine has " + std::to_string(Cores()) + " cores");
            continue;
        }
        const Result* result = results.Find(Name(threads));
        if (result == nullptr || one == nullptr) {
            table.Row(what, "not measured");
            continue;
        }
        const double rate = result->Counter("items_per_second");
        const double ratio = rate / one->Counter("items_per_second");
        const std::string figures =
            Scaled(rate) + " calls/s, " + Fixed(ratio, 2) + "x one thread, " +
            Fixed(result->Counter("cpu_us_per_call"), 1) + " us CPU/call, " +
            Fixed(result->Counter("cores_busy"), 1) + " cores busy";
        if (threads == 8) {
            table.Row(what, figures, ">= 6x", ratio >= 6.0);
        } else {
            table.Row(what, figures);
        }
    }
    table.Note("the machine has " + std::to_string(Cores()) + " cores");
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv,
                            {"scaling_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
