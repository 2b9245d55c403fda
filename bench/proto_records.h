// The benchmark records as the protobuf message of the comparison.
#pragma once

#include <vector>

#include "bench_records.h"
#include "hierarchy_records.pb.h"

namespace Hmi {
namespace Bench {

void ToProto(const std::vector<Record>& records, hmibench::HierarchyCollection& out);

}  // namespace Bench
}  // namespace Hmi
