// Tracing cost: a message site whose level is off and one whose flag is off, against an empty
// loop; and a message that is written, to a sink that discards it.
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "bench_main.h"
#include "hmi/char_string.h"
#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "tracing/trace_message.h"

namespace Hmi {
namespace Bench {
namespace {

// Passed both to trace_engine_create and to SetModuleTrace: the benchmarks address the engine
// through this name, so both uses must stay the same.
constexpr char kModule[] = "BenchTrace";

// Keeps nothing of a message, so it takes the messages as the library hands them over.
class DiscardingSink : public Tracing::TraceSink {
  public:
    void Write(const Tracing::TraceRecord& /*record*/) override {}
    void WriteMessage(const Tracing::TraceMessageView& /*message*/) override {}
};

// An engine as a proxy has one, reached through a pointer as the requests reach theirs.
struct Engine {
    Engine() {
        // The handle goes into the engine only when creation returns 0, and the destructor
        // destroys only a handle that is not null.
        Tracing::TraceHandle handle = nullptr;
        if (trace_engine_create("VeloApi", kModule, 100, 0, 0, &handle, &engine) == 0) {
            engine.m_handle = handle;
        }
        flag = trace_engine_register_flag_checked(engine.m_handle, "RPCDetails", 0);
    }
    ~Engine() {
        if (engine.m_handle != nullptr) {
            trace_engine_destroy(engine.m_handle);
        }
    }
    Tracing::TraceEngine engine;
    std::uint8_t flag = 0;
};

// Null until Register has run; the benchmark loops dereference it unchecked, so Register must come
// before the first of them.
Engine* s_engine = nullptr;
const CharString s_name("HierarchyProxy_1");

// The baseline that Ratios subtracts from the two disabled sites. ClobberMemory makes the compiler
// assume that memory has changed, which in the sibling loops keeps the check of the engine's state
// from being moved out of the loop.
void EmptyLoop(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::ClobberMemory();
    }
}

void LevelSiteOff(benchmark::State& state) {
    // Module level 0 keeps the level 4 site below off, so the loop times just the check that finds
    // it disabled.
    Tracing::SetModuleTrace(kModule, 0, {});
    std::uint32_t context = 7;
    for (auto _ : state) {
        HMI_TRACE_LEVEL(s_engine->engine, 4, "Proxy %1: Request %2 completed", s_name, context);
        benchmark::ClobberMemory();
    }
}

void FlagSiteOff(benchmark::State& state) {
    // Level 7 with an empty list: what silences the site here is its flag, not a low level.
    Tracing::SetModuleTrace(kModule, 7, {});
    std::uint32_t context = 7;
    for (auto _ : state) {
        HMI_TRACE_FLAG(s_engine->engine, s_engine->flag, "Proxy %1: Request %2 completed", s_name,
                       context);
        benchmark::ClobberMemory();
    }
}

void MessageWritten(benchmark::State& state) {
    // The module level equals the site's level 4, which is enough for the message to be written on
    // each pass.
    Tracing::SetModuleTrace(kModule, 4, {});
    std::uint32_t context = 7;
    for (auto _ : state) {
        HMI_TRACE_LEVEL(s_engine->engine, 4, "Proxy %1: Request %2 completed", s_name, context);
        benchmark::ClobberMemory();
    }
    // The setting belongs to the module and would outlast this function, so tracing is turned off
    // again.
    Tracing::SetModuleTrace(kModule, 0, {});
}

// A message with eight parameters, half of them texts, as the requests write them; counts the
// heap allocations per message.
void EightParameters(benchmark::State& state) {
    Tracing::SetModuleTrace(kModule, 4, {});
    std::uint32_t context = 7;
    const std::uint64_t sent = 1;
    const std::int32_t code = -5;
    // Read after the setup, so that only allocations made from here on enter the difference.
    const std::uint64_t before = Alloc::Count();
    for (auto _ : state) {
        HMI_TRACE_LEVEL(s_engine->engine, 4, "Proxy %1: %2 %3 %4 %5 %6 %7 %8", s_name, context,
                        "TgtSys:1, TgtSvc:{08D0E730-93A9-4487-BFAF-59AF4767A73E}", sent, s_name,
                        code, "Method", context);
        benchmark::ClobberMemory();
    }
    // An average over the iterations: 2000 allocations in 1000 iterations give 2.0, and a single
    // one gives 0.001, which Ratios still treats as a failure because it compares with exactly 0.
    state.counters["allocs"] =
        static_cast<double>(Alloc::Count() - before) / static_cast<double>(state.iterations());
    Tracing::SetModuleTrace(kModule, 0, {});
}

void Register() {
    static Engine engine;
    s_engine = &engine;
    Tracing::SetTraceSink(std::make_shared<DiscardingSink>());
    // Ratios finds the results by these exact strings, so a name changed here must be changed
    // there too.
    Add("trace/empty_loop", EmptyLoop);
    Add("trace/level_site_off", LevelSiteOff);
    Add("trace/flag_site_off", FlagSiteOff);
    Add("trace/message_to_discarding_sink", MessageWritten);
    Add("trace/eight_parameters_to_discarding_sink", EightParameters);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("tracing cost (ns per site)");
    const Result* empty = results.Find("trace/empty_loop");
    const Result* level = results.Find("trace/level_site_off");
    const Result* flag = results.Find("trace/flag_site_off");
    const Result* written = results.Find("trace/message_to_discarding_sink");
    // These three are needed for the differences below; the two written-message results are
    // optional and merely lose their rows when absent.
    if (empty == nullptr || level == nullptr || flag == nullptr) {
        table.Row("disabled site", "not measured");
        return table;
    }
    table.Row("empty loop", Fixed(empty->realNs, 2) + " ns");
    // With 0.30 ns for the empty loop and 0.75 ns for the site, the extra is 0.45 ns and passes.
    // Measuring noise can make it negative, which passes as well.
    const double levelExtra = level->realNs - empty->realNs;
    table.Row("level off, beyond the empty loop", Fixed(levelExtra, 2) + " ns", "<= 1 ns",
              levelExtra <= 1.0);
    const double flagExtra = flag->realNs - empty->realNs;
    table.Row("flag off, beyond the empty loop", Fixed(flagExtra, 2) + " ns", "<= 1 ns",
              flagExtra <= 1.0);
    if (written != nullptr) {
        // The factor uses the site's whole time, loop included: 90 ns against 0.75 ns gives 120x.
        table.Row("message written to a discarding sink",
                  Fixed(written->realNs, 0) + " ns (" + Fixed(written->realNs / level->realNs, 0) +
                      "x the disabled site)",
                  "<= 120 ns", written->realNs <= 120.0);
    }
    if (const Result* eight = results.Find("trace/eight_parameters_to_discarding_sink")) {
        const double allocations = eight->Counter("allocs");
        table.Row("the same with 8 parameters", Fixed(eight->realNs, 0) + " ns");
        table.Row("heap allocations per message of 8 parameters", Fixed(allocations, 2), "0",
                  allocations == 0.0);
        if (allocations != 0.0) {
            Fail("a message of 8 parameters allocates " + Fixed(allocations, 2) + " times");
        }
    }
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv, {"trace_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
