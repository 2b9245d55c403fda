#include <utility>

#include "hierarchy/tam_hierarchy_proxy_read_request.h"
#include "hmi/blob.h"
#include "hmi/dyn_var.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/runtime.h"
#include "hmi/trace_performance.h"
#include "hmi/velo_identifier_var.h"
#include "proxy/tam_hierarchy_proxy.h"
#include "tracing/call_trace.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

unsigned int TamHierarchyProxy::GetHierarchies(ITamHierarchyReadReply* reply) {
    ProxyTraceSettings& settings = *GetTraceSettings();
    TracePerformance scope(settings.engine, settings.GetFlag(PTF_Performance),
                           settings.GetFlag(PTF_CallbackCheck),
                           "Hmi::TamHierarchyProxy::GetHierarchies", TK_PROXY_OPERATION, nullptr);
    CallTrace trace(settings.engine, settings.GetFlag(PTF_CallFull),
                    settings.GetFlag(PTF_CallShort));
    if (trace.Enabled()) {
        trace.Title("Call to ", "Hmi::TamHierarchyProxy::GetHierarchies").Argument("reply", reply);
        trace.Write();
    }

    // Without runtime information the request machinery resolves system 0 to the local system.
    std::uint32_t systemId = 0;
    IHmiUnknown* runtimeInfo = nullptr;
    if (HmiSucceeded(CHmiRuntime::GetInterface(IID_IHmiRuntimeInfo, &runtimeInfo)) &&
        runtimeInfo != nullptr) {
        systemId = static_cast<IHmiRuntimeInfo*>(runtimeInfo)->GetOwnSystemId();
        runtimeInfo->Release();
    }
    DynVar keys;
    keys.append(VeloIdentifierVar(systemId, 0, 0, 0, 0, 0));

    auto* request = new TamHierarchyProxyReadRequest(this);
    // Our own reference comes before the registration: once registered, the request can be
    // ended as a whole (a deactivation, a disconnect of its system) on another thread, or by a
    // trace sink on this one, before Execute; ours keeps it alive until Execute has returned.
    ORTAProxyMultiRequestBase& counted = *request;
    counted.AddRef();
    unsigned int result = request->InitializeRequest(std::move(keys), true, reply);
    if (HmiFailed(result)) {
        HMI_TRACE_LEVEL(settings.engine, 2, "Failed to initialize read request. %1", result);
        counted.Release();  // not registered: ours was the only reference, so this destroys it
        return HMI_E_HIERARCHY_READ;
    }
    // A deactivated proxy delivers no answer any more: end the read before it is sent rather
    // than leave its client waiting. A deactivation that starts after this test finds the read
    // registered and ends it itself.
    if (IsProcessingDisabled()) {
        request->CancelAllSubRequests();
    }
    // Ended before it was sent, the request has no system left and Execute reports the failure.
    result = request->Execute(BlobVar());
    counted.Release();
    if (HmiFailed(result)) {
        HMI_TRACE_LEVEL(settings.engine, 3, "Failed to execute read request. %1", result);
        return HMI_E_HIERARCHY_READ;
    }
    return result;
}

}  // namespace Hmi
