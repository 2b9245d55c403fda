// ORTAProxy<I>: deactivation. Refuses further callbacks at once, then performs the framework's
// deactivation here, or on the module's deactivation worker when asked on an RPC thread.
#pragma once

#include "deactivation/proxy_deactivator.h"
#include "dispatch/rpc_thread_list.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "hmi/runtime.h"
#include "proxy/orta_proxy.h"
#include "tracing/trace_message.h"

namespace Hmi {

namespace Detail {

// One counted reference to a proxy that travels with a deactivation function: copies count,
// and the last copy gives the reference back, on whichever thread it ends.
class ProxyReference {
  public:
    // Adopts a reference the caller has already taken.
    explicit ProxyReference(IHmiUnknown* proxy) noexcept : m_proxy(proxy) {}
    ProxyReference(const ProxyReference& other) noexcept : m_proxy(other.m_proxy) {
        if (m_proxy != nullptr) {
            m_proxy->AddRef();
        }
    }
    ProxyReference(ProxyReference&& other) noexcept : m_proxy(other.m_proxy) {
        other.m_proxy = nullptr;
    }
    ProxyReference& operator=(const ProxyReference&) = delete;
    ProxyReference& operator=(ProxyReference&&) = delete;
    ~ProxyReference() {
        if (m_proxy != nullptr) {
            m_proxy->Release();
        }
    }

  private:
    IHmiUnknown* m_proxy;
};

}  // namespace Detail

template <class I>
unsigned int ORTAProxy<I>::OnDeactivate() {
    if (!IsActivated()) {
        return HMI_E_WRONG_STATE;
    }
    m_processingDisabled.exchange(true);
    m_deactivationPending.store(true);
    UnregisterDeactivation();

    AddRef();  // held by this call until it returns
    AddRef();  // held by the deactivation function
    DeactivationFunction function =
        [this,
         reference = Detail::ProxyReference(static_cast<IHmiComponent*>(this))]() -> unsigned int {
        HMI_TRACE_LEVEL(Engine(), 5, "ORTAProxy %1: Performing deactivation.", InstanceName());
        const unsigned int done = OnDeactivateImpl(
            InstanceName(), static_cast<IEventCallback*>(this), m_eventCookie, m_proxyId);
        m_deactivationPending.store(false);
        return done;
    };

    unsigned int result = HMI_S_OK;
    if (CHmiRuntime::IsRunning() == 0) {
        HMI_TRACE_LEVEL(Engine(), 5, "ORTAProxy %1: Deactivation without CHmiRuntime being running",
                        InstanceName());
        result = function();
    } else if (!RpcThreadList::IsRpcThread(Platform::CurrentThreadId())) {
        HMI_TRACE_LEVEL(Engine(), 5, "ORTAProxy %1: Synchronous deactivation", InstanceName());
        result = function();
    } else if (m_asyncDeactivation) {
        HMI_TRACE_LEVEL(
            Engine(), 4,
            "ORTAProxy %1: OnDeactivate called within RPC processing thread, deactivation will "
            "be invoked asynchronously in different thread",
            InstanceName());
        result = ProxyDeactivator<IHmiProxy>::s_deactivator.EnqueueDeactivate(function, false);
    } else {
        HMI_TRACE_LEVEL(
            Engine(), 4,
            "ORTAProxy %1: OnDeactivate called within RPC processing thread, but proxy has set "
            "forced synchronous deactivation",
            InstanceName());
        result = function();
    }
    function = nullptr;
    Release();
    return result;
}

}  // namespace Hmi
