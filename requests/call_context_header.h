// The call-context header that travels with every call of a request and comes back with its
// replies: the number of entries (uint32), then key and value (TextVar each) of every entry in
// ascending key order, written as typed parameters of a BlobSerializationHelper.
#pragma once

#include "hmi/blob.h"
#include "requests/orta_meta_info_map.h"

namespace Hmi {

// Writes the outgoing map of `map` into `header`; the first failing result of the writer, or 0.
unsigned int WriteCallContextHeader(const ORTAMetaInfoMap& map, BlobVar& header);

// Merges the entries of a header from the other end into the incoming map of `map`; a later
// value for a key overwrites an earlier one. False when the header could not be read whole; the
// entries read up to then stay merged.
bool MergeCallContextHeader(const BlobVar& header, ORTAMetaInfoMap& map);

}  // namespace Hmi
