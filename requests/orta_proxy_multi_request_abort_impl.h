// ORTAProxyMultiRequest: IHmiRequest. Abort sends an abort call to every system that
// is still outstanding and sets the abort bit; the systems then end their sub-requests through
// the normal reply path, where only the reply that completes the request is still delivered.
#pragma once

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/result_codes.h"
#include "requests/orta_proxy_multi_request.h"
#include "requests/request_statics.h"
#include "tracing/trace_message.h"

namespace Hmi {

// Asks the systems of a running request to stop and reports whether the request is still pending.
// Abort sets the abort flag under the request's lock and sends one abort call per listed system,
// but leaves the lists and the remaining count alone. IsPending reads that flag first and the
// count second.
template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
unsigned int ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::Abort() {
    if (IsAbortRequested()) {
        return IHmiRequest_ABORTED;
    }
    AcquireAbortLock();
    // The flag is tested again because another thread may have set it while this one waited for
    // the lock.
    if (IsAbortRequested()) {
        // Another Abort came first.
        ReleaseAbortLock();
        return IHmiRequest_ABORTED;
    }
    const std::uint32_t remaining = m_remaining.load();
    if (remaining == 0) {
        HMI_TRACE_LEVEL(Engine(), 5,
                        "Proxy %1: Request processing finished, no subrequests to be aborted",
                        ProxyName());
        ReleaseAbortLock();
        return HMI_E_WRONG_STATE;
    }
    // Set before the first send and kept even if every send fails, so a later Abort returns at
    // once.
    m_abortLock.SetAborted();
    if (m_systems.empty()) {
        HMI_TRACE_LEVEL(Engine(), 3,
                        "Proxy %1: Unexpected - no subrequests to be aborted, while there are %2 "
                        "remaining subrequests",
                        ProxyName(), static_cast<std::int32_t>(remaining));
        ReleaseAbortLock();
        return HMI_E_WRONG_STATE;
    }
    std::int32_t sent = 0;
    // The lock stays held through the loop, so m_systems cannot change under the iteration.
    for (const std::uint32_t system : m_systems) {
        RpcAddress address;
        FillRpcAddress(address, system);
        if (HmiFailed(DoRequest(address, kHierarchyAbortMethod, EmptyBlob(), EmptyBlob()))) {
            HMI_TRACE_LEVEL(Engine(), 2,
                            "Proxy %1: Failed to send abort for long-running request to system %2",
                            ProxyName(), system);
            // One failed send neither stops the others nor alters the result: with three systems
            // and one failure, sent ends at 2 and Abort returns HMI_S_OK.
            continue;
        }
        ++sent;
    }
    HMI_TRACE_LEVEL(Engine(), 5, "Proxy %1: Sent %2 aborts for subrequests of long-running request",
                    ProxyName(), sent);
    ReleaseAbortLock();
    return HMI_S_OK;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
unsigned int ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::IsPending() {
    if (IsAbortRequested()) {
        return IHmiRequest_ABORTED;
    }
    // Waits out a send loop or list change in progress before reading the count.
    AcquireAbortLock();
    const std::uint32_t remaining = m_remaining.load();
    ReleaseAbortLock();
    return remaining != 0 ? 1u : 0u;
}

}  // namespace Hmi
