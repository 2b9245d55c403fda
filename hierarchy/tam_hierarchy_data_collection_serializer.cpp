#include "hierarchy/tam_hierarchy_data_collection_serializer.h"

#include <cstddef>
#include <typeinfo>

namespace Hmi {

bool WriteableTamHierarchyDataCollection::Deserialize(BlobStream& stream) {
    if (m_data == nullptr) {
        return true;
    }
    unsigned int count = 0;
    if (!stream.ReadUInt32(count)) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    // The count comes from outside: a record per count with nothing behind it would let a
    // single number exhaust memory.
    if (count > stream.Remaining() / WriteableTamHierarchyData::MinEncodedSize()) {
        return false;
    }
    // Every record is built where it stays, owned by the collection; the serializer's reference
    // keeps the collection alive meanwhile, so none is taken per record. The room is bounded by
    // the blob's size through the check above. Each record of the usual form takes all but
    // MinEncodedSize() - 1 of its bytes in the name block (a name and its length byte), so the
    // records and their names fit one block; other forms may move the names once.
    const std::size_t nameBytes =
        stream.Remaining() - count * (WriteableTamHierarchyData::MinEncodedSize() - 1);
    m_data->Reserve(m_data->GetCount() + count, nameBytes);
    TamHierarchyData::Values values;
    // A stream of another class may read differently: it is read through its table.
    const bool plainStream = typeid(stream) == typeid(BlobStream);
    for (unsigned int i = 0; i < count; ++i) {
        // The usual form in one go from a plain stream, any other value by value.
        const bool read =
            (plainStream && WriteableTamHierarchyData::ReadShortRecord(stream, values)) ||
            WriteableTamHierarchyData::ReadValues(stream, values);
        if (read) {
            m_data->Append(values);
        } else {
            // A record that cannot be read keeps its empty values; the next one is read from
            // wherever the stream stands.
            m_data->AppendEmpty();
        }
    }
    return true;
}

}  // namespace Hmi
