// ORTAProxy<I>: the routing of everything that arrives on the runtime's RPC threads: answers
// (to requests or subscriptions), indications and runtime events.
#pragma once

#include <cstdint>

#include "dispatch/callback_trace_scope.h"
#include "dispatch/rpc_thread_list.h"
#include "hmi/multi_object.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "hmi/time_var.h"
#include "proxy/orta_proxy.h"
#include "proxy/service_interface_id.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

namespace Detail {

// Holds one counted reference for the span of a scope, so that every exit path (including an
// exception from a called operation) gives it back.
template <class Object>
class HeldReference {
  public:
    // Adopts a reference that is already counted: nothing is added here, so the caller must have
    // called AddRef, or received a counted pointer, beforehand. Null is accepted and makes the
    // destructor do nothing.
    explicit HeldReference(Object* object) noexcept : m_object(object) {}
    ~HeldReference() {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }
    // Copying is deleted because two holders of one adopted reference would both release it.
    HeldReference(const HeldReference&) = delete;
    HeldReference& operator=(const HeldReference&) = delete;
    // There is no null check here, so code that may hold null must test get() before using the
    // arrow.
    Object* operator->() const noexcept { return m_object; }
    Object* get() const noexcept { return m_object; }

  private:
    Object* m_object;
};

// Counts a callback as in progress for the span of a scope, when it was counted at its start.
class CallbackInProgress {
  public:
    // The flag is read once and the outcome kept in m_counted. If processing is disabled while the
    // callback runs, the destructor still takes back exactly what was added; testing the flag
    // again at the end would leave the count one too high.
    CallbackInProgress(std::atomic<std::uint32_t>& count,
                       const std::atomic<bool>& disabled) noexcept
        : m_count(count), m_counted(!disabled.load()) {
        if (m_counted) {
            m_count.fetch_add(1);
        }
    }
    ~CallbackInProgress() {
        if (m_counted) {
            m_count.fetch_sub(1);
        }
    }
    CallbackInProgress(const CallbackInProgress&) = delete;
    CallbackInProgress& operator=(const CallbackInProgress&) = delete;

  private:
    // Refers to a counter owned elsewhere, which must outlive this object.
    std::atomic<std::uint32_t>& m_count;
    bool m_counted;
};

}  // namespace Detail

// Entry point for answers to both requests and subscriptions. It passes the gates in order (proxy
// active, proxy ID, result mapping) and then picks the route by operation type. A callback that
// fails a gate is traced and dropped, without a report to the caller.
template <class I>
void ORTAProxy<I>::OnRpcCallback(const RpcAddress& address, std::uint32_t operationType,
                                 std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                                 std::int32_t result, std::uint32_t moreFollows) {
    // Released last, after the scope has ended: the proxy lives through the whole call.
    AddRef();
    Detail::HeldReference<ORTAProxy> self(this);
    // Comes before all the checks, so a thread is recorded even when its callback is dropped
    // below.
    RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
    CallbackTraceScope scope(m_traceSettings, InstanceName(), "RpcCallback", address, method);
    // Declared after the held reference, and so destroyed before it: the counter is a member of
    // the proxy and must be lowered while the proxy still exists.
    Detail::CallbackInProgress inProgress(m_callbacksInProgress, m_processingDisabled);

    // The flag is read again although the line above has just read it. If processing is disabled
    // between that read and the increment, the callback has been counted but is stopped here.
    if (!IsActivated() || m_processingDisabled.load()) {
        HMI_TRACE_LEVEL(Engine(), 4,
                        "ORTAProxy %1: RPC callback won't be processed, proxy deactivated ",
                        InstanceName());
        return;
    }
    if (address.ProxyId != m_proxyId) {
        HMI_TRACE_LEVEL(Engine(), 2,
                        "ORTAProxy %1: Misdirected RPC callback. Proxy ID doesn't match!",
                        InstanceName());
        return;
    }
    // From here on the value returned by HandleRpcError stands in for the original failure, so
    // comparisons with a result code further down see the mapped value. Zero and positive results
    // pass unchanged.
    if (result < 0) {
        result = HandleRpcError(address, method, result);
    }
    // RPC_OP_INDICATION is not among the cases: indications are handled by OnRpcIndication, and
    // one arriving here ends in the default branch.
    switch (operationType) {
        case RPC_OP_READ:
        case RPC_OP_WRITE:
            RouteToRequest(address, operationType, method, data, metaInfo, result, moreFollows);
            return;
        case RPC_OP_CALLBACK_3:
        case RPC_OP_CALLBACK_4:
        case RPC_OP_CALLBACK_5:
            RouteToSubscription(address, operationType, method, data, metaInfo, result,
                                moreFollows);
            return;
        default:
            HMI_TRACE_LEVEL(
                Engine(), 2,
                "ORTAProxy %1: Invalid operation type in RPC callback. Operation type is not "
                "supported.",
                InstanceName());
            return;
    }
}

