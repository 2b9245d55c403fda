// TamHierarchyDataCollection: the hierarchy records of one answer, by value and in the order in
// which they were read. Filled once by the reader while only its creator knows it, read-only
// after that. One count serves the collection, its records and its iterators; the last Release,
// through any of them, destroys it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "hierarchy/c_collection_iterator.h"
#include "hierarchy/tam_hierarchy_data.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/traceable.h"

namespace Hmi {

namespace Detail {

// The records of one collection, by value in one block, and their names one after the other in
// one more (the same block when the reader knows both sizes up front). Each name is its length,
// one byte below 255 or 255 and four bytes, then its bytes; place 0 is never a name's, so it
// stands for the empty one. The store lets its records go without visiting each one while none
// holds a block of its own: for a large answer that pass over every record would cost as much
// as a quarter of the decoding.
class RecordStore {
  public:
    RecordStore() noexcept = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    ~RecordStore();

    std::size_t size() const noexcept { return m_size; }
    const TamHierarchyData* cbegin() const noexcept { return m_data; }
    const TamHierarchyData* cend() const noexcept { return m_data + m_size; }

    // Room for `count` records in all and `nameBytes` more bytes of names.
    void reserve(std::size_t count, std::size_t nameBytes = 0);

    // A record of `owner` with these values, its name copied into the name block. The usual
    // names take the first two ways, inline, while neither block must grow; the fields are read
    // before the name's bytes are written, which the compiler must take to change anything.
    TamHierarchyData& EmplaceStored(TamHierarchyDataCollection* owner,
                                    const TamHierarchyData::Values& values) {
        const std::size_t length = values.nameLength;
        if (length == 0) {
            return Emplace(owner, values, std::uint32_t{0});
        }
        const std::size_t used = m_namesUsed;
        // Growing the records may move the names: that takes the slow way.
        const std::size_t room = m_size != m_capacity ? m_namesCapacity - used : 0;
        char* const entry = m_names + used;
        if (length <= TamHierarchyData::kNameRoom && values.nameRoomReadable &&
            room > TamHierarchyData::kNameRoom) {
            TamHierarchyData& record = Emplace(owner, values, static_cast<std::uint32_t>(used));
            m_namesUsed = used + 1 + length;
            entry[0] = static_cast<char>(length);
            CopyRoom(entry + 1, values.name);
            return record;
        }
        if (length < kLongLength && room > length) {
            TamHierarchyData& record = Emplace(owner, values, static_cast<std::uint32_t>(used));
            m_namesUsed = used + 1 + length;
            entry[0] = static_cast<char>(length);
            std::memcpy(entry + 1, values.name, length);
            return record;
        }
        return EmplaceWithName(owner, values);
    }
    // A record of `owner` with empty values.
    TamHierarchyData& EmplaceEmpty(TamHierarchyDataCollection* owner) { return Emplace(owner); }
    // A copy of `record` that keeps its owner and its name in a block of its own.
    TamHierarchyData& EmplaceCopy(const TamHierarchyData& record);

    // The name at `at` in the name block.
    void Name(std::uint32_t at, const char*& text, std::size_t& length) const noexcept {
        const char* entry = m_names + at;
        length = static_cast<unsigned char>(entry[0]);
        text = entry + 1;
        if (length == kLongLength) {
            std::uint32_t longLength = 0;
            std::memcpy(&longLength, entry + 1, sizeof longLength);
            length = longLength;
            text = entry + 1 + sizeof longLength;
        }
    }

    // A record has taken a block of its own since it was stored (a new name or owner): the
    // records are then each destroyed.
    void NoteOwnBlock() noexcept { m_ownBlocks = true; }

  private:
    // A length byte of this value is followed by the length in four bytes.
    static constexpr std::size_t kLongLength = 0xFF;

    static IHmiUnknown* CollectionUnknown(TamHierarchyDataCollection* collection) noexcept;
    // Copies a whole name room in pieces of 16 bytes at most: as one memcpy to a place of
    // unknown alignment the compiler emits a string move, whose start costs more than the copy.
    static void CopyRoom(char* to, const char* from) noexcept {
        static_assert(TamHierarchyData::kNameRoom == 40, "a room is two pieces and a word");
        std::memcpy(to, from, 16);
        std::memcpy(to + 16, from + 16, 16);
        std::memcpy(to + 32, from + 32, 8);
    }
    template <typename... Args>
    TamHierarchyData& Emplace(Args&&... args) {
        if (m_size == m_capacity) {
            Grow();
        }
        TamHierarchyData* record =
            new (static_cast<void*>(m_data + m_size)) TamHierarchyData(std::forward<Args>(args)...);
        ++m_size;
        return *record;
    }
    // Room for twice as many records.
    void Grow();
    // EmplaceStored for a name that the name block must grow for, or cannot take.
    TamHierarchyData& EmplaceWithName(TamHierarchyDataCollection* owner,
                                      const TamHierarchyData::Values& values);
    // Stores a name in the name block, which grows as needed; its place, or kOwnBlock when the
    // block cannot take it (its places are 32-bit).
    std::uint32_t StoreName(const char* text, std::size_t length);
    // Moves the names into a block of their own with room for `needed` more bytes; returns the
    // block they leave when it was one of their own, for the caller to free.
    char* GrowNames(std::size_t needed);
    static TamHierarchyData* Allocate(std::size_t capacity, std::size_t nameBytes);
    // Moves the records into `fresh`, room for `capacity` of them.
    void MoveTo(TamHierarchyData* fresh, std::size_t capacity) noexcept;

    TamHierarchyData* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    char* m_names = nullptr;
    std::size_t m_namesUsed = 0;
    std::size_t m_namesCapacity = 0;
    // The names live in a block of their own rather than behind the records.
    bool m_namesApart = false;
    bool m_ownBlocks = false;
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

    // Stores a copy of `record`, whose owner must already be this collection (a record of
    // another owner is stored with that owner, as the copy it is). Only while the collection is
    // being filled.
    void Append(const TamHierarchyData& record);
    // Appends an empty record owned by this collection and returns it for the reader to fill;
    // the reference stays valid until the next append beyond the reserved room.
    TamHierarchyData& AppendEmpty() { return m_records.EmplaceEmpty(this); }
    // Appends a record owned by this collection with these values.
    void Append(const TamHierarchyData::Values& values) { m_records.EmplaceStored(this, values); }
    // A record of this collection took a block of its own.
    void NoteOwnBlock() noexcept { m_records.NoteOwnBlock(); }
    // Room for `count` records in all and `nameBytes` more bytes of names (each name takes its
    // length and one byte), so that filling moves nothing.
    void Reserve(std::size_t count, std::size_t nameBytes = 0) {
        m_records.reserve(count, nameBytes);
    }
    // The name at `at` in the collection's name block, for its records.
    void Name(std::uint32_t at, const char*& text, std::size_t& length) const noexcept {
        m_records.Name(at, text, length);
    }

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
