// Round trip through serve: GetHierarchies on an STA proxy in the host's in-process runtime whose
// system answers from a serve (the server hmi-host serve runs) over loopback TCP, 100 records in
// one answer; beside it a plain gRPC unary call over loopback TCP that returns the same records.
// Both servers run in this process, each on a port of its own. Then the throughput of 8 client
// threads: one MTA proxy with 8 RPC threads through one link to the serve, against 8 threads
// calling the plain gRPC server through one channel.
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <utility>

#include "bench_main.h"
#include "bench_records.h"
#include "host/serve/remote_server.h"
#include "hosted_read.h"
#include "proto_records.h"

namespace Hmi {
namespace Bench {
namespace {

// Every answer in this file carries this many records, on both sides of each ratio, and it matches
// the 100 written into the benchmark names and table titles. Ratios looks results up by those
// literal names, so a changed count needs changed strings in Register and Ratios too.
constexpr std::size_t kRecords = 100;
constexpr int kClients = 8;
// The clients, their RPC threads overlapping them and the serve's threads.
constexpr int kCoresForClients = kClients + 2;

// A null result means the serve did not start, and the callers then report the text left in error.
// The plant is built for one RPC thread on an STA proxy here even for the benchmark with many
// clients, which passes its own "MTA" and thread count to HostedRead.
std::unique_ptr<Host::RemoteServer> StartServe(std::string& error) {
    Host::ServeSettings settings;
    settings.logConnections = false;
    return Host::RemoteServer::Start(BenchPlant(kRecords, "STA", 1), settings, error);
}

// Members are destroyed in reverse order, so the stub goes first, then the server, and the service
// last. The server holds a plain pointer to the service from RegisterService, so the service has
// to outlive it.
struct PlainServer {
    RecordsService service{kRecords};
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<hmibench::HierarchyService::Stub> stub;