// Finds the request by context ID, checks that the answer's service ID suits it, and hands the
// answer over. The lookup must come first, because a chained request is compared with its own
// service ID and not with the proxy's.
template <class I>
void ORTAProxy<I>::RouteToRequest(const RpcAddress& address, std::uint32_t operationType,
                                  std::uint32_t method, const BlobVar* data,
                                  const BlobVar* metaInfo, std::int32_t result,
                                  std::uint32_t moreFollows) {
    // Adopts the reference that comes with the lookup, so the request stays alive until its
    // handler returns, even if it is removed from the proxy meanwhile.
    Detail::HeldReference<ORTAProxyMultiRequestBase> request(FindRequest(address.ContextId));
    HMI_TRACE_FLAG(Engine(), Flag(PTF_RPCDetails), "ORTAProxy %1: Request %2 %3", InstanceName(),
                   address.ContextId, request.get() != nullptr ? "found" : "not found");
    if (request.get() == nullptr) {
        RpcAddress copy = address;
        // All three conditions must hold before the time is cleared. A read, a write with another
        // result, or a write whose Rqt tests false is reported with its address as received. The
        // change is made on a copy because the address is const.
        if (operationType == RPC_OP_WRITE &&
            result == static_cast<std::int32_t>(HMI_E_DUMMY_REDU_ANSWER) && address.Rqt.isTrue()) {
            // A dummy answer is no repeated write: report it as a missing request.
            copy.Rqt = TimeVar::NullTimeVar;
        }
        // The first argument tells the kinds apart: true for a request, false in the two
        // subscription lookups.
        HandleProxyObjectNotFound(true, copy, operationType, method, result);
        return;
    }
    if (!request->IsChained()) {
        if (address.ServiceId != m_serviceId) {
            HMI_TRACE_LEVEL(Engine(), 2,
                            "ORTAProxy %1: Misdirected RPC callback. Service ID doesn't match!",
                            InstanceName());
            return;
        }
    } else {
        const UuidVar* expected = request->GetServiceId();
        // A chained request without a service ID counts as a mismatch. The null test must stay
        // first, as it guards the dereference after it.
        if (expected == nullptr || address.ServiceId != *expected) {
            // Placeholders go by argument position, not by order in the text: %4 is the context
            // ID, the last argument, although it is printed before %2 and %3. Reordering the
            // arguments would mislabel the values.
            HMI_TRACE_LEVEL(
                Engine(), 2,
                "ORTAProxy %1: Chained request %4 service ID doesn't match, expected %2, "
                "received %3.",
                InstanceName(), expected != nullptr ? expected->toString() : CharString(),
                address.ServiceId.toString(), request->GetContextId());
            return;
        }
    }
    request->HandleRpcCallback(address.TargetSystemId, operationType, method, data, metaInfo,
                               result, moreFollows);
}

