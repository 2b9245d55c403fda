// One proxy of the loaded module, as the runtime holds it: created with the runtime's settings
// reader, activated, used through ITamHierarchy, deactivated once and released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hierarchy/tam_hierarchy.h"
#include "hmi/component.h"
#include "hmi/proxy_interface.h"
#include "hmi/unknown.h"
#include "host/counted.h"
#include "host/runtime/module_loader.h"
#include "host/station/simulated_runtime.h"

namespace Hmi {
namespace Host {

// The interface id of ITamHierarchy.
inline constexpr char kTamHierarchyInterfaceId[] = "1D2F204C-A1ED-4BAC-9A3B-4A9B81846382";

class HostedProxy {
  public:
    HostedProxy() = default;
    ~HostedProxy() { Release(); }
    HostedProxy(const HostedProxy&) = delete;
    HostedProxy& operator=(const HostedProxy&) = delete;

    // Create through the module's export, then the proxy's interfaces. On failure nothing is
    // held and `error` says what failed.
    unsigned int Create(LoadedModule& module, SimulatedRuntime& runtime,
                        const std::string& instanceName, std::string& error);
    unsigned int Activate();
    bool IsActivated() const noexcept { return m_activated; }

    // Deactivates once, on whichever thread asks first (an RPC thread inside a callback hands it
    // to the module's worker); later calls return HMI_E_WRONG_STATE at once.
    unsigned int Deactivate();
    bool DeactivationStarted() const noexcept { return m_deactivating.load(); }
    // After Deactivate: true once the deactivation has run to its end (detached, unregistered,
    // every request ended), also when it ran on the module's worker.
    bool WaitDeactivated(std::chrono::milliseconds timeout);

    unsigned int GetHierarchies(ITamHierarchyReadReply* reply);

    // Aborts every request registered right now through its IHmiRequest; one result per request.
    std::vector<unsigned int> AbortRunningReads();
    // Aborts the one request registered under `contextId`; HMI_E_WRONG_STATE when none is.
    unsigned int AbortRead(std::uint32_t contextId);
    std::size_t RegisteredRequests();

    UuidVar ProxyId();
    IHmiProxy* Proxy() const noexcept { return m_proxy.get(); }

    // Drops the host's references; the module may keep the proxy a little longer.
    void Release();

  private:
    // Through the request's IHmiRequest; none when it has none.
    static std::optional<unsigned int> AbortRequest(ORTAProxyMultiRequestBase* request);

    RpcLayer* m_rpc = nullptr;
    Ref<IHmiUnknown> m_object;
    Ref<IHmiComponent> m_component;
    Ref<IHmiProxy> m_proxy;
    Ref<ITamHierarchy> m_hierarchy;
    bool m_activated = false;
    std::atomic<bool> m_deactivating{false};
};

}  // namespace Host
}  // namespace Hmi
