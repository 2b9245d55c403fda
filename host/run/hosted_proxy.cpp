/*
 * Holds one proxy object through references to several of its interfaces and takes it from
 * creation to release. The order is Create, Activate, reads, Deactivate, WaitDeactivated, Release;
 * without an object the calls return HMI_E_WRONG_STATE or an empty result. Aborting and waiting
 * work on the proxy's own registry of requests, reached through RequestsOf.
 */
#include "host/run/hosted_proxy.h"

#include <thread>

#include "hmi/error_text.h"
#include "hmi/interface_ids.h"
#include "hmi/multi_object.h"
#include "hmi/proxy_requests.h"
#include "hmi/request_interfaces.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

unsigned int HostedProxy::Create(LoadedModule& module, SimulatedRuntime& runtime,
                                 const std::string& instanceName, std::string& error) {
    Release();
    IHmiUnknown* object = nullptr;
    const unsigned int result =
        module.Create(UuidVar(kHierarchyProxyClassId).value(), CharString(instanceName.c_str()),
                      CharString(""), runtime.ConfigurationReader(), &object);
    if (HmiFailed(result) || object == nullptr) {
        error = std::string("Create failed: ") + ErrorText::getDescription(result, true).c_str();
        // Success without an object becomes HMI_E_POINTER, so the caller never sees a success code
        // with nothing created.
        return HmiFailed(result) ? result : HMI_E_POINTER;
    }
    // Taken over before the interfaces are queried, so Release also drops it when one of them is
    // missing.
    m_object = Ref<IHmiUnknown>::adopt(object);
    m_component = QueryAs<IHmiComponent>(object, IID_IHmiComponent);
    m_proxy = QueryAs<IHmiProxy>(object, IID_IHmiProxy);
    m_hierarchy = QueryAs<ITamHierarchy>(object, UuidVar(kTamHierarchyInterfaceId));
    if (!m_component || !m_proxy || !m_hierarchy) {
        error = "the created object lacks IHmiComponent, IHmiProxy or ITamHierarchy";
        Release();
        return HMI_E_NOINTERFACE;
    }
    // A plain pointer: the runtime has to outlive the last WaitDeactivated.
    m_rpc = &runtime.Rpc();
    return HMI_S_OK;
}

unsigned int HostedProxy::Activate() {
    if (!m_component) {
        return HMI_E_WRONG_STATE;
    }
    const unsigned int result = m_component->Activate(nullptr);
    // After a failed activation this stays false, and WaitDeactivated has nothing to wait for.
    m_activated = HmiSucceeded(result);
    return result;
}

unsigned int HostedProxy::Deactivate() {
    // The module does not guard against two deactivations at once, so the host does. No lock is
    // held across the call: a synchronous deactivation delivers callbacks on this thread, and a
    // client may ask for deactivation from inside one of them.
    if (m_deactivating.exchange(true)) {
        return HMI_E_WRONG_STATE;
    }
    return m_component ? m_component->Deactivate() : HMI_E_WRONG_STATE;
}

// Has to come before Release: without m_proxy it returns true at once.
bool HostedProxy::WaitDeactivated(std::chrono::milliseconds timeout) {
    if (!m_activated || !m_proxy) {
        return true;
    }
    // One deadline for both steps: of 500 ms, an unregistration that takes 300 leaves 200 for the
    // requests.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!m_rpc->WaitServiceUnregistered(ProxyId().value(), timeout)) {
        return false;
    }
    // Unregistering comes before the requests are ended; each ended request leaves the registry
    // after its last callback.
    ProxyRequests* proxy = RequestsOf(m_proxy.get());
    // The count is looked at before the clock, so requests that are gone by the deadline still
    // give true.
    while (proxy->RequestCount() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

unsigned int HostedProxy::GetHierarchies(ITamHierarchyReadReply* reply) {
    if (!m_hierarchy) {
        return HMI_E_WRONG_STATE;
    }
    return m_hierarchy->GetHierarchies(reply);
}

std::vector<unsigned int> HostedProxy::AbortRunningReads() {
    std::vector<unsigned int> results;
    if (!m_proxy) {
        return results;
    }
    // Each request comes with one reference, released here on every path.
    const std::vector<ORTAProxyMultiRequestBase*> requests =
        RequestsOf(m_proxy.get())->SnapshotRequests();
    for (ORTAProxyMultiRequestBase* request : requests) {
        // A request without IHmiRequest adds no entry: three requests, one of them without it,
        // give two results.
        if (const std::optional<unsigned int> result = AbortRequest(request)) {
            results.push_back(*result);
        }
        request->Release();
    }
    return results;
}

unsigned int HostedProxy::AbortRead(std::uint32_t contextId) {
    if (!m_proxy) {
        return HMI_E_WRONG_STATE;
    }
    ORTAProxyMultiRequestBase* request = RequestsOf(m_proxy.get())->FindRequest(contextId);
    if (request == nullptr) {
        return HMI_E_WRONG_STATE;  // it ended meanwhile: nothing left to abort
    }
    const std::optional<unsigned int> result = AbortRequest(request);
    // Only after the abort, since this reference keeps the request alive until then.
    request->Release();
    // Tells a request that cannot be aborted from one that is no longer registered, which gave
    // HMI_E_WRONG_STATE above.
    return result.value_or(HMI_E_NOINTERFACE);
}

// Not for use inside a callback of the same request, where Abort would spin on the request's lock;
// RunReads therefore aborts from its main thread.
std::optional<unsigned int> HostedProxy::AbortRequest(ORTAProxyMultiRequestBase* request) {
    const Ref<IHmiRequest> handle = QueryAs<IHmiRequest>(request->OuterUnknown(), IID_IHmiRequest);
    if (!handle) {
        return std::nullopt;
    }
    return handle->Abort();
}

std::size_t HostedProxy::RegisteredRequests() {
    return m_proxy ? RequestsOf(m_proxy.get())->RequestCount() : 0;
}

UuidVar HostedProxy::ProxyId() {
    UuidVar id;
    if (m_proxy) {
        m_proxy->GetProxyId(id);
    }
    return id;
}

// Runs from Create and the destructor too, so it must also work with nothing held. It does not
// deactivate the proxy.
void HostedProxy::Release() {
    m_hierarchy.reset();
    m_proxy.reset();
    m_component.reset();
    m_object.reset();
}

}  // namespace Host
}  // namespace Hmi
