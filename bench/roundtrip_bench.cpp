// Round trip: GetHierarchies on an STA proxy in the host's in-process runtime, through its RPC
// threads, until the final OnGetHierarchies, with 100 records; beside it a gRPC unary call over
// an in-process channel that returns the same 100 records. Heap allocations per call are counted
// by the replaced operator new: ours (the module's, with the framework it calls) apart from the
// runtime's and the client's, and of ours the records' own (what the decoded collection holds)
// apart from the machinery's. They are counted in calls of their own after each timed loop: the
// counter's shared lines would otherwise pass between the client's and the RPC thread's cores on
// every allocation, in the time measured (about 965 allocations a gRPC call).
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "alloc_counter.h"
#include "bench_main.h"
#include "bench_records.h"
#include "hmi/blob_stream.h"
#include "hmi/result_codes.h"
#include "host/plant/hierarchy_writer.h"
#include "host/runtime/handoff.h"
#include "host/runtime/rpc_pool.h"
#include "hosted_read.h"
#include "proto_records.h"

namespace Hmi {
namespace Bench {
namespace {

constexpr std::size_t kRecords = 100;
// The module's allocations per call besides the records' own: exact, so any run that counts more
// fails (CI runs the benchmarks once each).
constexpr double kMachineryAllocationCeiling = 1.0;
// This round's goal for the same count.
constexpr double kMachineryAllocationGoal = 1.0;
// Calls before counting: the first ones leave behind what later calls reuse (a request's block,
// the client thread's room for writing parameters); then two at once (TwoRequestsAtOnce).
constexpr int kWarmUpCalls = 3;
// Calls counted after each timed loop, untimed.
constexpr int kCountedCalls = 2000;
constexpr int kCountedGrpcCalls = 200;

// Blocks that a decoded collection of these records holds: the records' own allocations.
double RecordsOwnAllocations() {
    const BlobVar blob = EncodeReply(MakeRecords(kRecords));
    const std::int64_t before = Alloc::LiveBlocks();
    unsigned int code = 0;
    TamHierarchyDataCollection* collection = DecodeReply(blob, code);
    const std::int64_t held = Alloc::LiveBlocks() - before;
    if (collection != nullptr) {
        collection->Release();
    }
    return static_cast<double>(held);
}

// A reply whose final callback waits until the client lets it go, so that its request is still
// alive while the client makes the next call.
class HeldReply final : public Host::Counted<ITamHierarchyReadReply> {
  public:
    HeldReply() : Counted<ITamHierarchyReadReply>(IID_IHmiUnknown) {}

    unsigned int OnGetHierarchies(std::int32_t /*hmiErrorCode*/, std::uint32_t /*systemId*/,
                                  ITamHierarchyDataConstCollection* /*dataConstCollection*/,
                                  std::uint32_t moreFollows) override {
        if (moreFollows == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
            m_answered = true;
            m_changed.notify_all();
        }
        return 0;
    }

    void LetGo() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    void WaitAnswered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_answered; });
    }

  private:
    ~HeldReply() override = default;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_answered = false;
};

// Two requests alive at once: the module keeps both their blocks for later requests. A client
// may start its next call before the RPC thread has let go of the last request, and then takes
// the second block instead of allocating one, on whichever call that happens.
bool TwoRequestsAtOnce(HostedRead& read, WaitingReply& reply) {
    const auto held = Host::Ref<HeldReply>::adopt(new HeldReply());
    if (HmiFailed(read.Start(*held.get()))) {
        held->LetGo();
        return false;
    }
    const bool second = HmiSucceeded(read.Start(reply));
    held->LetGo();
    held->WaitAnswered();
    if (second) {
        reply.WaitFinal();
    }
    return second;
}

