// TamHierarchyDataCollection: the hierarchy records of one answer, by value and in the order in
// which they were read. Filled once by the reader while only its creator knows it, read-only
// after that. One count serves the collection, its records and its iterators; the last Release,
// through any of them, destroys it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "hierarchy/c_collection_iterator.h"
#include "hierarchy/tam_hierarchy_data.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/traceable.h"

namespace Hmi {

namespace Detail {

// The records of one collection, by value in one block. Unlike a std::vector it lets go of
// records whose names all live inside them without visiting each one: for a large answer that
// pass over every record would cost as much as a quarter of the decoding.
class RecordStore {
  public:
    RecordStore() noexcept = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    ~RecordStore();

    std::size_t size() const noexcept { return m_size; }
    const TamHierarchyData* cbegin() const noexcept { return m_data; }
    const TamHierarchyData* cend() const noexcept { return m_data + m_size; }

    void reserve(std::size_t count);
    template <typename... Args>
    TamHierarchyData& emplace_back(Args&&... args) {
        TamHierarchyData* record = nullptr;
        if (m_size == m_capacity) {
            // The new record is built before the others move: it may be a copy of one of them.
            const std::size_t capacity = m_capacity == 0 ? 4 : 2 * m_capacity;
            TamHierarchyData* fresh = Allocate(capacity);
            try {
                record = new (static_cast<void*>(fresh + m_size))
                    TamHierarchyData(std::forward<Args>(args)...);
            } catch (...) {
                ::operator delete(fresh);
                throw;
            }
            MoveTo(fresh, capacity);
        } else {
            record = new (static_cast<void*>(m_data + m_size))
                TamHierarchyData(std::forward<Args>(args)...);
        }
        ++m_size;
        return *record;
    }
    // A record may have taken a name on the heap since it was stored (its Assign): the records
    // are then each destroyed.
    void NoteHeapName() noexcept { m_heapNames = true; }
    bool MayHoldHeapNames() const noexcept { return m_heapNames; }

  private:
    static TamHierarchyData* Allocate(std::size_t capacity);
    // Moves the records into `fresh`, room for `capacity` of them.
    void MoveTo(TamHierarchyData* fresh, std::size_t capacity) noexcept;

    TamHierarchyData* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_heapNames = false;
};

}  // namespace Detail

class TamHierarchyDataCollection : public ITamHierarchyDataConstCollection, private ITraceable {
  public:
    using RecordVector = Detail::RecordStore;
    using RecordVectorConstIterator = const TamHierarchyData*;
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
        if (values.nameLength > TamHierarchyData::kInlineName) {
            m_records.NoteHeapName();
        }
        m_records.emplace_back(static_cast<ITamHierarchyDataConstCollection*>(this), values);
    }
    // A record of this collection took a name on the heap.
    void NoteHeapName() noexcept { m_records.NoteHeapName(); }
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
