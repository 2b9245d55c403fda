/*
 * Keeps hierarchy records and their names in raw memory, and offers them through a
 * reference-counted collection with iterators and a trace. Records refer to names by offset from
 * the start of the name block, so the names can be copied elsewhere without touching a record.
 * Names may start out behind the records in the same allocation, and they must move out before the
 * records are reallocated. Appending goes through the inline fast ways first and reaches the
 * slower ones here when a block must grow or a name has no place. A shared flag tells the
 * destructor whether any record needs destroying one by one.
 */
#include "hierarchy/tam_hierarchy_data_collection.h"

#include <algorithm>
#include <stdexcept>

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/trace_parameter_stream.h"
#include "module/module_ids.h"
#include "tracing/call_trace.h"

namespace Hmi {
namespace {

// How many records a trace of this verbosity lists.
std::size_t TracedRecords(TraceVerbosity verbosity) {
    // Any verbosity other than the two named lists every record, so a value added later does too.
    switch (verbosity) {
        case TV_NONE:
            return 0;
        case TV_SHORT:
            return 3;
        default:
            return TraceParameterStream::ALL_ITEMS;
    }
}

}  // namespace

namespace Detail {

RecordStore::~RecordStore() {
    // A record without a block of its own holds nothing: its block goes with the store.
    if (m_ownBlocks) {
        for (std::size_t i = 0; i < m_size; ++i) {
            m_data[i].~TamHierarchyData();
        }
    }
    // Names behind the records are part of the `m_data` allocation and go with it; deleting them
    // separately would free a pointer that was never allocated.
    if (m_namesApart) {
        ::operator delete(m_names);
    }
    ::operator delete(m_data);
}

IHmiUnknown* RecordStore::CollectionUnknown(TamHierarchyDataCollection* collection) noexcept {
    // Both bases lead to IHmiUnknown, so the way there has to be picked. This is the one
    // QueryInterface and Append use, which keeps owner pointers comparable.
    return static_cast<ITamHierarchyDataConstCollection*>(collection);
}

// Only a store without any block gets the joint allocation; later calls enlarge what is too small
// and never shrink. The record capacity becomes exactly `count`, not a doubled value.
void RecordStore::reserve(std::size_t count, std::size_t nameBytes) {
    if (m_data == nullptr && m_names == nullptr && count != 0) {
        // Records and names in one block. Place 0 is no name's; the last short name may be
        // copied as a whole room.
        const std::size_t names =
            nameBytes == 0 ? 0
                           : std::min<std::size_t>(1 + nameBytes + TamHierarchyData::kNameRoom,
                                                   TamHierarchyData::kOwnBlock);
        // For 100 records and 500 name bytes, the tail is 1 + 500 + 40 = 541 bytes.
        m_data = Allocate(count, names);
        m_capacity = count;
        if (names != 0) {
            m_names = reinterpret_cast<char*>(m_data + count);
            m_names[0] = 0;
            m_namesCapacity = names;
            m_namesUsed = 1;
        }
        return;
    }
    if (count > m_capacity) {
        if (!m_namesApart && m_names != nullptr) {
            GrowNames(0);  // the old names go with the old records' block
        }
        MoveTo(Allocate(count, 0), count);
    }
    if (nameBytes != 0 && m_namesCapacity - m_namesUsed < nameBytes + TamHierarchyData::kNameRoom) {
        ::operator delete(GrowNames(nameBytes));
    }
}

TamHierarchyData& RecordStore::EmplaceCopy(const TamHierarchyData& record) {
    // Copied before the records may move: it may be one of them.
    TamHierarchyData copy(record);
    // Must be set for the moved record's block to be freed later. The move empties `copy`, so its
    // own destructor frees nothing.
    m_ownBlocks = true;
    return Emplace(std::move(copy));
}

void RecordStore::Grow() {
    // The names behind the records stay where they are only while the records do.
    if (!m_namesApart && m_names != nullptr) {
        GrowNames(0);  // the old names go with the old records' block
    }
    // Capacities run 4, 8, 16 from an empty store; after a reserve of 100 the next step is 200.
    const std::size_t capacity = m_capacity == 0 ? 4 : 2 * m_capacity;
    MoveTo(Allocate(capacity, 0), capacity);
}

TamHierarchyData& RecordStore::EmplaceWithName(TamHierarchyDataCollection* owner,
                                               const TamHierarchyData::Values& values) {
    // The name is stored before Emplace, because `values.name` may point into memory that growing
    // the records would free.
    const std::uint32_t at = StoreName(values.name, values.nameLength);
    if (at != TamHierarchyData::kOwnBlock) {
        return Emplace(owner, values, at);
    }
    // Beyond what the name block can place: the record keeps its name itself.
    TamHierarchyData& record = Emplace(owner, values, std::uint32_t{0});
    record.TakeOwnBlock(owner != nullptr ? CollectionUnknown(owner) : nullptr, values.name,
                        values.nameLength);
    // Without the flag the destructor would skip the records and leak this block.
    m_ownBlocks = true;
    return record;
}

std::uint32_t RecordStore::StoreName(const char* text, std::size_t length) {
    // A name of 254 bytes takes 1 + 254 = 255 bytes; one of 255 takes 5 + 255 = 260, since 255 in
    // the length byte announces the long form.
    const std::size_t lengthBytes = length < kLongLength ? 1 : 1 + sizeof(std::uint32_t);
    const std::size_t used = m_namesUsed == 0 ? 1 : m_namesUsed;
    // An entry has to end below kOwnBlock, because a place of that value would mark a record with
    // its own block. A refused name leaves the name block unchanged.
    if (length > TamHierarchyData::kOwnBlock ||
        used + lengthBytes + length >= TamHierarchyData::kOwnBlock) {
        return TamHierarchyData::kOwnBlock;
    }
    const std::size_t entry = lengthBytes + length;
    // The text may be a name of this store: a block that was outgrown goes after the copy.
    char* outgrown = nullptr;
    if (m_namesCapacity - m_namesUsed < entry) {
        outgrown = GrowNames(entry);
    }
    const auto at = static_cast<std::uint32_t>(m_namesUsed);
    char* to = m_names + m_namesUsed;
    if (lengthBytes == 1) {
        to[0] = static_cast<char>(length);
    } else {
        to[0] = static_cast<char>(kLongLength);
        const auto longLength = static_cast<std::uint32_t>(length);
        // Copied bytewise because the place after the marker has no particular alignment;
        // RecordStore::Name reads it back the same way.
        std::memcpy(to + 1, &longLength, sizeof longLength);
    }
    std::memcpy(to + lengthBytes, text, length);
    m_namesUsed += entry;
    ::operator delete(outgrown);
    return at;
}

// Returns null when the old names lay behind the records: that block still holds the records, and
// MoveTo frees it.
char* RecordStore::GrowNames(std::size_t needed) {
    const std::size_t used = m_namesUsed == 0 ? 1 : m_namesUsed;
    std::size_t capacity = m_namesCapacity;
    // With 541 bytes of capacity, 530 used and 30 needed, 600 are required and doubling gives
    // 1082. A first name entry of 6 bytes gives 1 + 6 + 40 = 47.
    if (capacity < used + needed + TamHierarchyData::kNameRoom) {
        capacity = std::max(2 * capacity, used + needed + TamHierarchyData::kNameRoom);
        capacity = std::min<std::size_t>(capacity, TamHierarchyData::kOwnBlock);
    }
    auto* fresh = static_cast<char*>(::operator new(capacity));
    if (m_names != nullptr) {
        std::memcpy(fresh, m_names, m_namesUsed);
    } else {
        fresh[0] = 0;
    }
    char* outgrown = m_namesApart ? m_names : nullptr;
    m_names = fresh;
    // On first use this turns 0 into 1, so that place 0 stays the empty name.
    m_namesUsed = used;
    m_namesCapacity = capacity;
    m_namesApart = true;
    return outgrown;
}

TamHierarchyData* RecordStore::Allocate(std::size_t capacity, std::size_t nameBytes) {
    // Tested by division, since the product itself could wrap around.
    if (capacity > (static_cast<std::size_t>(-1) - nameBytes) / sizeof(TamHierarchyData)) {
        throw std::length_error("too many hierarchy records");
    }
    return static_cast<TamHierarchyData*>(
        ::operator new(capacity * sizeof(TamHierarchyData) + nameBytes));
}

void RecordStore::MoveTo(TamHierarchyData* fresh, std::size_t capacity) noexcept {
    for (std::size_t i = 0; i < m_size; ++i) {
        new (static_cast<void*>(fresh + i)) TamHierarchyData(std::move(m_data[i]));
        // The move has emptied the source, so destroying it does not free a name block the new
        // record now holds.
        m_data[i].~TamHierarchyData();
    }
    ::operator delete(m_data);
    m_data = fresh;
    m_capacity = capacity;
}

}  // namespace Detail

TamHierarchyDataCollection::~TamHierarchyDataCollection() = default;

int TamHierarchyDataCollection::AddRef() {
    return static_cast<int>(++m_refCount);
}

int TamHierarchyDataCollection::Release() {
    const std::uint32_t remaining = --m_refCount;
    if (remaining == 0) {
        delete this;
    }
    // Returned from the local, as the object may be gone by now.
    return static_cast<int>(remaining);
}

// A successful query adds a reference that the caller must release; an unknown interface sets
// `*out` to null.
unsigned int TamHierarchyDataCollection::QueryInterface(const UuidVar& iid, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    if (iid == IID_IHmiUnknown || iid == IID_ITamHierarchyDataConstCollection) {
        AddRef();
        *out = static_cast<ITamHierarchyDataConstCollection*>(this);
        return HMI_S_OK;
    }
    if (iid == IID_ITraceable) {
        AddRef();
        *out = static_cast<ITraceable*>(this);
        return HMI_S_OK;
    }
    *out = nullptr;
    return HMI_E_NOINTERFACE;
}

IteratorHandle<ITamHierarchyData> TamHierarchyDataCollection::IteratorAt(
    RecordVectorConstIterator position) {
    IteratorHandle<ITamHierarchyData> handle;
    // The position is a plain pointer into the record block, so iterators must be taken after
    // filling: growth would leave them pointing at freed memory.
    handle.Emplace<Iterator>(position, static_cast<ITamHierarchyDataConstCollection*>(this));
    return handle;
}

IteratorHandle<ITamHierarchyData> TamHierarchyDataCollection::Begin() {
    return IteratorAt(m_records.cbegin());
}

IteratorHandle<ITamHierarchyData> TamHierarchyDataCollection::End() {
    return IteratorAt(m_records.cend());
}

std::size_t TamHierarchyDataCollection::GetCount() {
    return m_records.size();
}

void TamHierarchyDataCollection::Append(const TamHierarchyData& record) {
    if (record.GetOwner() != static_cast<ITamHierarchyDataConstCollection*>(this)) {
        m_records.EmplaceCopy(record);
        return;
    }
    // A record of this collection's block may be appended to it again: its name is copied
    // before the name block may move.
    TamHierarchyData::Values values;
    // Takes the numbers by value, so they survive a move of `record`; the name remains a pointer.
    record.GetValues(values);
    m_records.EmplaceStored(this, values);
}

unsigned int TamHierarchyDataCollection::Trace(TraceParameterStream& stream) {
    stream << BeginItem << "Number of Items" << NameValueSeparator
           << static_cast<std::uint32_t>(m_records.size()) << EndItem;

    // With five records, TV_SHORT writes the count 5 and then items 0, 1 and 2; TV_NONE writes the
    // count alone.
    const std::size_t limit = TracedRecords(stream.GetVerbosity());
    std::size_t index = 0;
    IteratorHandle<ITamHierarchyData> it = Begin();
    const IteratorHandle<ITamHierarchyData> end = End();
    for (; index < limit && it != end; it->Next(), ++index) {
        stream << BeginItem << static_cast<std::uint64_t>(index) << NameValueSeparator;
        IHmiUnknown* record = nullptr;
        // The query's reference is given back after the pointer is traced, so tracing leaves the
        // count as it was.
        it->Get()->QueryInterface(IID_IHmiUnknown, &record);
        TraceInterfacePointer(stream, record);
        if (record != nullptr) {
            record->Release();
        }
        stream << EndItem;
    }
    return HMI_S_OK;
}

}  // namespace Hmi
