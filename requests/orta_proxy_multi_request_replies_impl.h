// ORTAProxyMultiRequest: the systems' replies, the cancellations that stand in for them, and the
// service id the routing compares answers with.
//
// Every system's sub-request is ended by exactly one party, under m_abortLock: its last reply,
// its cancellation, or the cancellation of the whole request. A reply is delivered only when its
// system was still outstanding as it was checked, and whoever ends a system or the request first
// waits for the replies already on their way into OnReply; so nothing reaches the client after
// the callback that ends a system or the request.
#pragma once

#include <atomic>
#include <thread>
#include <utility>

#include "hmi/result_codes.h"
#include "requests/call_context_header.h"
#include "requests/orta_proxy_multi_request.h"
#include "requests/service_id_registry.h"
#include "requests/thread_deliveries.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

namespace Detail {

// One reply delivery in progress, counted from the check of its system until it is done.
class DeliveryInProgress {
  public:
    DeliveryInProgress(std::atomic<std::uint32_t>& count, const void* request)
        : m_count(&count), m_request(request) {
        ThreadDeliveries::Enter(request);
    }
    ~DeliveryInProgress() { End(); }
    DeliveryInProgress(const DeliveryInProgress&) = delete;
    DeliveryInProgress& operator=(const DeliveryInProgress&) = delete;

    void End() noexcept {
        if (m_count != nullptr) {
            ThreadDeliveries::Leave(m_request);
            m_count->fetch_sub(1);
            m_count = nullptr;
        }
    }

