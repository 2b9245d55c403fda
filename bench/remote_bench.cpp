// Round trip through serve: GetHierarchies on an STA proxy in the host's in-process runtime whose
// system answers from a serve (the server hmi-host serve runs) over loopback TCP, 100 records in
// one answer; beside it a plain gRPC unary call over loopback TCP that returns the same records.
// Both servers run in this process, each on a port of its own.
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "bench_main.h"
#include "bench_records.h"
#include "host/serve/remote_server.h"
#include "hosted_read.h"
#include "proto_records.h"

namespace Hmi {
namespace Bench {
namespace {

constexpr std::size_t kRecords = 100;

void OursThroughServe(benchmark::State& state) {
    Host::ServeSettings settings;
    settings.logConnections = false;
    std::string error;
    const std::unique_ptr<Host::RemoteServer> server =
        Host::RemoteServer::Start(BenchPlant(kRecords, "STA", 1), settings, error);
    if (server == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        HostedRead read(kRecords, "STA", 1, server->Address());
        if (!read.Error().empty()) {
            state.SkipWithError(read.Error().c_str());
            return;
        }
        const auto reply = Host::Ref<WaitingReply>::adopt(new WaitingReply());
        for (auto _ : state) {
            if (!read.Call(*reply.get()) || reply->Records() != kRecords) {
                state.SkipWithError("a read failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
    server->Stop(std::chrono::milliseconds(100));
}

void GrpcUnary(benchmark::State& state) {
    RecordsService service(kRecords);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (server == nullptr || port == 0) {
        state.SkipWithError("the gRPC server did not start");
        return;
    }
    const std::unique_ptr<hmibench::HierarchyService::Stub> stub =
        hmibench::HierarchyService::NewStub(grpc::CreateChannel(
            "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    for (auto _ : state) {
        if (!CallRecords(*stub, kRecords)) {
            state.SkipWithError("a gRPC call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    server->Shutdown();
}

void Register() {
    Add("remote/ours_through_serve/100", OursThroughServe)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    Add("remote/grpc_unary_loopback/100", GrpcUnary)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("round trip through serve over loopback, 100 records, 1 client");
    const Result* ours = results.Find("remote/ours_through_serve/100");
    const Result* grpc = results.Find("remote/grpc_unary_loopback/100");
    if (ours == nullptr || grpc == nullptr) {
        table.Row("round trip", "not measured");
        return table;
    }
    table.Row("ours, STA proxy, system answering from serve", Fixed(ours->realNs, 0) + " ns/call");
    table.Row("gRPC unary over loopback", Fixed(grpc->realNs, 0) + " ns/call");
    const double ratio = ours->realNs / grpc->realNs;
    table.Row("ours / gRPC", Fixed(ratio, 2) + "x", "<= 1.3x", ratio <= 1.3);
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv, {"remote_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