// Same task as RouteToRequest, but the proxy's own service ID is tested before the lookup, and a
// mismatch on a chained subscription does not stop delivery.
template <class I>
void ORTAProxy<I>::RouteToSubscription(const RpcAddress& address, std::uint32_t operationType,
                                       std::uint32_t method, const BlobVar* data,
                                       const BlobVar* metaInfo, std::int32_t result,
                                       std::uint32_t moreFollows) {
    // Chained subscriptions may carry a service ID other than the proxy's, so the early test
    // applies only while the proxy contains none. Otherwise the comparison for a chained one waits
    // until it has been found.
    if (!ContainsChainedSubscriptions() && address.ServiceId != m_serviceId) {
        HMI_TRACE_LEVEL(
            Engine(), 2,
            "ORTAProxy %1: Misdirected RPC subscription callback. Service ID doesn't match!",
            InstanceName());
        return;
    }
    Detail::HeldReference<ORTAProxyMultiSubscriptionBase> subscription(
        FindSubscription(address.ContextId));
    HMI_TRACE_FLAG(Engine(), Flag(PTF_RPCDetails), "ORTAProxy %1: Subscription %2 %3",
                   InstanceName(), address.ContextId,
                   subscription.get() != nullptr ? "found" : "not found");
    if (subscription.get() == nullptr) {
        HandleProxyObjectNotFound(false, address, operationType, method, result);
        return;
    }
    if (subscription->IsChained()) {
        const UuidVar* expected = subscription->GetServiceId();
        if (expected == nullptr || *expected != address.ServiceId) {
            // Reported, and delivered all the same.
            HMI_TRACE_LEVEL(
                Engine(), 2,
                "ORTAProxy %1: Chained subscription %4 service ID doesn't match, expected "
                "%2, received %3.",
                InstanceName(), expected != nullptr ? expected->toString() : CharString(),
                address.ServiceId.toString(), subscription->GetContextId());
        }
    }
    // OnRpcCallback lets only three callback types through to here, so the default branch means
    // RPC_OP_CALLBACK_5. A further type admitted there needs its own case here, or it would be
    // handled as type 5.
    switch (operationType) {
        case RPC_OP_CALLBACK_3:
            subscription->HandleCallbackType3(address.TargetSystemId, method, data, metaInfo,
                                              result, moreFollows);
            break;
        case RPC_OP_CALLBACK_4:
            subscription->HandleCallbackType4(address.TargetSystemId, method, data, metaInfo,
                                              result, moreFollows);
            break;
        default:
            subscription->HandleCallbackType5(address.TargetSystemId, method, data, metaInfo,
                                              result, moreFollows);
            break;
    }
}

// Follows the same opening steps as OnRpcCallback, but delivers straight to the subscription: an
// indication has no result to map and no moreFollows value.
template <class I>
void ORTAProxy<I>::OnRpcIndication(const RpcAddress& address, std::uint32_t operationType,
                                   std::uint32_t method, const BlobVar* data,
                                   const BlobVar* metaInfo) {
    AddRef();
    Detail::HeldReference<ORTAProxy> self(this);
    RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
    CallbackTraceScope scope(m_traceSettings, InstanceName(), "RpcIndication", address, method);
    Detail::CallbackInProgress inProgress(m_callbacksInProgress, m_processingDisabled);

    if (!IsActivated() || m_processingDisabled.load()) {
        HMI_TRACE_LEVEL(Engine(), 4,
                        "ORTAProxy %1: RPC indication won't be processed, proxy deactivated ",
                        InstanceName());
        return;
    }
    if (address.ProxyId != m_proxyId) {
        HMI_TRACE_LEVEL(Engine(), 2,
                        "ORTAProxy %1: Misdirected RPC indication. Proxy ID doesn't match!",
                        InstanceName());
        return;
    }
    if (!ContainsChainedSubscriptions() && address.ServiceId != m_serviceId) {
        HMI_TRACE_LEVEL(Engine(), 2,
                        "ORTAProxy %1: Misdirected RPC indication. Service ID doesn't match!",
                        InstanceName());
        return;
    }
    // Tested before the lookup, so an unsupported type never reaches HandleProxyObjectNotFound.
    if (operationType != RPC_OP_INDICATION) {
        HMI_TRACE_LEVEL(
            Engine(), 2,
            "ORTAProxy %1: Invalid operation type in RPC indication. Operation type is not "
            "supported.",
            InstanceName());
        return;
    }
    Detail::HeldReference<ORTAProxyMultiSubscriptionBase> subscription(
        FindSubscription(address.ContextId));
    if (subscription.get() == nullptr) {
        // The signature carries no result, so 0 is reported in its place.
        HandleProxyObjectNotFound(false, address, RPC_OP_INDICATION, method, 0);
        return;
    }
    subscription->HandleRpcIndication(address.TargetSystemId, method, data, metaInfo);
}

// An event carries no RpcAddress, so there is no proxy or service ID to compare: being active is
// the sole condition for passing it to OnEventImpl.
template <class I>
void ORTAProxy<I>::OnEvent(std::uint32_t eventId, std::uint32_t value, IHmiUnknown* /*source*/,
                           const DynVar& data) {
    AddRef();
    Detail::HeldReference<ORTAProxy> self(this);
    RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
    CallbackTraceScope scope(m_traceSettings, InstanceName(), eventId);
    if (IsActivated() && !m_processingDisabled.load()) {
        OnEventImpl(ServiceInterfaceId<I>(), eventId, value, data);
    } else {
        HMI_TRACE_LEVEL(Engine(), 4,
                        "ORTAProxy %1: OnEvent %2, when the processing has beeen disabled already",
                        InstanceName(), eventId);
    }
}

}  // namespace Hmi
