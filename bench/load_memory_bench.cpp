// The memory of a long load run: the same run for two and for eight seconds, its rows written to
// a CSV as it goes, with the heap's peak above what was held before. Flat means the longer run
// holds no more than the shorter one; rows kept in memory for the end would grow with it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_main.h"
#include "host/report/csv_report.h"
#include "host/run/hosted_proxy.h"
#include "host/run/read_run.h"
#include "host/runtime/module_loader.h"
#include "host/station/simulated_runtime.h"

namespace Hmi {
namespace Bench {
namespace {

const int kSeconds[] = {2, 8};

std::string Name(int seconds) {
    return "load_memory/run_s:" + std::to_string(seconds);
}

void Run(benchmark::State& state, int seconds) {
    Host::LoadedModule module;
    std::string error;
    if (!module.Load(Host::DefaultModulePath(), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Host::PlantSettings plant = Host::DemoPlant();
    plant.proxies["HierarchyProxy"]["ThreadingModel"] = std::string("MTA");
    Host::SimulatedRuntime runtime(plant);
    runtime.Start();
    double calls = 0;
    double peak = 0;
    {
        Host::HostedProxy proxy;
        if (proxy.Create(module, runtime, Host::kDefaultInstanceName, error) != 0 ||
            proxy.Activate() != 0) {
            state.SkipWithError("no proxy");
            return;
        }
        std::FILE* sink = std::fopen(HMI_PLATFORM_WINDOWS ? "NUL" : "/dev/null", "wb");
        for (auto _ : state) {
            Host::CsvWriter csv(sink);
            Host::ReadOptions options;
            options.clients = 4;
            options.duration = std::chrono::milliseconds(Smoke() ? seconds * 100 : seconds * 1000);
            options.timeout = std::chrono::milliseconds(60000);
            options.keepRecords = false;
            options.rows = [&csv](const std::vector<Host::CallRow>& rows) { csv.Write(rows); };
            const std::int64_t before = Alloc::LiveBytes();
            Alloc::ResetPeak();
            const Host::ReadOutcome outcome = Host::RunReads(proxy, options);
            peak = static_cast<double>(Alloc::PeakBytes() - before);
            calls = static_cast<double>(outcome.load.calls);
        }
        std::fclose(sink);
        proxy.Deactivate();
        proxy.WaitDeactivated(std::chrono::seconds(10));
    }
    runtime.Stop();
    module.Unload();
    state.counters["calls"] = calls;
    state.counters["peak_bytes"] = peak;
    state.counters["bytes_per_call"] = calls > 0 ? peak / calls : 0;
}

void Register() {
    for (const int seconds : kSeconds) {
        Add(Name(seconds), [seconds](benchmark::State& state) { Run(state, seconds); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

RatioTable Ratios(const Results& results) {
    RatioTable table("load run memory: the heap's peak above what was held before the run");
    const Result* shorter = results.Find(Name(kSeconds[0]));
    const Result* longer = results.Find(Name(kSeconds[1]));
    if (shorter == nullptr || longer == nullptr) {
        table.Row("8 s run vs 2 s run", "not measured");
        return table;
    }
    for (const Result* result : {shorter, longer}) {
        table.Row(result == shorter ? "2 s run" : "8 s run",
                  Scaled(result->Counter("peak_bytes")) + "B for " +
                      Scaled(result->Counter("calls")) + " calls");
    }
    const double ratio = longer->Counter("peak_bytes") / shorter->Counter("peak_bytes");
    // Rows kept for the end would make it 4x; what is left is the rows waiting a moment for a
    // slower client, which a busy machine makes longer now and then.
    table.Row("8 s run vs 2 s run", Fixed(ratio, 2) + "x", "<= 2x (flat; kept rows: 4x)",
              ratio <= 2.0);
    table.Row("rows kept for the end instead (8 s run)",
              Scaled(longer->Counter("calls") * sizeof(Host::CallRow)) + "B");
    table.Note("4 closed-loop clients on the demo plant, rows written to a CSV as the run goes");
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv,
                            {"load_memory_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
