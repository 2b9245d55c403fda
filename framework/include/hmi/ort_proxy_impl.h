// ORTAProxyImpl: the framework's proxy base. It creates the proxy's trace settings, keeps the
// count of callbacks in progress and the processing-disabled flag, the registries of requests
// and subscriptions (counted lookups, safe for many RPC threads at once), the deactivation
// bookkeeping, and the framework's handling of deactivation and runtime events.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/char_string.h"
#include "hmi/context_registry.h"
#include "hmi/dyn_var.h"
#include "hmi/platform.h"
#include "hmi/proxy_interface.h"
#include "hmi/proxy_requests.h"
#include "hmi/uuid.h"

namespace Hmi {

class IEventCallback;
class ProxyTraceSettings;

class HMI_FRAMEWORK_API ORTAProxyImpl : public ORTAProxyBase, public ProxyRequests {
  public:
    ORTAProxyImpl();
    ~ORTAProxyImpl() override;

    // Registries. The registry adds no reference of its own: the request adds it after
    // AddRequest succeeds and drops it after RemoveRequest.
    bool AddRequest(ORTAProxyMultiRequestBase* request) override;                    // 9
    void RemoveRequest(ORTAProxyMultiRequestBase* request) override;                 // 10
    bool AddSubscription(ORTAProxyMultiSubscriptionBase* subscription) override;     // 11
    void RemoveSubscription(ORTAProxyMultiSubscriptionBase* subscription) override;  // 12
    bool ContainsRequest(unsigned int contextId) override;                           // 13
    bool ContainsSubscription(unsigned int contextId) override;                      // 14
    CfgChangeMonitor* GetConfigurationChangeMonitor() override;                      // 17: none
    bool IsSystemAvailable(unsigned int systemId) override;                          // 18
    void OnLocalConnect() override;                                                  // 19
    void OnLocalDisconnect() override;                                               // 20
    void OnRemoteSysConnect(unsigned int systemId) override;                         // 21
    // Cancels the system's sub-requests of every registered request with
    // HMI_E_SYSTEM_NOT_AVAILABLE, so no client waits for an answer that cannot come.
    void OnRemoteSysDisconnect(unsigned int systemId) override;                           // 22
    void OnReduSwitchToActive(unsigned int systemId) override;                            // 23
    void OnReduSwitchToPassive(unsigned int systemId) override;                           // 24
    void OnServiceAvailable(unsigned int systemId, const UuidVar& serviceId) override;    // 25
    void OnServiceAvailable(unsigned int systemId) override;                              // 26
    void OnServiceUnavailable(unsigned int systemId, const UuidVar& serviceId) override;  // 27
    void OnServiceUnavailable(unsigned int systemId) override;                            // 28
    void OnReduPassiveConnect() override;                                                 // 29

    // The registered object with one reference added (the finder releases it), or null.
    ORTAProxyMultiRequestBase* FindRequest(std::uint32_t contextId) override;
    ORTAProxyMultiSubscriptionBase* FindSubscription(std::uint32_t contextId);
    bool ContainsChainedSubscriptions();
    // Every registered request with one reference added each, taken under the registry's lock;
    // the caller works on them after the lock is released and releases each one.
    std::vector<ORTAProxyMultiRequestBase*> SnapshotRequests() override;
    std::size_t RequestCount() override;
    // The framework's proxy behind a proxy interface of a component built on this base.
    static ORTAProxyImpl* FromProxy(IHmiProxy* proxy) noexcept {
        return static_cast<ORTAProxyImpl*>(proxy);
    }

    // What the runtime's events reported last: a system switched to passive redundancy, a
    // service that is not available on a system (the one-argument events concern the proxy's own
    // service, GetProxyServiceId).
    bool IsSystemPassive(unsigned int systemId);
    bool IsServiceAvailable(unsigned int systemId, const UuidVar& serviceId);

    // Deactivation bookkeeping.
    void InitialConnectionCheck();
    void RegisterDeactivation();
    void UnregisterDeactivation();
    bool HasRegisteredDeactivation() const noexcept { return m_registeredDeactivation.load(); }
    void SetShutdownDeactivation(bool enabled) noexcept { m_shutdownDeactivation.store(enabled); }
    bool GetShutdownDeactivation() const noexcept { return m_shutdownDeactivation.load(); }

    // The framework's deactivation: detaches the events, unregisters the RPC target and service
    // of `proxyId`, and ends every request still registered through CancelAllSubRequests.
    unsigned int OnDeactivateImpl(const CharString& instanceName, IEventCallback* eventCallback,
                                  std::uint32_t eventCookie, const UuidVar& proxyId);
    // The framework's handling of a runtime event: dispatches it to the On... operations above.
    void OnEventImpl(const UuidVar& interfaceId, std::uint32_t eventId, std::uint32_t value,
                     const DynVar& data);

    std::uint32_t CallbacksInProgress() const noexcept { return m_callbacksInProgress.load(); }
    bool IsProcessingDisabled() const noexcept { return m_processingDisabled.load(); }

  protected:
    ProxyTraceSettings* m_traceSettings;  // counted; one reference held by the proxy
    Tracing::TraceEngine* m_traceEngine;  // the engine inside m_traceSettings
    std::atomic<std::uint32_t> m_callbacksInProgress{0};
    std::atomic<bool> m_processingDisabled{false};

  private:
    ContextRegistry<ORTAProxyMultiRequestBase> m_requests;
    ContextRegistry<ORTAProxyMultiSubscriptionBase> m_subscriptions;
    // What the runtime's events reported last, changed by events and read by every send.
    Mutex m_systemsLock;
    std::unordered_set<std::uint32_t> m_unavailableSystems HMI_GUARDED_BY(m_systemsLock);
    std::unordered_set<std::uint32_t> m_passiveSystems HMI_GUARDED_BY(m_systemsLock);
    std::set<std::pair<std::uint32_t, Uuid>> m_unavailableServices HMI_GUARDED_BY(m_systemsLock);
    std::atomic<bool> m_localConnected{true};
    std::atomic<std::uint32_t> m_localSystemId{0};  // the own system's number, once known
    std::atomic<bool> m_registeredDeactivation{false};
    std::atomic<bool> m_shutdownDeactivation{true};
};

}  // namespace Hmi
