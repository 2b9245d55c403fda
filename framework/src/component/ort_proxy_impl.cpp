#include "hmi/ort_proxy_impl.h"

#include "hmi/event.h"
#include "hmi/interface_ids.h"
#include "hmi/multi_object.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/runtime.h"

namespace Hmi {

namespace {

// An interface of the runtime, asked for by id and then queried for the same id, the way every
// component obtains one. On success the caller holds one reference.
template <typename Interface>
unsigned int RuntimeInterface(const UuidVar& iid, Interface** out) {
    *out = nullptr;
    IHmiUnknown* object = nullptr;
    unsigned int result = CHmiRuntime::GetInterface(iid, &object);
    if (HmiFailed(result)) {
        return result;
    }
    result = QueryInterfaceAs(object, iid, out);
    object->Release();
    if (HmiSucceeded(result) && *out == nullptr) {
        result = HMI_E_NOINTERFACE;
    }
    return result;
}

template <typename Object>
void ReleaseAll(const std::vector<Object*>& objects) {
    for (Object* object : objects) {
        object->Release();
    }
}

}  // namespace

ORTAProxyImpl::ORTAProxyImpl()
    : m_traceSettings(new ProxyTraceSettings), m_traceEngine(&m_traceSettings->engine) {}

ORTAProxyImpl::~ORTAProxyImpl() {
    // A proxy released without deactivation may still hold requests that nothing will answer:
    // end them, so no client waits and the registry's references are given back. Their removal
    // reaches only this base's registry operations, which are intact here.
    for (ORTAProxyMultiRequestBase* request : SnapshotRequests()) {
        request->CancelAllSubRequests();
        request->Release();
    }
    // Requests still alive keep the record (and its engine) through their own references.
    m_traceEngine = nullptr;
    m_traceSettings->Release();
}

bool ORTAProxyImpl::AddRequest(ORTAProxyMultiRequestBase* request) {
    return m_requests.Add(request);
}

void ORTAProxyImpl::RemoveRequest(ORTAProxyMultiRequestBase* request) {
    m_requests.Remove(request);
}

bool ORTAProxyImpl::AddSubscription(ORTAProxyMultiSubscriptionBase* subscription) {
    return m_subscriptions.Add(subscription);
}

void ORTAProxyImpl::RemoveSubscription(ORTAProxyMultiSubscriptionBase* subscription) {
    m_subscriptions.Remove(subscription);
}

bool ORTAProxyImpl::ContainsRequest(unsigned int contextId) {
    return m_requests.Contains(contextId);
}

bool ORTAProxyImpl::ContainsSubscription(unsigned int contextId) {
    return m_subscriptions.Contains(contextId);
}

ORTAProxyMultiRequestBase* ORTAProxyImpl::FindRequest(std::uint32_t contextId) {
    return m_requests.Find(contextId);
}

ORTAProxyMultiSubscriptionBase* ORTAProxyImpl::FindSubscription(std::uint32_t contextId) {
    return m_subscriptions.Find(contextId);
}

bool ORTAProxyImpl::ContainsChainedSubscriptions() {
    const std::vector<ORTAProxyMultiSubscriptionBase*> snapshot = m_subscriptions.Snapshot();
    bool chained = false;
    for (ORTAProxyMultiSubscriptionBase* subscription : snapshot) {
        if (subscription->IsChained()) {
            chained = true;
            break;
        }
    }
    ReleaseAll(snapshot);
    return chained;
}

std::vector<ORTAProxyMultiRequestBase*> ORTAProxyImpl::SnapshotRequests() {
    return m_requests.Snapshot();
}

std::size_t ORTAProxyImpl::RequestCount() {
    return m_requests.Count();
}

ProxyRequests* RequestsOf(IHmiProxy* proxy) noexcept {
    return proxy != nullptr ? ORTAProxyImpl::FromProxy(proxy) : nullptr;
}

CfgChangeMonitor* ORTAProxyImpl::GetConfigurationChangeMonitor() {
    return nullptr;
}

bool ORTAProxyImpl::IsSystemAvailable(unsigned int systemId) {
    const std::uint32_t localId = m_localSystemId.load();
    if ((systemId == 0 || (localId != 0 && systemId == localId)) && !m_localConnected.load()) {
        return false;
    }
    LockGuard guard(m_systemsLock);
    return m_unavailableSystems.count(systemId) == 0;
}

void ORTAProxyImpl::OnLocalConnect() {
    m_localConnected.store(true);
}

void ORTAProxyImpl::OnLocalDisconnect() {
    m_localConnected.store(false);
}

void ORTAProxyImpl::OnRemoteSysConnect(unsigned int systemId) {
    LockGuard guard(m_systemsLock);
    m_unavailableSystems.erase(systemId);
}

void ORTAProxyImpl::OnRemoteSysDisconnect(unsigned int systemId) {
    {
        LockGuard guard(m_systemsLock);
        m_unavailableSystems.insert(systemId);
    }
    // Cancelled outside the registry's lock: each cancellation that ends its request removes it
    // from this registry. A request without that system answers HMI_E_NOT_FOUND, which is fine.
    const std::vector<ORTAProxyMultiRequestBase*> requests = SnapshotRequests();
    for (ORTAProxyMultiRequestBase* request : requests) {
        request->CancelSubRequest(systemId, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE));
    }
    ReleaseAll(requests);
}

