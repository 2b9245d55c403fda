// ORTAProxy<I>: the proxy component for a service interface I. Almost everything a proxy does
// lives here: the interfaces it offers, its settings, activation and deactivation, the routing of
// RPC answers, indications and events, and its tracing. The implementation is split by concern
// into the *_impl.h headers, which the one translation unit that instantiates the template
// includes.
#pragma once

#include <atomic>
#include <cstdint>

#include "hmi/blob.h"
#include "hmi/component.h"
#include "hmi/configuration_reader.h"
#include "hmi/dyn_var.h"
#include "hmi/event.h"
#include "hmi/ort_component.h"
#include "hmi/ort_proxy_impl.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/rpc.h"
#include "hmi/secondary_factory.h"
#include "hmi/text_var.h"
#include "hmi/uuid.h"

namespace Hmi {

template <class I>
class ORTAProxy : public ORTAComponent,
                  public ORTAProxyImpl,
                  public I,
                  public IRpcTargetCallback,
                  public IEventCallback,
                  public ISecondaryFactory {
  public:
    explicit ORTAProxy(const CharString& instanceName);

    // IHmiUnknown, for every base: one count per object.
    int AddRef() override { return ORTAComponent::AddRef(); }
    int Release() override { return ORTAComponent::Release(); }
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;

    // Primary table, slots 8 to 16.
    unsigned int Initialize(const TextVar& text, IConfigurationReader* reader) override;  // 8
    unsigned int OnActivate() override;                                                   // 9
    unsigned int OnDeactivate() override;                                                 // 10
    virtual void Destroy() = 0;                                                           // 11
    virtual UuidVar GetServiceClassId() = 0;                                              // 12
    virtual void InstallTraceEngine();                                                    // 13
    virtual bool IsSecondaryFactory() { return false; }                                   // 14
    // Explains a failed RPC result in the trace; returns it unchanged.
    virtual std::int32_t HandleRpcError(const RpcAddress& address, std::uint32_t method,
                                        std::int32_t result);  // 15
    // Reports an answer or indication for which nothing is waiting.
    virtual void HandleProxyObjectNotFound(bool isRequest, const RpcAddress& address,
                                           std::uint32_t operationType, std::uint32_t method,
                                           std::int32_t result);  // 16

    // IHmiProxy: the slots this template implements.
    unsigned int SetProxyServiceId(const UuidVar& serviceId) override;           // 4
    unsigned int GetProxyServiceId(UuidVar& serviceId) override;                 // 5
    unsigned int GetProxyId(UuidVar& proxyId) override;                          // 6
    unsigned int NewContextId() override;                                        // 7
    Tracing::TraceEngine* GetTraceEngine() override;                             // 8
    ProxyTraceSettings* GetTraceSettings() override { return m_traceSettings; }  // 15
    const CharString* GetProxyName() override { return &InstanceName(); }        // 16

    // IRpcTargetCallback.
    void OnRpcCallback(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                       const BlobVar* data, const BlobVar* metaInfo, std::int32_t result,
                       std::uint32_t moreFollows) override;  // 4
    void OnRpcIndication(const RpcAddress& address, std::uint32_t operationType,
                         std::uint32_t method, const BlobVar* data,
                         const BlobVar* metaInfo) override;  // 5

    // IEventCallback.
    void OnEvent(std::uint32_t eventId, std::uint32_t value, IHmiUnknown* source,
                 const DynVar& data) override;  // 4

    // ISecondaryFactory: creates nothing.
    unsigned int CreateObject(const UuidVar& classId, IHmiUnknown** out) override;  // 4

    // Read access for tests and diagnostics.
    ThreadingModel GetThreadingModel() const noexcept { return m_threadingModel; }
    int GetMinThreads() const noexcept { return m_minThreads; }
    int GetMaxThreads() const noexcept { return m_maxThreads; }
    std::uint32_t GetEventCookie() const noexcept { return m_eventCookie; }
    bool IsTraceInstalled() const noexcept { return m_traceInstalled; }

  protected:
    ~ORTAProxy() override = default;

    const Tracing::TraceEngine& Engine() const noexcept { return *m_traceEngine; }
    std::uint8_t Flag(int index) const noexcept { return m_traceSettings->GetFlag(index); }
    // The proxy's own InstallTraceEngine, whatever a derived class put into slot 13.
    void InstallTemplateTraceEngine();
    // Dispatches an answer of a request (operation types 1 and 2).
    void RouteToRequest(const RpcAddress& address, std::uint32_t operationType,
                        std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                        std::int32_t result, std::uint32_t moreFollows);
    // Dispatches a callback of a subscription (operation types 3 to 5).
    void RouteToSubscription(const RpcAddress& address, std::uint32_t operationType,
                             std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                             std::int32_t result, std::uint32_t moreFollows);

    ThreadingModel m_threadingModel = TMD_STA;
    UuidVar m_proxyId;
    UuidVar m_serviceId;
    std::int32_t m_minThreads = 0;
    std::int32_t m_maxThreads = 0;
    std::uint32_t m_eventCookie = 0;
    bool m_traceInstalled = false;
    bool m_asyncDeactivation = true;
    // From OnDeactivate until its deactivation function has run, which on the worker may be
    // long after Deactivate returned: an activation meanwhile would be undone by it.
    std::atomic<bool> m_deactivationPending{false};
};

}  // namespace Hmi
