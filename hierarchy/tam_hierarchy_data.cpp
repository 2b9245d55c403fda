#include "hierarchy/tam_hierarchy_data.h"

#include <atomic>
#include <cstring>
#include <new>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hmi/error_text.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/trace_parameter_stream.h"
#include "hmi/traceable.h"
#include "module/module_ids.h"

namespace Hmi {
namespace {

// A record's ITraceable. A reference to it is a reference to the record, that is to its owner;
// the view has a count of its own only to know when it goes.
class RecordTraceView final : public ITraceable {
  public:
    explicit RecordTraceView(TamHierarchyData* record) noexcept : m_record(record) {}
    RecordTraceView(const RecordTraceView&) = delete;
    RecordTraceView& operator=(const RecordTraceView&) = delete;

    int AddRef() override {
        m_count.fetch_add(1);
        return m_record->AddRef();
    }
    int Release() override {
        // The record may go with its owner's last reference: nothing of it is read after.
        TamHierarchyData* record = m_record;
        if (m_count.fetch_sub(1) == 1) {
            delete this;
        }
        return record->Release();
    }
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override {
        if (out != nullptr && iid == IID_ITraceable) {
            AddRef();
            *out = this;
            return HMI_S_OK;
        }
        return m_record->QueryInterface(iid, out);
    }
    unsigned int Trace(TraceParameterStream& stream) override { return m_record->Trace(stream); }

