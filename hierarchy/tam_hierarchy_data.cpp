#include "hierarchy/tam_hierarchy_data.h"

#include "hierarchy/tam_hierarchy_data_collection.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "hmi/error_text.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/trace_parameter_stream.h"
#include "module/module_ids.h"

namespace Hmi {

TamHierarchyData::TamHierarchyData(const TamHierarchyData& other)
    : ITamHierarchyData(), ITraceable(), m_owner(other.m_owner), m_errorCode(other.m_errorCode) {
    std::memcpy(m_id, other.m_id, sizeof m_id);
    std::memcpy(m_view, other.m_view, sizeof m_view);
    SetName(other.NameData(), other.m_nameLength);
}

TamHierarchyData::TamHierarchyData(TamHierarchyData&& other) noexcept
    : ITamHierarchyData(),
      ITraceable(),
      m_owner(other.m_owner),
      m_errorCode(other.m_errorCode),
      m_nameLength(other.m_nameLength) {
    std::memcpy(m_id, other.m_id, sizeof m_id);
    std::memcpy(m_view, other.m_view, sizeof m_view);
    if (NameOnHeap()) {
        m_nameHeap = other.m_nameHeap;
        other.m_nameLength = 0;
    } else {
        std::memcpy(m_nameInline, other.m_nameInline, m_nameLength);
    }
}

void TamHierarchyData::SetName(const char* text, std::size_t length) {
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("hierarchy name too long");
    }
    char* target = m_nameInline;
    if (length > kInlineName) {
        target = new char[length];
    }
    if (NameOnHeap()) {
        FreeName();
    }
    if (length != 0) {
        std::memcpy(target, text, length);
    }
    if (length > kInlineName) {
        m_nameHeap = target;
    }
    m_nameLength = static_cast<std::uint32_t>(length);
    if (length > kInlineName && m_owner != nullptr) {
        // A collection lets go of records whose names live inside them without visiting them:
        // it must know of this block.
        if (auto* collection = dynamic_cast<TamHierarchyDataCollection*>(m_owner)) {
            collection->NoteHeapName();
        }
    }
}

void TamHierarchyData::FreeName() noexcept {
    delete[] m_nameHeap;
}

// A record handed out always has an owner; one without (filled outside any collection) counts
// nothing.
int TamHierarchyData::AddRef() {
    return m_owner != nullptr ? m_owner->AddRef() : 0;
}

int TamHierarchyData::Release() {
    return m_owner != nullptr ? m_owner->Release() : 0;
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
        AddRef();
        *out = static_cast<ITraceable*>(this);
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
    out.setText(NameData(), m_nameLength);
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
    std::memcpy(m_id, id.components(), sizeof m_id);
    SetName(name.data(), name.length());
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
