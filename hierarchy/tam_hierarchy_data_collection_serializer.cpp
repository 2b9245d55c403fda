#include "hierarchy/tam_hierarchy_data_collection_serializer.h"

#include <memory>

#include "hmi/interface_ids.h"

namespace Hmi {
namespace {

// The reference a record's owner is set from, dropped at the end of the record's turn.
struct OwnerReference {
    IHmiUnknown* owner = nullptr;
    ~OwnerReference() {
        if (owner != nullptr) {
            owner->Release();
        }
    }
};

}  // namespace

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
    for (unsigned int i = 0; i < count; ++i) {
        auto record = std::make_unique<TamHierarchyData>();
        OwnerReference reference;
        m_data->QueryInterface(IID_IHmiUnknown, &reference.owner);
        record->SetOwner(reference.owner);
        // A record that cannot be read keeps its empty values; the next one is read from
        // wherever the stream stands.
        WriteableTamHierarchyData reader(record.get());
        static_cast<void>(reader.Deserialize(stream));
        // The stored copy keeps the owner without a reference of its own.
        m_data->Append(*record);
    }
    return true;
}

}  // namespace Hmi
