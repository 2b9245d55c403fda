#include "host/hierarchy_writer.h"

#include <cstdint>

#include "hmi/blob_serialization_helper.h"
#include "hmi/blob_stream.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

bool HierarchyCollectionWriter::Serialize(BlobStream& stream) {
    if (!stream.WriteUInt32(static_cast<unsigned int>(m_count))) {
        return false;
    }
    // The values a reader reads as a VeloIdentifierVar and a TextVar, written without building
    // either.
    for (std::size_t i = 0; i < m_count; ++i) {
        const HierarchyRecord& record = m_first[i];
        if (!stream.WriteIdentifier(record.id) ||
            !stream.WriteTextValue(record.name.data(), record.name.size()) ||
            !stream.WriteIdentifier(record.view) || !stream.WriteUInt32(record.error)) {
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
        result = helper.TakeCBlob(out);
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
