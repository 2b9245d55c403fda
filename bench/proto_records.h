// The benchmark records as the protobuf message of the comparison, and the comparison's gRPC
// service that returns them.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstddef>
#include <vector>

#include "bench_records.h"
#include "hierarchy_records.grpc.pb.h"
#include "hierarchy_records.pb.h"

namespace Hmi {
namespace Bench {

void ToProto(const std::vector<Record>& records, hmibench::HierarchyCollection& out);

// Answers every call with the same records, copied into the reply as the runtime's service
// writes its records into each answer.
class RecordsService final : public hmibench::HierarchyService::Service {
  public:
    explicit RecordsService(std::size_t records);
    grpc::Status GetHierarchies(grpc::ServerContext* context,
                                const hmibench::GetHierarchiesRequest* request,
                                hmibench::HierarchyCollection* reply) override;

  private:
    hmibench::HierarchyCollection m_records;
};

// One unary call; true when it returned `records` records.
bool CallRecords(hmibench::HierarchyService::Stub& stub, std::size_t records);

}  // namespace Bench
}  // namespace Hmi