  private:
    std::atomic<std::uint32_t>* m_count;
    const void* m_request;
};

}  // namespace Detail

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::HandleRpcCallback(
    std::uint32_t systemId, std::uint32_t operationType, std::uint32_t method, const BlobVar* data,
    const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows) {
    if (operationType != GetOperationType()) {
        HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Invalid reply. Operation type doesn't match!",
                        ProxyName());
        return;
    }

    // The check of the system, the end of its sub-request when it sends no more, and the
    // registration as a delivery in progress happen in one hold of the lock: a cancellation
    // cannot come in between.
    bool listed = false;
    bool more = true;
    DynVar finishedKeys;
    AcquireAbortLock();
    const std::size_t index = FindSystem(systemId);
    if (index < m_systems.size()) {
        listed = true;
        if (moreFollows == 0) {
            finishedKeys = TakeSubRequest(index);
            more = m_remaining.load() != 0;
        }
        m_deliveries.fetch_add(1);
    }
    ReleaseAbortLock();
    if (!listed) {
        HMI_TRACE_LEVEL(
            Engine(), 2,
            "Proxy %1: Invalid reply. System ID is not recognized. Subrequest not found!",
            ProxyName());
        return;
    }

    // Given back on every path, so that no cancellation waits for a delivery that has ended.
    Detail::DeliveryInProgress delivery(m_deliveries, this);

    if (metaInfo != nullptr && metaInfo->isTrue()) {
        ORTAMetaInfoMap* map = EnsureMetaInfoMap();
        if (map == nullptr || !MergeCallContextHeader(*metaInfo, *map)) {
            HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Failed to deserialize header", ProxyName());
        }
    }

    if (IsAbortRequested()) {
        if (more) {
            // After an abort only the reply that completes the request is delivered.
            KeyType::Delete(finishedKeys);
            return;
        }
        more = !IsRequestComplete(systemId, method, data, result);
    } else if (!more) {
        more = !IsRequestComplete(systemId, method, data, result);
    }
    if (!more) {
        // The completing reply: every other reply already on its way goes first.
        WaitForDeliveries();
    }
    OnReply(systemId, method, data, result, more ? 1u : 0u);
    KeyType::Delete(finishedKeys);
    if (!more) {
        // Before the removal, which may delete the request.
        delivery.End();
        RemoveFromProxy();
    }
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::CancelSubRequest(
    std::uint32_t systemId, std::int32_t code) {
    AcquireAbortLock();
    const std::size_t index = FindSystem(systemId);
    if (index == m_systems.size()) {
        ReleaseAbortLock();
        return HMI_E_NOT_FOUND;
    }
    // Replies already past their check reach the client before the cancellation does; they do
    // not need the lock to finish, and one that asks for the whole request's cancellation meanwhile
    // leaves it to this one.
    m_cancellationWaits.store(true);
    WaitForDeliveries();
    m_cancellationWaits.store(false);
    DeliverCancellation(systemId, code);
    EraseSubRequest(index);
    if (m_cancelAllAsked.exchange(false)) {
        // The client ended the whole request from inside that callback.
        SystemList systems = std::move(m_systems);
        KeyListList systemKeys = std::move(m_systemKeys);
        m_systems.clear();
        m_systemKeys.clear();
        m_remaining.store(0);
        for (std::size_t i = 0; i < systems.size(); ++i) {
            DeliverCancellation(systems[i], static_cast<std::int32_t>(HMI_E_REQUEST_CANCELLED));
            KeyType::Delete(systemKeys[i]);
        }
    }
    const std::uint32_t remaining = m_remaining.load();
    ReleaseAbortLock();
    if (remaining == 0) {
        RemoveFromProxy();
    }
    return HMI_S_OK;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::DeliverCancellation(
    std::uint32_t systemId, std::int32_t code) {
    const BlobVar empty;
    Detail::ThreadCancellations::Enter(this);
    struct Left {
        const void* request;
        ~Left() { Detail::ThreadCancellations::Leave(request); }
    } left{this};
    OnReply(systemId, GetMethod(), &empty, code, 0);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::CancelAllSubRequests() {
    if (Detail::ThreadCancellations::Count(this) != 0) {
        // This thread holds the lock, inside the cancellation of one system: that cancellation
        // ends the others once the client's callback has returned.
        m_cancelAllAsked.store(true);
        return HMI_S_OK;
    }
    if (Detail::ThreadDeliveries::Count(this) != 0) {
        // Inside a reply's delivery (a client deactivating from its callback): the lock may be
        // held by a cancellation of one system that waits for this very delivery. That
        // cancellation ends the others once this delivery has ended. Only a delivering thread may
        // leave it so: the cancellation cannot stop waiting before the delivery has ended, so it
        // is bound to see the ask.
        while (!m_abortLock.TryAcquire()) {
            if (m_cancellationWaits.load()) {
                m_cancelAllAsked.store(true);
                return HMI_S_OK;
            }
            std::this_thread::yield();
        }
    } else {
        AcquireAbortLock();
    }
    SystemList systems = std::move(m_systems);
    KeyListList systemKeys = std::move(m_systemKeys);
    m_systems.clear();
    m_systemKeys.clear();
    m_remaining.store(0);
    ReleaseAbortLock();

    // Only a cancellation that delivers waits for the replies on their way. With no system left
    // the completing reply is one of them, and it may itself be waiting for the delivery that
    // this thread is inside (a client ending the proxy from its callback): waiting would never
    // end.
    if (!systems.empty()) {
        WaitForDeliveries();
    }
    const BlobVar empty;
    for (std::size_t i = 0; i < systems.size(); ++i) {
        OnReply(systems[i], GetMethod(), &empty, static_cast<std::int32_t>(HMI_E_REQUEST_CANCELLED),
                0);
        KeyType::Delete(systemKeys[i]);
    }
    systems.clear();
    systemKeys.clear();
    RemoveFromProxy();
    return HMI_S_OK;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
bool ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::IsRequestComplete(
    std::uint32_t /*systemId*/, std::uint32_t /*method*/, const BlobVar* /*data*/,
    std::int32_t /*result*/) {
    return true;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
const UuidVar* ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::GetServiceId() {
    UuidVar serviceId;
    GetProxy()->GetProxyServiceId(serviceId);
    return ServiceIdRegistry::Module().Intern(serviceId, Engine(), Flag(PTF_RPCDetails),
                                              ProxyName(), GetContextId());
}

}  // namespace Hmi
