// The hierarchy records that the benchmarks send and decode: realistic names of 8 to 40
// characters, the reply blob the service would send for them, and the decoding exactly as the
// read request does it for every answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hmi/blob.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {
namespace Bench {

struct Record {
    VeloIdentifierVar id;
    std::string name;
    VeloIdentifierVar view;
    unsigned int errorCode = 0;
};

// `count` records of one system; the same count always gives the same records.
std::vector<Record> MakeRecords(std::size_t count, std::uint32_t systemId = 1);

// The data blob of a reply holding `records`: one parameter written by the collection writer.
BlobVar EncodeReply(const std::vector<Record>& records);

// A collection holding `records` (count 1, owned by the caller).
TamHierarchyDataCollection* MakeCollection(const std::vector<Record>& records);

// Decodes a reply's data blob as the read request does: a new collection, a helper on the blob
// without a name, GetParameter with a WriteableTamHierarchyDataCollection. On success the
// collection comes back with one reference for the caller; on failure null.
TamHierarchyDataCollection* DecodeReply(const BlobVar& data, unsigned int& code);

// The data blob of a reply whose count claims `count` records, followed by `present` records.
BlobVar ClaimingReply(std::uint32_t count, std::size_t present);

}  // namespace Bench
}  // namespace Hmi