void ORTAProxyImpl::OnReduSwitchToActive(unsigned int systemId) {
    LockGuard guard(m_systemsLock);
    m_passiveSystems.erase(systemId);
}

void ORTAProxyImpl::OnReduSwitchToPassive(unsigned int systemId) {
    LockGuard guard(m_systemsLock);
    m_passiveSystems.insert(systemId);
}

void ORTAProxyImpl::OnServiceAvailable(unsigned int systemId, const UuidVar& serviceId) {
    LockGuard guard(m_systemsLock);
    m_unavailableServices.erase(std::make_pair(systemId, serviceId.value()));
}

void ORTAProxyImpl::OnServiceAvailable(unsigned int systemId) {
    UuidVar serviceId;
    GetProxyServiceId(serviceId);
    OnServiceAvailable(systemId, serviceId);
}

void ORTAProxyImpl::OnServiceUnavailable(unsigned int systemId, const UuidVar& serviceId) {
    LockGuard guard(m_systemsLock);
    m_unavailableServices.insert(std::make_pair(systemId, serviceId.value()));
}

void ORTAProxyImpl::OnServiceUnavailable(unsigned int systemId) {
    UuidVar serviceId;
    GetProxyServiceId(serviceId);
    OnServiceUnavailable(systemId, serviceId);
}

// A passive partner connecting changes nothing a proxy keeps.
void ORTAProxyImpl::OnReduPassiveConnect() {}

bool ORTAProxyImpl::IsSystemPassive(unsigned int systemId) {
    LockGuard guard(m_systemsLock);
    return m_passiveSystems.count(systemId) != 0;
}

bool ORTAProxyImpl::IsServiceAvailable(unsigned int systemId, const UuidVar& serviceId) {
    LockGuard guard(m_systemsLock);
    return m_unavailableServices.count(std::make_pair(systemId, serviceId.value())) == 0;
}

void ORTAProxyImpl::InitialConnectionCheck() {
    m_localConnected.store(true);
    IHmiRuntimeInfo* info = nullptr;
    if (HmiSucceeded(RuntimeInterface(IID_IHmiRuntimeInfo, &info))) {
        m_localSystemId.store(info->GetOwnSystemId());
        info->Release();
    }
}

void ORTAProxyImpl::RegisterDeactivation() {
    m_registeredDeactivation.store(true);
}

void ORTAProxyImpl::UnregisterDeactivation() {
    m_registeredDeactivation.store(false);
}

unsigned int ORTAProxyImpl::OnDeactivateImpl(const CharString& /*instanceName*/,
                                             IEventCallback* eventCallback,
                                             std::uint32_t eventCookie, const UuidVar& proxyId) {
    unsigned int result = ORTAEventHelper::DetachEvents(eventCallback, eventCookie);

    IRegisterTarget* target = nullptr;
    const unsigned int found = RuntimeInterface(IID_IRegisterTarget, &target);
    if (HmiSucceeded(found)) {
        target->UnregisterTarget(proxyId, UuidVar());
        target->UnregisterService(proxyId);
        target->Release();
    } else if (HmiSucceeded(result)) {
        result = found;
    }

    // No answer reaches this proxy any more: end what is still waiting, so no client waits for a
    // callback that never comes. Each request removes itself from the registry as it ends.
    const std::vector<ORTAProxyMultiRequestBase*> requests = SnapshotRequests();
    for (ORTAProxyMultiRequestBase* request : requests) {
        request->CancelAllSubRequests();
    }
    ReleaseAll(requests);

    return HmiFailed(result) ? result : HMI_S_OK;
}

void ORTAProxyImpl::OnEventImpl(const UuidVar& /*interfaceId*/, std::uint32_t eventId,
                                std::uint32_t value, const DynVar& data) {
    // The service events name the service as the first value of their data; without it they
    // concern the proxy's own service.
    const UuidVar* serviceId = nullptr;
    if (!data.empty() && data.at(0).type() == VariableType::Uuid) {
        serviceId = static_cast<const UuidVar*>(&data.at(0));
    }
    switch (eventId) {
        case HMI_EVENT_LOCAL_CONNECT:
            OnLocalConnect();
            break;
        case HMI_EVENT_LOCAL_DISCONNECT:
            OnLocalDisconnect();
            break;
        case HMI_EVENT_REMOTE_SYS_CONNECT:
            OnRemoteSysConnect(value);
            break;
        case HMI_EVENT_REMOTE_SYS_DISCONNECT:
            OnRemoteSysDisconnect(value);
            break;
        case HMI_EVENT_REDU_SWITCH_TO_ACTIVE:
            OnReduSwitchToActive(value);
            break;
        case HMI_EVENT_REDU_SWITCH_TO_PASSIVE:
            OnReduSwitchToPassive(value);
            break;
        case HMI_EVENT_SERVICE_AVAILABLE:
            if (serviceId != nullptr) {
                OnServiceAvailable(value, *serviceId);
            } else {
                OnServiceAvailable(value);
            }
            break;
        case HMI_EVENT_SERVICE_UNAVAILABLE:
            if (serviceId != nullptr) {
                OnServiceUnavailable(value, *serviceId);
            } else {
                OnServiceUnavailable(value);
            }
            break;
        case HMI_EVENT_REDU_PASSIVE_CONNECT:
            OnReduPassiveConnect();
            break;
        default:
            // Events the framework does not know are not a proxy's business.
            break;
    }
}

}  // namespace Hmi
