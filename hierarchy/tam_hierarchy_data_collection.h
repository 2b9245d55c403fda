// TamHierarchyDataCollection: the hierarchy records of one answer, by value and in the order in
// which they were read. Filled once by the reader while only its creator knows it, read-only
// after that. One count serves the collection, its records and its iterators; the last Release,
// through any of them, destroys it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hierarchy/c_collection_iterator.h"
#include "hierarchy/tam_hierarchy_data.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/traceable.h"

namespace Hmi {

class TamHierarchyDataCollection : public ITamHierarchyDataConstCollection, private ITraceable {
  public:
    using RecordVector = std::vector<TamHierarchyData>;
    using RecordVectorConstIterator = RecordVector::const_iterator;
    using Iterator =
        CCollectionIterator<RecordVectorConstIterator, ITamHierarchyData, NoAllocator, 64>;

    // Created with new and a count of 0; the creator takes the first reference.
    TamHierarchyDataCollection() = default;
    TamHierarchyDataCollection(const TamHierarchyDataCollection&) = delete;
    TamHierarchyDataCollection& operator=(const TamHierarchyDataCollection&) = delete;

    int AddRef() override;
    int Release() override;
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;

    IteratorHandle<ITamHierarchyData> Begin() override;
    IteratorHandle<ITamHierarchyData> End() override;
    std::size_t GetCount() override;

    // Stores a copy of `record`, whose owner must already be this collection. Only while the
    // collection is being filled.
    void Append(const TamHierarchyData& record);
    // Appends an empty record owned by this collection and returns it for the reader to fill;
    // the reference stays valid until the next append beyond the reserved room.
    TamHierarchyData& AppendEmpty();
    // Appends a record owned by this collection with these values.
    void Append(const TamHierarchyData::Values& values) {
        m_records.emplace_back(static_cast<ITamHierarchyDataConstCollection*>(this), values);
    }
    // Room for `count` records in all, so that filling does not move the ones already stored.
    void Reserve(std::size_t count) { m_records.reserve(count); }

  protected:
    // Only through the last Release.
    ~TamHierarchyDataCollection() override;

  private:
    unsigned int Trace(TraceParameterStream& stream) override;
    IteratorHandle<ITamHierarchyData> IteratorAt(RecordVectorConstIterator position);

    std::atomic<std::uint32_t> m_refCount{0};
    RecordVector m_records;
};

// Clone checks the handle's buffer against the iterator's size, so the two must agree.
static_assert(sizeof(TamHierarchyDataCollection::Iterator) == 3 * sizeof(void*),
              "an iterator is three machine words");
static_assert(sizeof(TamHierarchyDataCollection::Iterator) <=
                  IteratorHandle<ITamHierarchyData>::kBufferSize,
              "an iterator fits a handle's buffer");

}  // namespace Hmi
