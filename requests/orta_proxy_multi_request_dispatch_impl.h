// ORTAProxyMultiRequest: sending. Execute builds the call-context header once and then, holding
// m_abortLock, one parameter blob and one RpcAddress per system, and calls each system through
// DoRequest.
#pragma once

#include <string>

#include "hmi/blob_serialization_helper.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/runtime.h"
#include "hmi/serializable.h"
#include "hmi/variable.h"
#include "proxy/service_interface_id.h"
#include "requests/call_context_header.h"
#include "requests/orta_proxy_multi_request.h"
#include "requests/request_operation_name.h"
#include "tracing/call_description.h"
#include "tracing/trace_message.h"

namespace Hmi {

namespace Detail {
// Execute and DoRequest trace under this flag number as it stands, not under a number looked
// up in the trace settings.
constexpr std::uint32_t kRequestSendFlag = 8;
}  // namespace Detail

// Returns success only if every system listed was sent to. The first failure ends the loop: with
// three systems and a failure at the second, `sent` is 1, the error is returned and the request
// stays registered, since the first system may still reply. If nothing was sent, no reply can end
// the request, so it is removed here.
template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::Execute(
    const BlobVar& parameters) {
    // Read without the lock, so this count only decides whether building a header is worthwhile;
    // the loop uses the count read again under the lock.
    std::uint32_t systems = m_remaining.load();
    BlobVar metaInfo;
    const ORTAMetaInfoMap* map = MetaInfoMap();
    if (map != nullptr && systems != 0 && !map->OutgoingValues().empty()) {
        if (HmiFailed(WriteCallContextHeader(*map, metaInfo))) {
            // Sent all the same, with whatever the header holds.
            HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Failed to serialize header", ProxyName());
        }
    }

    // Held until the last send. Replies and cancellations take the same lock before they erase
    // entries, so the indices into `m_systems` and `m_systemKeys` stay valid, and a reply that
    // arrives early waits until the loop is done.
    AcquireAbortLock();
    // A cancellation may have ended systems since the header was built.
    systems = static_cast<std::uint32_t>(m_systems.size());
    std::uint32_t sent = 0;
    std::uint32_t result = HMI_S_OK;
    for (std::uint32_t i = 0; i < systems && HmiSucceeded(result); ++i) {
        BlobVar systemParameters;
        // The blob carries this system's own keys first and the caller's already serialized
        // parameters after them. Without `m_sendKeys` each system gets the parameters alone.
        if (m_sendKeys != 0) {
            BlobSerializationHelper writer;
            SimpleSerializable<Variable, s_NameCVariant> keys(&m_systemKeys[i], true);
            writer.AddParameter(&keys);
            writer.AppendSerializedBlob(parameters);
            result = writer.GetErrorCode();
            if (HmiSucceeded(result)) {
                result = writer.TakeCBlob(systemParameters);
            }
        } else {
            systemParameters = parameters;
        }
        RpcAddress address;
        FillRpcAddress(address, m_systems[i]);
        if (HmiSucceeded(result)) {
            // Last chance to adjust what is sent. `address` and `systemParameters` are new for
            // each system, but `metaInfo` is shared, so a change made to it here also reaches the
            // systems that follow.
            PrepareSubRequest(m_systemKeys[i], address, GetMethod(), systemParameters, metaInfo);
            result = DoRequest(address, GetMethod(), systemParameters, metaInfo);
            // Sent: its room serves the next system's parameters, or the next call's.
            BlobStream::Recycle(systemParameters.blob());
            if (HmiSucceeded(result)) {
                ++sent;
                continue;
            }
        }
        // Reached when serialization failed as well as when sending failed; a successful send has
        // already continued with the next system.
        HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Failed to send request to system %2", ProxyName(),
                        m_systems[i]);
    }
    HMI_TRACE_FLAG(Engine(), Detail::kRequestSendFlag,
                   "Proxy %1: Request %2 sent to %3 (of %4) systems", ProxyName(), GetContextId(),
                   static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(systems));
    // Once the lock is free, a waiting reply may complete the request and remove it from the
    // proxy. The path for `sent != 0` therefore reads only locals from here on.
    ReleaseAbortLock();

    if (sent != 0) {
        // The systems from the failed one on stay outstanding.
        return result;
    }
    // Normally the last reference: nothing touches the request afterwards.
    RemoveFromProxy();
    // `result` is still a success here only if the loop never ran, so an empty system list is
    // reported as an error too.
    return HmiFailed(result) ? result : HMI_E_NO_SYSTEM;
}

