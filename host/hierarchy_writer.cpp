#include "host/hierarchy_writer.h"

#include <cstdint>

#include "hmi/blob_serialization_helper.h"
#include "hmi/blob_stream.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {
namespace Host {

namespace {

VeloIdentifierVar Identifier(const std::uint32_t (&components)[6]) {
    return VeloIdentifierVar(components[0], components[1], components[2], components[3],
                             components[4], components[5]);
}

}  // namespace

bool HierarchyCollectionWriter::Serialize(BlobStream& stream) {
    if (!stream.WriteUInt32(static_cast<unsigned int>(m_count))) {
        return false;
    }
    for (std::size_t i = 0; i < m_count; ++i) {
        const HierarchyRecord& record = m_first[i];
        const TextVar name(record.name.c_str(), static_cast<int>(record.name.size()));
        if (!stream.Write(Identifier(record.id)) || !stream.Write(name) ||
            !stream.Write(Identifier(record.view)) || !stream.WriteUInt32(record.error)) {
            return false;
        }
    }
    return true;
}

bool WriteHierarchyPart(const HierarchyRecord* first, std::size_t count, BlobVar& out) {
    BlobSerializationHelper helper;
    HierarchyCollectionWriter writer(first, count);
    unsigned int result = helper.AddParameter(&writer);
    if (HmiSucceeded(result)) {
        result = helper.GetErrorCode();
    }
    if (HmiSucceeded(result)) {
        result = helper.GetCBlob(out);
    }
    return HmiSucceeded(result);
}

BlobVar GarbageBlob() {
    // Not the encoding of any parameter: the first byte is no value tag.
    static const std::uint8_t kBytes[] = {0xFF, 0x47, 0x41, 0x52, 0x42, 0x41, 0x47, 0x45};
    return BlobVar(kBytes, sizeof kBytes);
}

}  // namespace Host
}  // namespace Hmi
