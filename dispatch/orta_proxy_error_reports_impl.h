// ORTAProxy<I>: the reports of failed RPC results and of answers that nothing waits for.
#pragma once

#include <cstdint>

#include "hmi/interface_name.h"
#include "hmi/result_codes.h"
#include "proxy/orta_proxy.h"
#include "tracing/call_description.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

// Only reports: the result comes back unchanged on every path, so a caller can pass it straight
// on. Zero and positive values return at once without a trace line.
template <class I>
std::int32_t ORTAProxy<I>::HandleRpcError(const RpcAddress& address, std::uint32_t /*method*/,
                                          std::int32_t result) {
    if (result >= 0) {
        return result;
    }
    // The codes are matched as unsigned values, so the negative result is converted first; -1, for
    // example, becomes 0xFFFFFFFF.
    switch (static_cast<std::uint32_t>(result)) {
        // Written at level 5 where the other cases use 3, so a module traced at level 3 or 4 shows
        // those failures but not this reply.
        case HMI_E_DUMMY_REDU_ANSWER:
            HMI_TRACE_LEVEL(Engine(), 5,
                            "ORTAProxy %1: Dummy passive redundant reply (DUMMY_REDU_ANSWER)",
                            InstanceName());
            break;
        // Both codes share one message, so the trace line does not tell which of them arrived.
        case HMI_E_SERVICE_NOT_AVAILABLE:
        case HMI_E_SERVICE_NOT_REGISTERED:
            HMI_TRACE_LEVEL(Engine(), 3,
                            "ORTAProxy %1: Requested service %2 - %3 is not available. %4",
                            InstanceName(), GetInterfaceName<I>(), m_serviceId.toString(),
                            FormatShortCallDescription(address));
            break;
        case HMI_E_DISTMAN_NOT_RUNNING:
            HMI_TRACE_LEVEL(
                Engine(), 3,
                "ORTAProxy %1: DistMan not running, cannot access remote system %2. %3 %4",
                InstanceName(), address.TargetSystemId, GetInterfaceName<I>(),
                FormatShortCallDescription(address));
            break;
        case HMI_E_SYSTEM_NOT_AVAILABLE:
            HMI_TRACE_LEVEL(Engine(), 3, "ORTAProxy %1: Remote system %2 not available. %3 %4",
                            InstanceName(), address.TargetSystemId, GetInterfaceName<I>(),
                            FormatShortCallDescription(address));
            break;
        // Other failures get no line here; the caller still receives their code.
        default:
            break;
    }
    return result;
}

// Picks the trace line for an answer whose waiting object was not found. Cases that return have
// written their own final message; those that break go on to the common request report at the end.
// isRequest only chooses the word in the text and does not influence which case is taken.
template <class I>
void ORTAProxy<I>::HandleProxyObjectNotFound(bool isRequest, const RpcAddress& address,
                                             std::uint32_t operationType, std::uint32_t method,
                                             std::int32_t result) {
    const char* kind = isRequest ? "request" : "subscription";
    HMI_TRACE_FLAG(Engine(), Flag(PTF_Activation),
                   "ORTAProxy %1: HandleProxyObjectNotFound Operation:%2 %3, %4", InstanceName(),
                   operationType, kind, FormatCallDescription(address));
    switch (operationType) {
        case RPC_OP_READ:
            break;
        // With Rqt set, the missing request counts as already processed, so a level 5 line is
        // enough. Without it the write is treated like a read and reaches the common report.
        case RPC_OP_WRITE:
            if (address.Rqt.isTrue()) {
                HMI_TRACE_LEVEL(
                    Engine(), 5,
                    "ORTAProxy %1: For deja-vu write couldn't find appropriate request for "
                    "context %2, method %3. Must have been processed already.",
                    InstanceName(), address.ContextId, method);
                return;
            }
            break;
        // These operations belong to subscriptions, so they return before the report below, which
        // speaks of a missing request.
        case RPC_OP_CALLBACK_3:
        case RPC_OP_CALLBACK_4:
        case RPC_OP_CALLBACK_5:
            HMI_TRACE_LEVEL(
                Engine(), 2,
                "ORTAProxy %1: Invalid RPC callback. Couldn't find appropriate subscription "
                "for context %2, method %3 !",
                InstanceName(), address.ContextId, method);
            return;
        case RPC_OP_INDICATION:
            HMI_TRACE_LEVEL(
                Engine(), 2,
                "ORTAProxy %1: Invalid RPC indication. Couldn't find appropriate subscription "
                "for context %2, method %3 !",
                InstanceName(), address.ContextId, method);
            return;
        // An operation not listed above is reported with its number, and the result is not looked
        // at.
        default:
            HMI_TRACE_LEVEL(Engine(), 2, "ORTAProxy %1: Unexpected Operation %2 for %3 %4",
                            InstanceName(), operationType, kind, FormatCallDescription(address));
            return;
    }
    // Reached only by reads and by writes without Rqt. An aborted request is reported at level 4
    // and any other result at level 2, so at module level 2 or 3 only the latter appears. The cast
    // serves the same unsigned comparison as in HandleRpcError.
    if (static_cast<std::uint32_t>(result) == IHmiRequest_ABORTED) {
        HMI_TRACE_LEVEL(
            Engine(), 4,
            "ORTAProxy %1: Unexpected RPC callback signals IHmiRequest_ABORTED. Couldn't find "
            "request for context %2, method %3 !",
            InstanceName(), address.ContextId, method);
    } else {
        HMI_TRACE_LEVEL(Engine(), 2,
                        "ORTAProxy %1: Invalid RPC callback. Couldn't find appropriate request for "
                        "context %2, method %3 !",
                        InstanceName(), address.ContextId, method);
    }
}

}  // namespace Hmi
