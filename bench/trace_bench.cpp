// Tracing cost: a message site whose level is off and one whose flag is off, against an empty
// loop; and a message that is written, to a sink that discards it.
#include <memory>
#include <string>

#include "bench_main.h"
#include "hmi/char_string.h"
#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "tracing/trace_message.h"

namespace Hmi {
namespace Bench {
namespace {

constexpr char kModule[] = "BenchTrace";

class DiscardingSink : public Tracing::TraceSink {
  public:
    void Write(const Tracing::TraceRecord& /*record*/) override {}
};

// An engine as a proxy has one, reached through a pointer as the requests reach theirs.
struct Engine {
    Engine() {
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

Engine* s_engine = nullptr;
const CharString s_name("HierarchyProxy_1");

void EmptyLoop(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::ClobberMemory();
    }
}

void LevelSiteOff(benchmark::State& state) {
    Tracing::SetModuleTrace(kModule, 0, {});
    std::uint32_t context = 7;
    for (auto _ : state) {
        HMI_TRACE_LEVEL(s_engine->engine, 4, "Proxy %1: Request %2 completed", s_name, context);
        benchmark::ClobberMemory();
    }
}

void FlagSiteOff(benchmark::State& state) {
    Tracing::SetModuleTrace(kModule, 7, {});
    std::uint32_t context = 7;
    for (auto _ : state) {
        HMI_TRACE_FLAG(s_engine->engine, s_engine->flag, "Proxy %1: Request %2 completed", s_name,
                       context);
        benchmark::ClobberMemory();
    }
}

void MessageWritten(benchmark::State& state) {
    Tracing::SetModuleTrace(kModule, 4, {});
    std::uint32_t context = 7;
    for (auto _ : state) {
        HMI_TRACE_LEVEL(s_engine->engine, 4, "Proxy %1: Request %2 completed", s_name, context);
        benchmark::ClobberMemory();
    }
    Tracing::SetModuleTrace(kModule, 0, {});
}

void Register() {
    static Engine engine;
    s_engine = &engine;
    Tracing::SetTraceSink(std::make_shared<DiscardingSink>());
    Add("trace/empty_loop", EmptyLoop);
    Add("trace/level_site_off", LevelSiteOff);
    Add("trace/flag_site_off", FlagSiteOff);
    Add("trace/message_to_discarding_sink", MessageWritten);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("tracing cost (ns per site)");
    const Result* empty = results.Find("trace/empty_loop");
    const Result* level = results.Find("trace/level_site_off");
    const Result* flag = results.Find("trace/flag_site_off");
    const Result* written = results.Find("trace/message_to_discarding_sink");
    if (empty == nullptr || level == nullptr || flag == nullptr) {
        table.Row("disabled site", "not measured");
        return table;
    }
    table.Row("empty loop", Fixed(empty->realNs, 2) + " ns");
    const double levelExtra = level->realNs - empty->realNs;
    table.Row("level off, beyond the empty loop", Fixed(levelExtra, 2) + " ns", "<= 1 ns",
              levelExtra <= 1.0);
    const double flagExtra = flag->realNs - empty->realNs;
    table.Row("flag off, beyond the empty loop", Fixed(flagExtra, 2) + " ns", "<= 1 ns",
              flagExtra <= 1.0);
    if (written != nullptr) {
        table.Row("message written to a discarding sink",
                  Fixed(written->realNs, 0) + " ns (" + Fixed(written->realNs / level->realNs, 0) +
                      "x the disabled site)");
    }
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv, {"trace_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
