#include "host/plant/hierarchy_writer.h"

#include <cstddef>
#include <cstdint>

#include "hmi/blob_serialization_helper.h"
#include "hmi/blob_stream.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

namespace {

// The most bytes one record takes when its name is short.
constexpr std::size_t kShortRecordSize =
    2 * BlobEncoding::kIdentifierSize + BlobEncoding::kShortTextSize + BlobEncoding::kUInt32Size;

// Records gathered on the stack and appended a room at a time: one append for many values.
class RecordBatch {
  public:
    explicit RecordBatch(BlobStream& stream) noexcept : m_stream(stream) {}
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    // False when the stream refused.
    bool Add(const HierarchyRecord& record) {
        if (record.name.size() > BlobEncoding::kLongestShortText) {
            return Flush() && m_stream.WriteIdentifier(record.id) &&
                   m_stream.WriteTextValue(record.name.data(), record.name.size()) &&
                   m_stream.WriteIdentifier(record.view) && m_stream.WriteUInt32(record.error);
        }
        if (sizeof m_bytes - m_size < kShortRecordSize && !Flush()) {
            return false;
        }
        std::uint8_t* p = m_bytes + m_size;
        p = BlobEncoding::PutIdentifier(p, record.id);
        p = BlobEncoding::PutShortText(p, record.name.data(), record.name.size());
        p = BlobEncoding::PutIdentifier(p, record.view);
        p = BlobEncoding::PutUInt32(p, record.error);
        m_size = static_cast<std::size_t>(p - m_bytes);
        return true;
    }

    bool Flush() {
        if (m_stream.IsReading()) {
            return false;
        }
        m_stream.AppendEncoded(m_bytes, m_size);
        m_size = 0;
        return true;
    }

  private:
    BlobStream& m_stream;
    std::uint8_t m_bytes[4096];
    std::size_t m_size = 0;
};

}  // namespace

bool HierarchyCollectionWriter::Serialize(BlobStream& stream) {
    if (!stream.WriteUInt32(static_cast<unsigned int>(m_count))) {
        return false;
    }
    // The values a reader reads as a VeloIdentifierVar, a TextVar, a VeloIdentifierVar and an
    // unsigned int, written without building any of them.
    RecordBatch batch(stream);
    for (std::size_t i = 0; i < m_count; ++i) {
        if (!batch.Add(m_first[i])) {
            return false;
        }
    }
    return batch.Flush();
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
