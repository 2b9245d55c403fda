/*
 * Converts the benchmark records to protobuf messages and serves them over gRPC for the
 * comparison. The service converts its records once, when constructed, and copies the finished
 * message into each reply, so a call measures copying and transport but not the conversion.
 * CallRecords is the client side and checks the outcome.
 */
#include "proto_records.h"

namespace Hmi {
namespace Bench {
namespace {

void ToProto(const VeloIdentifierVar& id, hmibench::Identifier& out) {
    out.set_c0(id.component(0));
    out.set_c1(id.component(1));
    out.set_c2(id.component(2));
    out.set_c3(id.component(3));
    out.set_c4(id.component(4));
    out.set_c5(id.component(5));
}

}  // namespace

void ToProto(const std::vector<Record>& records, hmibench::HierarchyCollection& out) {
    // Records are appended below, so a reused message would otherwise keep its old ones.
    out.Clear();
    for (const Record& record : records) {
        hmibench::HierarchyRecord* item = out.add_records();
        ToProto(record.id, *item->mutable_id());
        item->set_name(record.name);
        ToProto(record.view, *item->mutable_view());
        item->set_error_code(record.errorCode);
    }
}

RecordsService::RecordsService(std::size_t records) {
    ToProto(MakeRecords(records), m_records);
}

grpc::Status RecordsService::GetHierarchies(grpc::ServerContext* /*context*/,
                                            const hmibench::GetHierarchiesRequest* /*request*/,
                                            hmibench::HierarchyCollection* reply) {
    *reply = m_records;
    return grpc::Status::OK;
}

bool CallRecords(hmibench::HierarchyService::Stub& stub, std::size_t records) {
    grpc::ClientContext context;
    hmibench::GetHierarchiesRequest request;
    request.set_system_id(1);
    hmibench::HierarchyCollection reply;
    const grpc::Status status = stub.GetHierarchies(&context, request, &reply);
    // The size is compared only when the call succeeded.
    return status.ok() && reply.records_size() == static_cast<int>(records);
}

}  // namespace Bench
}  // namespace Hmi
