#include "requests/call_context_header.h"

#include <cstdint>

#include "hmi/blob_serialization_helper.h"
#include "hmi/result_codes.h"

namespace Hmi {

unsigned int WriteCallContextHeader(const ORTAMetaInfoMap& map, BlobVar& header) {
    BlobSerializationHelper writer;
    const ORTAMetaInfoMap::ValueMap& values = map.OutgoingValues();
    writer.AddParameter(static_cast<unsigned int>(values.size()));
    for (const auto& entry : values) {
        writer.AddParameter(entry.first);
        writer.AddParameter(entry.second);
    }
    unsigned int result = writer.GetErrorCode();
    if (HmiSucceeded(result)) {
        result = writer.TakeCBlob(header);
    }
    return result;
}

bool MergeCallContextHeader(const BlobVar& header, ORTAMetaInfoMap& map) {
    BlobSerializationHelper reader(header);
    unsigned int count = 0;
    if (HmiSucceeded(reader.GetParameter(count, true))) {
        for (unsigned int i = 0; i < count; ++i) {
            TextVar key;
            TextVar value;
            const unsigned int keyRead = reader.GetParameter(key, true);
            const unsigned int valueRead = reader.GetParameter(value, true);
            if (HmiSucceeded(keyRead) && HmiSucceeded(valueRead)) {
                map.SetIncomingValue(key, value);
            } else if (HmiFailed(reader.GetErrorCode())) {
                // The reader keeps its first failure, so no later pair can be read: stop rather
                // than spin through a count the other end may have sent to four billion.
                break;
            }
        }
    }
    return HmiSucceeded(reader.GetErrorCode());
}

}  // namespace Hmi
