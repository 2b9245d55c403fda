/*
 * Turns system number 0 into the local system's own number, asking the runtime until it gets a
 * nonzero answer and caching that in one atomic, and hands out by reference two objects built on
 * first use, an empty blob and a trace engine.
 */
#include "requests/request_statics.h"

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/runtime.h"

namespace Hmi {

std::atomic<std::uint32_t> s_localSystem{0};

std::uint32_t ResolveSystemId(std::uint32_t systemId) {
    if (systemId != 0) {
        return systemId;
    }
    if (s_localSystem.load() == 0) {
        IHmiUnknown* object = nullptr;
        if (HmiSucceeded(CHmiRuntime::GetInterface(IID_IHmiRuntimeInfo, &object)) &&
            object != nullptr) {
            IHmiUnknown* queried = nullptr;
            const unsigned int result = object->QueryInterface(IID_IHmiRuntimeInfo, &queried);
            // This reference is given back before the query's result is looked at, so a failed
            // query does not leak it.
            object->Release();
            if (HmiSucceeded(result) && queried != nullptr) {
                // Several threads may fetch and store the same number; any of them may win.
                s_localSystem.store(static_cast<IHmiRuntimeInfo*>(queried)->GetOwnSystemId());
                queried->Release();
            }
        }
    }
    return s_localSystem.load();
}

const BlobVar& EmptyBlob() {
    static const BlobVar s_emptyBlob;
    return s_emptyBlob;
}

Tracing::TraceEngine& SilentTraceEngine() {
    static Tracing::TraceEngine s_silent;
    return s_silent;
}

}  // namespace Hmi