void Ours(benchmark::State& state) {
    // Before any loop that is not counted: nothing it allocated is freed inside this count.
    const double records = RecordsOwnAllocations();
    HostedRead read(kRecords, "STA", 1);
    if (!read.Error().empty()) {
        state.SkipWithError(read.Error().c_str());
        return;
    }
    const auto reply = Host::Ref<WaitingReply>::adopt(new WaitingReply());
    for (int i = 0; i < kWarmUpCalls; ++i) {
        if (!read.Call(*reply.get())) {
            state.SkipWithError("a read failed");
            return;
        }
    }
    if (!TwoRequestsAtOnce(read, *reply.get())) {
        state.SkipWithError("a read failed");
        return;
    }
    const ProcessCpu cpu;
    {
        const Alloc::NotCounted timed;
        for (auto _ : state) {
            if (!read.CallForAll(*reply.get())) {
                state.SkipWithError("a read failed");
                break;
            }
        }
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());

    const std::uint64_t allBefore = Alloc::Count();
    const std::uint64_t oursBefore = Alloc::OursCount();
    const int calls = Smoke() ? 1 : kCountedCalls;
    for (int i = 0; i < calls; ++i) {
        if (!read.CallForAll(*reply.get())) {
            state.SkipWithError("a read failed");
            return;
        }
    }
    const double ours = static_cast<double>(Alloc::OursCount() - oursBefore) / calls;
    state.counters["allocs_all"] = static_cast<double>(Alloc::Count() - allBefore) / calls;
    state.counters["allocs_ours"] = ours;
    state.counters["allocs_records"] = records;
    state.counters["allocs_machinery"] = ours - records;
}

void Grpc(benchmark::State& state) {
    RecordsService service(kRecords);
    grpc::ServerBuilder builder;
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (server == nullptr) {
        state.SkipWithError("the gRPC server did not start");
        return;
    }
    const std::unique_ptr<hmibench::HierarchyService::Stub> stub =
        hmibench::HierarchyService::NewStub(server->InProcessChannel(grpc::ChannelArguments()));
    const ProcessCpu cpu;
    {
        const Alloc::NotCounted timed;
        for (auto _ : state) {
            if (!CallRecords(*stub, kRecords)) {
                state.SkipWithError("a gRPC call failed");
                break;
            }
        }
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());

    const std::uint64_t allBefore = Alloc::Count();
    const int calls = Smoke() ? 1 : kCountedGrpcCalls;
    for (int i = 0; i < calls; ++i) {
        if (!CallRecords(*stub, kRecords)) {
            state.SkipWithError("a gRPC call failed");
            break;
        }
    }
    state.counters["allocs_all"] = static_cast<double>(Alloc::Count() - allBefore) / calls;
    server->Shutdown();
}

// The floor of any answer that arrives on another thread, with the mechanism the round trip
// uses: the call posts a task to the RPC thread of a one-thread pool of the host's, the task
// hands the answer back the way the client's reply waits for it; no data, no work.
void Handoff(benchmark::State& state) {
    const std::shared_ptr<Host::RpcPool> pool =
        Host::RpcPool::Start(Host::PoolLimits{1, 1}, std::make_shared<Host::RpcThreadCount>());
    Host::Handoff back;
    std::atomic<bool> answered{false};
    std::uint32_t call = 0;
    const ProcessCpu cpu;
    for (auto _ : state) {
        // A fresh strand per call, as every call has its own context id.
        pool->Post(Host::StrandKey{++call, 1}, [&] {
            answered.store(true);
            back.Wake();
        });
        back.Wait([&] { return answered.load(); });
        answered.store(false);
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    pool->Stop(std::chrono::seconds(10));
    state.SetItemsProcessed(state.iterations());
}

// The same hand-off with a mutex and condition variables only, both sides asleep while they
// wait: what every answer cost before the RPC threads spun before they slept.
void HandoffSleeping(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool answered = false;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return asked || stop; });
            if (stop) {
                return;
            }
            asked = false;
            answered = true;
            changed.notify_all();
        }
    });
    const ProcessCpu cpu;
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answered; });
        answered = false;
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    worker.join();
    state.SetItemsProcessed(state.iterations());
}

