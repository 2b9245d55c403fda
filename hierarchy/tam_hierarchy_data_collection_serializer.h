// The serializers of a hierarchy collection: an unsigned count, then that many records (see
// tam_hierarchy_data_serializer.h) flat in the same stream, in the collection's order. The whole
// collection is one parameter of a blob, tagged "TamHierarchyDataConstCollection".
//
// Both hold one reference on their collection from construction to destruction.
// TamHierarchyDataCollectionSerializerTemplate<T> only writes; WriteableTamHierarchyDataCollection
// also reads, which is how every answer of the hierarchy service is decoded.
#pragma once

#include "hierarchy/collection_iterator.h"
#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hierarchy/tam_hierarchy_data_serializer.h"
#include "hmi/blob_stream.h"
#include "hmi/char_string.h"
#include "hmi/serializable.h"

namespace Hmi {

template <typename T>
class TamHierarchyDataCollectionSerializerTemplate : public ISerializable {
  public:
    explicit TamHierarchyDataCollectionSerializerTemplate(T* data) noexcept : m_data(data) {
        if (m_data != nullptr) {
            m_data->AddRef();
        }
    }
    TamHierarchyDataCollectionSerializerTemplate(
        const TamHierarchyDataCollectionSerializerTemplate&) = delete;
    TamHierarchyDataCollectionSerializerTemplate& operator=(
        const TamHierarchyDataCollectionSerializerTemplate&) = delete;
    // The last reference goes here when nobody else took one, which is how a collection that
    // failed to decode is destroyed.
    ~TamHierarchyDataCollectionSerializerTemplate() override {
        if (m_data != nullptr) {
            m_data->Release();
        }
    }

    void GetTag(CharString& out) const override { out = TagText(); }
    const char* TagText() const override { return "TamHierarchyDataConstCollection"; }
    bool Deserialize(BlobStream& /*stream*/) override { return false; }
    bool Serialize(BlobStream& stream) override;

  protected:
    T* m_data;
};

class WriteableTamHierarchyDataCollection
    : public TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> {
  public:
    explicit WriteableTamHierarchyDataCollection(TamHierarchyDataCollection* data) noexcept
        : TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection>(data) {}

    // Reads the count and one record per count. A record whose values cannot be read stays in
    // the collection with empty values and error code 0; only a count that cannot be read, or
    // one that claims more records than the rest of the data can hold, fails the read.
    bool Deserialize(BlobStream& stream) override;
};

template <typename T>
bool TamHierarchyDataCollectionSerializerTemplate<T>::Serialize(BlobStream& stream) {
    if (m_data == nullptr) {
        static_cast<void>(stream.WriteInt32(0));
        return true;
    }
    if (!stream.WriteUInt32(static_cast<unsigned int>(m_data->GetCount()))) {
        return false;
    }
    // A record that fails to write does not stop the others.
    IteratorHandle<ITamHierarchyData> it = m_data->Begin();
    const IteratorHandle<ITamHierarchyData> end = m_data->End();
    for (; it != end; it->Next()) {
        TamHierarchyDataSerializerTemplate<ITamHierarchyData> record(it->Get());
        static_cast<void>(record.Serialize(stream));
    }
    return true;
}

}  // namespace Hmi
