// ORTAProxy<I>: construction, the interface query, the IHmiProxy getters and the factory.
#pragma once

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "module/module_counters.h"
#include "proxy/orta_proxy.h"
#include "proxy/service_interface_id.h"

namespace Hmi {

// Gives a proxy its identity and answers callers who ask for its interfaces, ids or trace engine.
// The constructor hands the instance name to the component base and then copies it into the
// settings record, the same record whose engine GetTraceEngine returns. QueryInterface maps an id
// to the matching base pointer and counts a reference for the caller. CreateObject makes nothing:
// it clears the out pointer and refuses.
template <class I>
ORTAProxy<I>::ORTAProxy(const CharString& instanceName)
    : ORTAComponent(TextVar(instanceName)), ORTAProxyImpl() {
    // Request traces name the proxy through the shared settings record.
    m_traceSettings->name = InstanceName();
    // The component's own state messages (a refused second activation) go to the proxy's engine.
    SetStateTraceEngine(m_traceEngine);
}

template <class I>
unsigned int ORTAProxy<I>::QueryInterface(const UuidVar& iid, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    IHmiUnknown* found = nullptr;
    // Both ids yield the IHmiComponent base, so repeated queries for IHmiUnknown return the same
    // pointer and callers can compare identity.
    if (iid == IID_IHmiUnknown || iid == IID_IHmiComponent) {
        found = static_cast<IHmiComponent*>(this);
    } else if (iid == ServiceInterfaceId<I>()) {
        found = static_cast<I*>(this);
    } else if (iid == IID_IHmiProxy) {
        found = static_cast<IHmiProxy*>(this);
    } else if (iid == IID_IRpcTargetCallback) {
        found = static_cast<IRpcTargetCallback*>(this);
    } else if (iid == IID_IEventCallback) {
        found = static_cast<IEventCallback*>(this);
    } else if (IsSecondaryFactory() && iid == IID_ISecondaryFactory) {
        // Offered only while IsSecondaryFactory() holds; otherwise this id is refused like an
        // unknown one.
        found = static_cast<ISecondaryFactory*>(this);
    }
    if (found == nullptr) {
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }
    // Counted only after a match, so a refused query leaves the count unchanged.
    AddRef();
    *out = found;
    return HMI_S_OK;
}

template <class I>
unsigned int ORTAProxy<I>::GetProxyServiceId(UuidVar& serviceId) {
    serviceId.setValue(m_serviceId.value());
    return HMI_S_OK;
}

template <class I>
unsigned int ORTAProxy<I>::GetProxyId(UuidVar& proxyId) {
    proxyId.setValue(m_proxyId.value());
    return HMI_S_OK;
}

template <class I>
unsigned int ORTAProxy<I>::NewContextId() {
    // Returns the value before the increment: a counter at 7 yields 7 and becomes 8.
    return s_contextCounter.fetch_add(1);
}

template <class I>
Tracing::TraceEngine* ORTAProxy<I>::GetTraceEngine() {
    return &m_traceSettings->engine;
}

template <class I>
unsigned int ORTAProxy<I>::CreateObject(const UuidVar& /*classId*/, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    *out = nullptr;
    return HMI_E_NOINTERFACE;
}

}  // namespace Hmi
