// IHmiProxy: how the framework and the request machinery reach a proxy.
#pragma once

#include <cstdint>

#include "hmi/char_string.h"
#include "hmi/trace_library.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"

namespace Hmi {

// Abstract contract through which the framework and the requests drive a proxy without knowing its
// class. Requests and subscriptions register themselves and are then looked up by context id,
// while the On... methods carry connection, redundancy and service events into the proxy.
// ORTAProxyImpl implements the registries and the event methods.
class ORTAProxyMultiRequestBase;
class ORTAProxyMultiSubscriptionBase;
class ProxyTraceSettings;
class CfgChangeMonitor;

// The trailing numbers follow the declaration order and recur on the overrides in ORTAProxyImpl.
// Inserting or reordering a method shifts the virtual table, so separately built modules would
// call the wrong function.
class IHmiProxy : public IHmiUnknown {
  public:
    virtual unsigned int SetProxyServiceId(const UuidVar& serviceId) = 0;                    // 4
    virtual unsigned int GetProxyServiceId(UuidVar& serviceId) = 0;                          // 5
    virtual unsigned int GetProxyId(UuidVar& proxyId) = 0;                                   // 6
    virtual unsigned int NewContextId() = 0;                                                 // 7
    virtual Tracing::TraceEngine* GetTraceEngine() = 0;                                      // 8
    // In ORTAProxyImpl the registry takes no reference: the request adds one only after true is
    // returned, and drops it after RemoveRequest.
    virtual bool AddRequest(ORTAProxyMultiRequestBase* request) = 0;                         // 9
    virtual void RemoveRequest(ORTAProxyMultiRequestBase* request) = 0;                      // 10
    virtual bool AddSubscription(ORTAProxyMultiSubscriptionBase* subscription) = 0;          // 11
    virtual void RemoveSubscription(ORTAProxyMultiSubscriptionBase* subscription) = 0;       // 12
    // The answer can be outdated at once when other threads remove requests; to go on using the
    // request, take it from ProxyRequests::FindRequest, which adds a reference.
    virtual bool ContainsRequest(unsigned int contextId) = 0;                                // 13
    virtual bool ContainsSubscription(unsigned int contextId) = 0;                           // 14
    virtual ProxyTraceSettings* GetTraceSettings() = 0;                                      // 15
    virtual const CharString* GetProxyName() = 0;                                            // 16
    // May be null: ORTAProxyImpl has no monitor to give.
    virtual CfgChangeMonitor* GetConfigurationChangeMonitor() = 0;                           // 17
    virtual bool IsSystemAvailable(unsigned int systemId) = 0;                               // 18
    virtual void OnLocalConnect() = 0;                                                       // 19
    virtual void OnLocalDisconnect() = 0;                                                    // 20
    virtual void OnRemoteSysConnect(unsigned int systemId) = 0;                              // 21
    virtual void OnRemoteSysDisconnect(unsigned int systemId) = 0;                           // 22
    virtual void OnReduSwitchToActive(unsigned int systemId) = 0;                            // 23
    virtual void OnReduSwitchToPassive(unsigned int systemId) = 0;                           // 24
    virtual void OnServiceAvailable(unsigned int systemId, const UuidVar& serviceId) = 0;    // 25
    // This one-argument overload concerns the proxy's own service, the one GetProxyServiceId
    // reports; the overload above names the service.
    virtual void OnServiceAvailable(unsigned int systemId) = 0;                              // 26
    virtual void OnServiceUnavailable(unsigned int systemId, const UuidVar& serviceId) = 0;  // 27
    virtual void OnServiceUnavailable(unsigned int systemId) = 0;                            // 28
    virtual void OnReduPassiveConnect() = 0;                                                 // 29
};

// The framework's common base of proxies; adds nothing to the interface.
class ORTAProxyBase : public IHmiProxy {};

}  // namespace Hmi