// Two pieces of every round trip, alone on one thread: the service writing the part (as the
// plant does on the RPC thread, its room given back after the answer as the runtime does) and
// the module decoding it (as the read request does).
void ServiceWritesThePart(benchmark::State& state) {
    const Host::PlantSettings plant = BenchPlant(kRecords, "STA", 1);
    const std::vector<Host::HierarchyRecord>& records = plant.systems.front().hierarchies;
    const ProcessCpu cpu;
    for (auto _ : state) {
        BlobVar part;
        if (!Host::WriteHierarchyPart(records.data(), records.size(), part)) {
            state.SkipWithError("the part was not written");
            break;
        }
        benchmark::DoNotOptimize(part.blob().data());
        BlobStream::Recycle(part.blob());
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void ModuleDecodesThePart(benchmark::State& state) {
    const BlobVar blob = EncodeReply(MakeRecords(kRecords));
    const ProcessCpu cpu;
    for (auto _ : state) {
        unsigned int code = 0;
        TamHierarchyDataCollection* collection = DecodeReply(blob, code);
        if (collection == nullptr) {
            state.SkipWithError("the part was not decoded");
            break;
        }
        collection->Release();
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void Register() {
    Add("roundtrip/ours_sta/100", Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
    Add("roundtrip/grpc_inprocess/100", Grpc)->UseRealTime()->Unit(benchmark::kMicrosecond);
    Add("roundtrip/thread_handoff_floor", Handoff)->UseRealTime()->Unit(benchmark::kMicrosecond);
    Add("roundtrip/thread_handoff_sleeping", HandoffSleeping)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    Add("roundtrip/service_writes_the_part/100", ServiceWritesThePart)
        ->Unit(benchmark::kMicrosecond);
    Add("roundtrip/module_decodes_the_part/100", ModuleDecodesThePart)
        ->Unit(benchmark::kMicrosecond);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("round trip, 100 records, 1 client");
    const Result* ours = results.Find("roundtrip/ours_sta/100");
    const Result* grpc = results.Find("roundtrip/grpc_inprocess/100");
    if (ours == nullptr) {
        table.Row("round trip", "not measured");
        return table;
    }
    table.Row("ours, STA proxy", Fixed(ours->realNs, 0) + " ns/call, " + CpuFigure(*ours));
    const double oursCpu = ours->Counter("cpu_us_per_call") * 1000.0 / ours->realNs;
    table.Row("  ours, processor time / wall time", Fixed(oursCpu, 2) + "x", "<= 1.3x",
              oursCpu <= 1.3);
    if (grpc != nullptr) {
        table.Row("gRPC unary, in-process channel",
                  Fixed(grpc->realNs, 0) + " ns/call, " + CpuFigure(*grpc));
    }
    if (const Result* floor = results.Find("roundtrip/thread_handoff_floor")) {
        table.Row("floor: a task to an RPC thread and back, no data",
                  Fixed(floor->realNs, 0) + " ns/call, " + CpuFigure(*floor));
        const double overFloor = ours->realNs / floor->realNs;
        table.Row("ours / the floor", Fixed(overFloor, 2) + "x");
        table.Row("ours beyond the floor", Fixed(ours->realNs - floor->realNs, 0) + " ns/call");
        const Result* writes = results.Find("roundtrip/service_writes_the_part/100");
        const Result* decodes = results.Find("roundtrip/module_decodes_the_part/100");
        if (writes != nullptr && decodes != nullptr) {
            // What any round trip of these records costs besides the hand-off: the floor goal
            // would need both to be nearly free.
            table.Row("  of it, the service writing the part",
                      Fixed(writes->realNs, 0) + " ns, " + CpuFigure(*writes));
            table.Row("  of it, the module decoding the part",
                      Fixed(decodes->realNs, 0) + " ns, " + CpuFigure(*decodes));
            const double work = floor->realNs + writes->realNs + decodes->realNs;
            table.Row("  the rest: the module's bookkeeping, the runtime's queues",
                      Fixed(ours->realNs - work, 0) + " ns");
            const double overWork = ours->realNs / work;
            table.Row("ours / (floor + writing + decoding)", Fixed(overWork, 2) + "x", "<= 1.5x",
                      overWork <= 1.5);
        }
    }
    if (const Result* sleeping = results.Find("roundtrip/thread_handoff_sleeping")) {
        table.Row("the same hand-off, both sides asleep while they wait",
                  Fixed(sleeping->realNs, 0) + " ns/call, " + CpuFigure(*sleeping));
    }
    if (grpc != nullptr) {
        const double speedup = grpc->realNs / ours->realNs;
        table.Row("gRPC time / ours", Fixed(speedup, 2) + "x", ">= 30x", speedup >= 30.0);
    }
    const double machinery = ours->Counter("allocs_machinery");
    table.Row("allocations per call, ours besides the records'", Fixed(machinery, 2),
              "<= " + Fixed(kMachineryAllocationGoal, 0), machinery <= kMachineryAllocationGoal);
    if (machinery > kMachineryAllocationCeiling) {
        Fail("the module allocates " + Fixed(machinery, 2) +
             " times per round trip besides the records', more than " +
             Fixed(kMachineryAllocationCeiling, 0));
    }
    table.Row("allocations per call, the records' own", Fixed(ours->Counter("allocs_records"), 1));
    table.Row("allocations per call, whole process (ours, runtime, client)",
              Fixed(ours->Counter("allocs_all"), 1));
    if (grpc != nullptr) {
        table.Row("allocations per call, gRPC (client and server)",
                  Fixed(grpc->Counter("allocs_all"), 1));
    }
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv,
                            {"roundtrip_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
