// Scaling: 1, 2, 4, 8 and 16 client threads calling GetHierarchies (100 records) on one MTA proxy
// that has as many RPC threads; throughput in calls per second and its ratio to one thread, and
// the processor time per call. A size that needs more cores than the machine has is not run: N
// clients need 2N cores, one for each client and one for its RPC thread (they take turns at the
// work, but each spins while the other works, as its wait is shorter than a wake: one client
// keeps two cores busy); the goals of a size are judged only when as many cores were free when
// the program started.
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

int CoresNeeded(int clients) {
    return 2 * clients;
}

// Cores free when the program started (the machine is shared).
double s_freeCores = 0;
double s_load = 0;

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
    const ProcessCpu cpu;
    for (auto _ : state) {
        if (!s_read->Error().empty()) {
            state.SkipWithError(s_read->Error().c_str());
            break;
        }
        if (!s_read->CallForAll(*reply.get())) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // The loop ends together on every thread, so this covers them all.
        cpu.Report(state, static_cast<double>(state.iterations()) * state.threads());
        s_read.reset();
    }
}

void Register() {
    s_load = LoadAverage();
    s_freeCores = FreeCores();
    for (int threads : kThreads) {
        if (CoresNeeded(threads) > Cores()) {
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
        if (CoresNeeded(threads) > Cores()) {
            table.Row(what, "skipped: " + std::to_string(CoresNeeded(threads)) + " cores" +
                                (threads == 8 ? " (goals >= 7x one client, processor time per "
                                                "call <= 1.15x one client's: not judged)"
                                              : ""));
            continue;
        }
        const Result* result = results.Find(Name(threads));
        if (result == nullptr || one == nullptr) {
            table.Row(what, "not measured");
            continue;
        }
        const double rate = result->Counter("items_per_second");
        const double ratio = rate / one->Counter("items_per_second");
        const double cpu = result->Counter("cpu_us_per_call");
        const double oneCpu = one->Counter("cpu_us_per_call");
        // Wall time per call of one client: its calls follow each other.
        const double wallUs = rate > 0 ? threads * 1e6 / rate : 0.0;
        const std::string figures = Scaled(rate) + " calls/s, " + Fixed(ratio, 2) +
                                    "x one thread, " + Fixed(cpu, 1) + " us CPU/call (" +
                                    Fixed(wallUs > 0 ? cpu / wallUs : 0.0, 2) + "x wall), " +
                                    Fixed(result->Counter("cores_busy"), 1) + " cores busy";
        const bool judged = s_freeCores >= CoresNeeded(threads);
        // A goal of a size whose cores were not free is shown, not judged.
        const auto row = [&](const std::string& name, const std::string& figure,
                             const std::string& goal, bool met) {
            if (judged) {
                table.Row(name, figure, goal, met);
            } else {
                table.Row(name, figure + "  (goal " + goal + " not judged: " +
                                    std::to_string(CoresNeeded(threads)) + " free cores needed)");
            }
        };
        if (threads == 1) {
            const double overWall = wallUs > 0 ? cpu / wallUs : 0.0;
            table.Row(what, figures);
            row("  1 client, processor time / wall time", Fixed(overWall, 2) + "x", "<= 1.3x",
                overWall <= 1.3);
        } else if (threads == 8) {
            const double cpuRatio = oneCpu > 0 ? cpu / oneCpu : 0.0;
            row(what, figures, ">= 7x", ratio >= 7.0);
            row("  8 clients, processor time per call / 1 client's", Fixed(cpuRatio, 2) + "x",
                "<= 1.15x", cpuRatio <= 1.15);
        } else {
            table.Row(what, figures);
        }
    }
    table.Note("the machine has " + std::to_string(Cores()) + " cores, " + Fixed(s_freeCores, 1) +
               " free at the start (load " + Fixed(s_load, 2) + ")");
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv,
                            {"scaling_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