    // Empty when it runs.
    std::string Start() {
        grpc::ServerBuilder builder;
        int port = 0;
        // Port 0 lets the system pick a free port, and BuildAndStart writes the chosen number into
        // port. It stays 0 when binding failed, which is why the check below looks at the port as
        // well as at the server pointer.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
        if (server == nullptr || port == 0) {
            return "the gRPC server did not start";
        }
        stub = hmibench::HierarchyService::NewStub(grpc::CreateChannel(
            "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
        return std::string();
    }
    ~PlainServer() {
        // The server is null when Start failed or was not called, and the struct must still be
        // destructible then.
        if (server != nullptr) {
            server->Shutdown();
        }
    }
};

void OursThroughServe(benchmark::State& state) {
    std::string error;
    const std::unique_ptr<Host::RemoteServer> server = StartServe(error);
    if (server == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        // The inner scope destroys the client side before Stop is called on the serve, so the link
        // is gone when the 100 ms for stopping begin. The early return inside it leaves the
        // stopping to the serve's own destructor.
        HostedRead read(kRecords, "STA", 1, server->Address());
        if (!read.Error().empty()) {
            state.SkipWithError(read.Error().c_str());
            return;
        }
        const auto reply = Host::Ref<WaitingReply>::adopt(new WaitingReply());
        // Taken after all setup, so starting the serve and the hosted runtime does not count
        // towards the processor time per call.
        const ProcessCpu cpu;
        for (auto _ : state) {
            if (!read.CallForAll(*reply.get())) {
                state.SkipWithError("a read failed");
                break;
            }
        }
        cpu.Report(state, static_cast<double>(state.iterations()));
        state.SetItemsProcessed(state.iterations());
    }
    server->Stop(std::chrono::milliseconds(100));
}

void GrpcUnary(benchmark::State& state) {
    PlainServer plain;
    const std::string error = plain.Start();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const ProcessCpu cpu;
    for (auto _ : state) {
        if (!CallRecords(*plain.stub, kRecords)) {
            state.SkipWithError("a gRPC call failed");
            break;
        }
    }
    cpu.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

// Built by the benchmark's first thread before the others start, torn down after they stopped.
struct OursShared {
    // Declared before read, so even without the explicit teardown the client would be destroyed
    // first and the serve after it.
    std::unique_ptr<Host::RemoteServer> server;
    std::unique_ptr<HostedRead> read;
    std::string error;
};
std::unique_ptr<OursShared> s_ours;
std::unique_ptr<PlainServer> s_plain;
std::string s_plainError;

void OursThroughServeClients(benchmark::State& state) {
    // Only thread 0 builds the shared state. The other threads may get past this block before it
    // is ready, so they must not touch s_ours until the loop, whose start waits for all threads.
    // The library may run the function several times while it looks for an iteration count, and
    // each run builds a new serve.
    if (state.thread_index() == 0) {
        s_ours = std::make_unique<OursShared>();
        s_ours->server = StartServe(s_ours->error);
        // Without a serve, read stays null and error keeps the reason. With one, error takes over
        // whatever HostedRead reports, empty on success.
        if (s_ours->server != nullptr) {
            s_ours->read = std::make_unique<HostedRead>(kRecords, "MTA", state.threads(),
                                                        s_ours->server->Address());
            s_ours->error = s_ours->read->Error();
        }
    }
    // One reply per thread, so each client waits for its own final answer only.
    const auto reply = Host::Ref<WaitingReply>::adopt(new WaitingReply());
    const ProcessCpu cpu;
    for (auto _ : state) {
        // Checked inside the loop because the other threads cannot read the error earlier, and
        // before read is used because read is null when the serve did not start.
        if (!s_ours->error.empty()) {
            state.SkipWithError(s_ours->error.c_str());
            break;
        }
        if (!s_ours->read->CallForAll(*reply.get())) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // The processor time is that of the whole process, so one thread reports it, divided by
        // the calls of all threads: 1000 iterations on each of 8 threads are 8000 calls.
        // SetItemsProcessed above is called by every thread with its own count instead, as the
        // library adds those up.
        cpu.Report(state, static_cast<double>(state.iterations()) * state.threads());
        // The client goes before the serve stops, in the same order as in the single-client
        // benchmark.
        s_ours->read.reset();
        if (s_ours->server != nullptr) {
            s_ours->server->Stop(std::chrono::milliseconds(100));
        }
        s_ours.reset();
    }
}

void GrpcUnaryClients(benchmark::State& state) {
    if (state.thread_index() == 0) {
        s_plain = std::make_unique<PlainServer>();
        // The assignment also clears an error left by an earlier run. When it is not empty the
        // stub may be null, so the loop tests it before each call.
        s_plainError = s_plain->Start();
    }
    const ProcessCpu cpu;
    for (auto _ : state) {
        if (!s_plainError.empty()) {
            state.SkipWithError(s_plainError.c_str());
            break;
        }
        if (!CallRecords(*s_plain->stub, kRecords)) {
            state.SkipWithError("a gRPC call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        cpu.Report(state, static_cast<double>(state.iterations()) * state.threads());
        s_plain.reset();
    }
}

void Register() {
    Add("remote/ours_through_serve/100", OursThroughServe)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    Add("remote/grpc_unary_loopback/100", GrpcUnary)->UseRealTime()->Unit(benchmark::kMicrosecond);
    // Eight clients need 10 cores by this constant. With fewer, the benchmarks are not registered
    // at all, and Ratios repeats the same test to print "skipped" instead of "not measured".
    if (Cores() >= kCoresForClients) {
        Add("remote/ours_through_serve_clients/100", OursThroughServeClients)
            ->Threads(kClients)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        Add("remote/grpc_unary_loopback_clients/100", GrpcUnaryClients)
            ->Threads(kClients)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

// Gives the name under which a run with several threads is looked up, for example
// "remote/grpc_unary_loopback_clients/100/threads:8".
std::string ClientsName(const char* base) {
    return std::string(base) + "/threads:" + std::to_string(kClients);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("through serve over loopback, 100 records");
    const Result* ours = results.Find("remote/ours_through_serve/100");
    const Result* grpc = results.Find("remote/grpc_unary_loopback/100");
    if (ours == nullptr || grpc == nullptr) {
        table.Row("round trip, 1 client", "not measured");
    } else {
        table.Row("ours, STA proxy, system answering from serve",
                  Fixed(ours->realNs, 0) + " ns/call, " + CpuFigure(*ours));
        table.Row("gRPC unary over loopback",
                  Fixed(grpc->realNs, 0) + " ns/call, " + CpuFigure(*grpc));
        // A ratio of times, so lower is better: 80 us against 100 us gives 0.80x and just meets
        // the goal.
        const double ratio = ours->realNs / grpc->realNs;
        table.Row("ours / gRPC, round trip", Fixed(ratio, 2) + "x", "<= 0.8x", ratio <= 0.8);
    }
    const std::string clients = std::to_string(kClients) + " clients";
    if (Cores() < kCoresForClients) {
        table.Row(clients, "skipped: " + std::to_string(kCoresForClients) + " cores");
        return table;
    }
    const Result* oursMany = results.Find(ClientsName("remote/ours_through_serve_clients/100"));
    const Result* grpcMany = results.Find(ClientsName("remote/grpc_unary_loopback_clients/100"));
    if (oursMany == nullptr || grpcMany == nullptr) {
        table.Row(clients, "not measured");
        return table;
    }
    const auto figure = [](const Result& result) {
        return Scaled(result.Counter("items_per_second")) + " calls/s, " +
               Fixed(result.Counter("cpu_us_per_call"), 1) + " us CPU/call, " +
               Fixed(result.Counter("cores_busy"), 1) + " cores busy";
    };
    table.Row(clients + ", ours through one link (MTA proxy)", figure(*oursMany));
    table.Row(clients + ", gRPC unary, one channel", figure(*grpcMany));
    // A ratio of rates, so higher is better, the reverse of the round trip above: 150k against
    // 100k calls/s gives 1.50x and just meets the goal.
    const double ratio =
        oursMany->Counter("items_per_second") / grpcMany->Counter("items_per_second");
    table.Row(clients + ", ours / gRPC calls/s", Fixed(ratio, 2) + "x", ">= 1.5x", ratio >= 1.5);
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv, {"remote_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
