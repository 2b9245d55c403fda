#include "hierarchy/tam_hierarchy_data_collection.h"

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
    // A record whose name lives inside it holds nothing else: its block goes with the store.
    if (m_heapNames) {
        for (std::size_t i = 0; i < m_size; ++i) {
            m_data[i].~TamHierarchyData();
        }
    }
    ::operator delete(m_data);
}

void RecordStore::reserve(std::size_t count) {
    if (count > m_capacity) {
        MoveTo(Allocate(count), count);
    }
}

TamHierarchyData* RecordStore::Allocate(std::size_t capacity) {
    if (capacity > static_cast<std::size_t>(-1) / sizeof(TamHierarchyData)) {
        throw std::length_error("too many hierarchy records");
    }
    return static_cast<TamHierarchyData*>(::operator new(capacity * sizeof(TamHierarchyData)));
}

void RecordStore::MoveTo(TamHierarchyData* fresh, std::size_t capacity) noexcept {
    for (std::size_t i = 0; i < m_size; ++i) {
        new (static_cast<void*>(fresh + i)) TamHierarchyData(std::move(m_data[i]));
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
    return static_cast<int>(remaining);
}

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
    const TamHierarchyData& stored = m_records.emplace_back(record);
    if (stored.NameOnHeap()) {
        m_records.NoteHeapName();
    }
}

TamHierarchyData& TamHierarchyDataCollection::AppendEmpty() {
    TamHierarchyData& record = m_records.emplace_back();
    record.SetOwner(static_cast<ITamHierarchyDataConstCollection*>(this));
    return record;
}

unsigned int TamHierarchyDataCollection::Trace(TraceParameterStream& stream) {
    stream << BeginItem << "Number of Items" << NameValueSeparator
           << static_cast<std::uint32_t>(m_records.size()) << EndItem;

    const std::size_t limit = TracedRecords(stream.GetVerbosity());
    std::size_t index = 0;
    IteratorHandle<ITamHierarchyData> it = Begin();
    const IteratorHandle<ITamHierarchyData> end = End();
    for (; index < limit && it != end; it->Next(), ++index) {
        stream << BeginItem << static_cast<std::uint64_t>(index) << NameValueSeparator;
        IHmiUnknown* record = nullptr;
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