  private:
    std::atomic<std::uint32_t> m_count{1};
    TamHierarchyData* m_record;
};

IHmiUnknown* CollectionUnknown(TamHierarchyDataCollection* collection) noexcept {
    return static_cast<ITamHierarchyDataConstCollection*>(collection);
}

}  // namespace

TamHierarchyData::TamHierarchyData(const TamHierarchyData& other)
    : ITamHierarchyData(), m_errorCode(other.m_errorCode) {
    std::memcpy(m_id, other.m_id, sizeof m_id);
    std::memcpy(m_view, other.m_view, sizeof m_view);
    IHmiUnknown* owner = other.GetOwner();
    const char* text = nullptr;
    std::size_t length = 0;
    other.NameView(text, length);
    if (owner != nullptr || length != 0) {
        TakeOwnBlock(owner, text, length);
    }
}

void TamHierarchyData::TakeOwnBlock(IHmiUnknown* owner, const char* text, std::size_t length) {
    if (length > static_cast<std::size_t>(-1) - sizeof(OwnBlock)) {
        throw std::bad_alloc();
    }
    auto* block = static_cast<OwnBlock*>(::operator new(sizeof(OwnBlock) + length));
    block->owner = owner;
    block->length = length;
    if (length != 0) {
        std::memcpy(block->Text(), text, length);
    }
    // The text may be the old block's own: that goes only now.
    if (m_nameAt == kOwnBlock) {
        FreeOwnBlock();
    }
    m_owner.block = block;
    m_nameAt = kOwnBlock;
}

void TamHierarchyData::FreeOwnBlock() noexcept {
    ::operator delete(m_owner.block);
}

IHmiUnknown* TamHierarchyData::GetOwner() const noexcept {
    if (m_nameAt == kOwnBlock) {
        return m_owner.block->owner;
    }
    return m_owner.collection != nullptr ? CollectionUnknown(m_owner.collection) : nullptr;
}

void TamHierarchyData::SetOwner(IHmiUnknown* owner) {
    if (m_nameAt == kOwnBlock) {
        m_owner.block->owner = owner;
        return;
    }
    TamHierarchyDataCollection* collection = m_owner.collection;
    if (owner == (collection != nullptr ? CollectionUnknown(collection) : nullptr)) {
        return;
    }
    const char* text = nullptr;
    std::size_t length = 0;
    NameView(text, length);
    TakeOwnBlock(owner, text, length);
    if (collection != nullptr) {
        // Only records of a collection's block have it without a block of their own.
        collection->NoteOwnBlock();
    }
}

void TamHierarchyData::NameView(const char*& text, std::size_t& length) const noexcept {
    if (m_nameAt == kOwnBlock) {
        text = m_owner.block->Text();
        length = m_owner.block->length;
    } else if (m_nameAt != 0) {
        m_owner.collection->Name(m_nameAt, text, length);
    } else {
        text = nullptr;
        length = 0;
    }
}

// A record handed out always has an owner; one without (filled outside any collection) counts
// nothing.
int TamHierarchyData::AddRef() {
    IHmiUnknown* owner = GetOwner();
    return owner != nullptr ? owner->AddRef() : 0;
}

int TamHierarchyData::Release() {
    IHmiUnknown* owner = GetOwner();
    return owner != nullptr ? owner->Release() : 0;
}

unsigned int TamHierarchyData::QueryInterface(const UuidVar& iid, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    if (iid == IID_IHmiUnknown || iid == IID_ITamHierarchyData) {
        AddRef();
        *out = static_cast<ITamHierarchyData*>(this);
        return HMI_S_OK;
    }
    if (iid == IID_ITraceable) {
        auto* view = new RecordTraceView(this);
        AddRef();
        *out = view;
        return HMI_S_OK;
    }
    *out = nullptr;
    return HMI_E_NOINTERFACE;
}

unsigned int TamHierarchyData::GetId(VeloIdentifierVar& out) {
    std::memcpy(out.components(), m_id, sizeof m_id);
    return HMI_S_OK;
}

unsigned int TamHierarchyData::GetName(TextVar& out) {
    const char* text = nullptr;
    std::size_t length = 0;
    NameView(text, length);
    out.setText(text, length);
    return HMI_S_OK;
}

unsigned int TamHierarchyData::GetView(VeloIdentifierVar& out) {
    std::memcpy(out.components(), m_view, sizeof m_view);
    return HMI_S_OK;
}

unsigned int TamHierarchyData::GetErrorCode(unsigned int& out) {
    out = m_errorCode;
    return HMI_S_OK;
}

void TamHierarchyData::Assign(const VeloIdentifierVar& id, const CharString& name,
                              const VeloIdentifierVar& view, unsigned int errorCode) {
    if (m_nameAt != kOwnBlock && name.length() == 0) {
        m_nameAt = 0;
    } else if (m_nameAt != kOwnBlock && m_owner.collection != nullptr) {
        // A record of a collection's block keeps a new name in a block of its own, which the
        // collection must know of: it lets go of its other records without visiting them.
        TamHierarchyDataCollection* collection = m_owner.collection;
        TakeOwnBlock(CollectionUnknown(collection), name.data(), name.length());
        collection->NoteOwnBlock();
    } else {
        TakeOwnBlock(GetOwner(), name.data(), name.length());
    }
    std::memcpy(m_id, id.components(), sizeof m_id);
    std::memcpy(m_view, view.components(), sizeof m_view);
    m_errorCode = errorCode;
}

unsigned int TamHierarchyData::Trace(TraceParameterStream& stream) {
    // Each value writes itself as its value type does.
    VeloIdentifierVar id;
    TextVar name;
    VeloIdentifierVar view;
    GetId(id);
    GetName(name);
    GetView(view);
    stream << BeginItem << "ID" << NameValueSeparator;
    id.traceParameterOut(stream);
    stream << EndItem << BeginItem << "Name" << NameValueSeparator;
    name.traceParameterOut(stream);
    stream << EndItem << BeginItem << "View" << NameValueSeparator;
    view.traceParameterOut(stream);
    stream << EndItem << BeginItem << "ErrorCode" << NameValueSeparator
           << ErrorText::getDescription(m_errorCode, stream.GetVerbosity() == TV_FULL) << EndItem;
    return HMI_S_OK;
}

}  // namespace Hmi
