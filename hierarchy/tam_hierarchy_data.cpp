#include "hierarchy/tam_hierarchy_data.h"

#include <utility>

#include "hmi/error_text.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/trace_parameter_stream.h"
#include "module/module_ids.h"

namespace Hmi {

TamHierarchyData::TamHierarchyData(const TamHierarchyData& other)
    : ITamHierarchyData(),
      ITraceable(),
      m_owner(other.m_owner),
      m_id(other.m_id),
      m_name(other.m_name),
      m_view(other.m_view),
      m_errorCode(other.m_errorCode) {}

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
    out = m_id;
    return HMI_S_OK;
}

unsigned int TamHierarchyData::GetName(TextVar& out) {
    out.setText(m_name.text());
    return HMI_S_OK;
}

unsigned int TamHierarchyData::GetView(VeloIdentifierVar& out) {
    out = m_view;
    return HMI_S_OK;
}

unsigned int TamHierarchyData::GetErrorCode(unsigned int& out) {
    out = m_errorCode;
    return HMI_S_OK;
}

void TamHierarchyData::Assign(const VeloIdentifierVar& id, const CharString& name,
                              const VeloIdentifierVar& view, unsigned int errorCode) {
    m_id = id;
    m_name.setText(name);
    m_view = view;
    m_errorCode = errorCode;
}

void TamHierarchyData::Assign(const VeloIdentifierVar& id, CharString&& name,
                              const VeloIdentifierVar& view, unsigned int errorCode) {
    m_id = id;
    m_name.text() = std::move(name);
    m_view = view;
    m_errorCode = errorCode;
}

unsigned int TamHierarchyData::Trace(TraceParameterStream& stream) {
    stream << BeginItem << "ID" << NameValueSeparator;
    m_id.traceParameterOut(stream);
    stream << EndItem << BeginItem << "Name" << NameValueSeparator;
    m_name.traceParameterOut(stream);
    stream << EndItem << BeginItem << "View" << NameValueSeparator;
    m_view.traceParameterOut(stream);
    stream << EndItem << BeginItem << "ErrorCode" << NameValueSeparator
           << ErrorText::getDescription(m_errorCode, stream.GetVerbosity() == TV_FULL) << EndItem;
    return HMI_S_OK;
}

}  // namespace Hmi