// Sends to one system: checks the address, obtains the RPC interface, checks the operation type
// and makes the call. It changes no sub-request list; Execute decides what a failure means for the
// rest.
template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::DoRequest(
    const RpcAddress& address, std::uint32_t method, const BlobVar& parameters,
    const BlobVar& metaInfo) {
    // Holds the text of the first check that fails, for the trace; null means that all three ids
    // are set.
    const char* failed = nullptr;
    if (!address.ServiceId.isTrue()) {
        failed = "addr.ServiceId.isTrue()";
    } else if (!address.InterfaceId.isTrue()) {
        failed = "addr.InterfaceId.isTrue()";
    } else if (!address.ProxyId.isTrue()) {
        failed = "addr.ProxyId.isTrue()";
    }
    if (failed != nullptr) {
        // Built on the first failure only, then kept for later ones of the same template
        // instantiation.
        static const std::string s_operation =
            MultiRequestOperationName<Interface, Reply, Method, N, KeyType>("DoRequest");
        HMI_TRACE_LEVEL(Engine(), 2, "Precondition '%1' failed! (%2)", ConstText{failed},
                        ConstText{s_operation.c_str()});
        return HMI_E_ADDRESS_PRECONDITION;
    }

    IHmiUnknown* object = nullptr;
    std::uint32_t result = CHmiRuntime::GetInterface(IID_IRpcCall, &object);
    if (HmiFailed(result)) {
        return result;
    }
    // A success code with a null pointer counts as a missing interface, here and after the query
    // below.
    if (object == nullptr) {
        return HMI_E_NOINTERFACE;
    }
    IHmiUnknown* queried = nullptr;
    result = object->QueryInterface(IID_IRpcCall, &queried);
    // Released before the result is examined, so no exit below has to; from here only the queried
    // reference is held.
    object->Release();
    if (HmiFailed(result)) {
        return result;
    }
    if (queried == nullptr) {
        return HMI_E_NOINTERFACE;
    }
    auto* rpc = static_cast<IRpcCall*>(queried);

    // Each exit from here on has to release `rpc`.
    const std::uint32_t operationType = GetOperationType();
    if (operationType != RPC_OP_READ && operationType != RPC_OP_WRITE) {
        HMI_TRACE_LEVEL(Engine(), 2,
                        "Proxy %1: Invalid operation type. Choose either read or write",
                        ProxyName());
        rpc->Release();
        return HMI_E_PRECONDITION;
    }
    HMI_TRACE_FLAG(Engine(), Detail::kRequestSendFlag,
                   "Proxy %1: Request::DoRequest - RpcCall %2, Method: %3", ProxyName(),
                   FormatCallDescription(address), method);
    result = rpc->Call(address, operationType, method, parameters, metaInfo);
    if (HmiFailed(result)) {
        HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: RPC call failed. %2, Method: %3", ProxyName(),
                        FormatCallDescription(address), method);
    }
    rpc->Release();
    return result;
}

// Fills the caller's address and returns that same object. The context id is the same for all
// systems of the request; `TargetSystemId` is what differs between them.
template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
RpcAddress& ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::FillRpcAddress(
    RpcAddress& address, std::uint32_t systemId) {
    UuidVar serviceId;
    UuidVar proxyId;
    GetProxy()->GetProxyServiceId(serviceId);
    GetProxy()->GetProxyId(proxyId);
    address.ServiceId.setValue(serviceId.value());
    address.ProxyId.setValue(proxyId.value());
    address.InterfaceId.setValue(ServiceInterfaceId<Interface>().value());
    address.TargetSystemId = systemId;
    address.ContextId = GetContextId();
    // Skips copying `m_rqt` onto itself, should the caller pass an address whose `Rqt` is that
    // very member.
    if (&address.Rqt != &m_rqt) {
        address.Rqt = m_rqt;
    }
    address.Ztt = m_ztt ? 1u : 0u;
    return address;
}

// Does nothing by default. The arguments are the very objects that Execute then hands to
// DoRequest, so whatever is written to them here is sent.
template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::PrepareSubRequest(
    const DynVar& /*keys*/, RpcAddress& /*address*/, std::uint32_t /*method*/,
    BlobVar& /*parameters*/, BlobVar& /*metaInfo*/) {}

}  // namespace Hmi
