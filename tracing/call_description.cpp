/*
 * Renders an RPC address as one line of labelled fields, in a full form and a short form that
 * keeps only target system, service and context.
 */
#include "tracing/call_description.h"

namespace Hmi {

CharString FormatCallDescription(const RpcAddress& address) {
    CharString text;
    // The toString() temporaries live until the end of this statement, so their c_str() pointers
    // stay valid throughout format().
    text.format("TgtSys:%d, TgtSvc:%s, If:%s, ProxySys:%d, Proxy:%s, Ctx:%d,  RQT:%s, ZTT:%s",
                static_cast<int>(address.TargetSystemId), address.ServiceId.toString().c_str(),
                address.InterfaceId.toString().c_str(), static_cast<int>(address.ProxySystemId),
                address.ProxyId.toString().c_str(), static_cast<int>(address.ContextId),
                address.Rqt.toString().c_str(), address.Ztt != 0 ? "true" : "false");
    return text;
}

}  // namespace Hmi

namespace Hmi {

CharString FormatShortCallDescription(const RpcAddress& address) {
    CharString text;
    text.format("TgtSys:%d, TgtSvc:%s, Ctx:%d", static_cast<int>(address.TargetSystemId),
                address.ServiceId.toString().c_str(), static_cast<int>(address.ContextId));
    return text;
}

}  // namespace Hmi
