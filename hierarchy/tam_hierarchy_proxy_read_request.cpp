#include "hierarchy/tam_hierarchy_proxy_read_request.h"

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy/tam_hierarchy_data_collection_serializer.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/error_text.h"
#include "hmi/result_codes.h"
#include "hmi/trace_performance.h"
#include "requests/orta_proxy_multi_request_impl.h"
#include "tracing/call_trace.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

template class ORTAProxyMultiRequest<ITamHierarchy, ITamHierarchyReadReply, kHierarchyReadMethod, 0,
                                     RefKeyType>;

namespace {

// Decodes the hierarchy collection of a service reply. On success the collection comes back with
// one reference for the caller; on failure the attempt's collection is gone and `collection` null.
unsigned int DecodeCollection(const BlobVar& data, TamHierarchyDataCollection*& collection) {
    auto* fresh = new TamHierarchyDataCollection();
    BlobSerializationHelper helper(data);
    WriteableTamHierarchyDataCollection serializer(fresh);  // the serializer's reference
    const unsigned int code = helper.GetParameter(serializer, true);
    if (HmiSucceeded(code)) {
        fresh->AddRef();
        collection = fresh;
    }
    return code;  // the serializer lets go of its reference: a failed attempt ends here
}

}  // namespace

TamHierarchyProxyReadRequest::TamHierarchyProxyReadRequest(IHmiProxy* proxy)
    : TamHierarchyReadRequestBase(proxy) {}

TamHierarchyProxyReadRequest::~TamHierarchyProxyReadRequest() = default;

void TamHierarchyProxyReadRequest::OnReply(std::uint32_t systemId, std::uint32_t method,
                                           const BlobVar* data, std::int32_t result,
                                           std::uint32_t moreFollows) {
    TracePerformance scope(*m_traceEngine, Flag(PTF_Performance), Flag(PTF_CallbackCheck),
                           "Hmi::TamHierarchyProxyReadRequest::OnReply", TK_PROXY_OPERATION,
                           nullptr);
    ITamHierarchyReadReply* reply = GetReply();
    if (reply == nullptr) {
        return;
    }
    reply->AddRef();  // keeps the client alive even if the request lets go of it meanwhile

    std::int32_t code = result;
    TamHierarchyDataCollection* collection = nullptr;
    if (method != kHierarchyReadMethod) {
        if (method != kHierarchyReadReplyMethod) {
            HMI_TRACE_LEVEL(Engine(), 2, "Unexpected reply method %1", method);
            if (moreFollows != 0) {
                reply->Release();
                return;
            }
            // The answer ends the read all the same: the client must still hear that it ended,
            // as an answer it cannot read.
            code = result < 0 ? result : static_cast<std::int32_t>(HMI_E_PARAMETER);
        } else if (result >= 0) {
            static const BlobVar noData;
            const unsigned int read =
                DecodeCollection(data != nullptr ? *data : noData, collection);
            code = static_cast<std::int32_t>(read);
            if (HmiFailed(read)) {
                HMI_TRACE_LEVEL(Engine(), 3, "Cannot deserialize parameter 1 in OnReadReply. %1",
                                read);
            }
        }
    }

    CallTrace trace(Engine(), Flag(PTF_CallbackFull), Flag(PTF_CallbackShort));
    if (trace.Enabled()) {
        trace.Title("Callback to ", "ITamHierarchyReadReply::OnGetHierarchies")
            .Argument("hmiErrorCode", ErrorText::getDescription(static_cast<unsigned int>(code),
                                                                trace.Verbosity() == TV_FULL))
            .Argument("systemId", systemId)
            .Argument("dataConstCollection",
                      static_cast<IHmiUnknown*>(
                          static_cast<ITamHierarchyDataConstCollection*>(collection)))
            .Argument("moreFollows", moreFollows);
        trace.Write();
    }
    {
        TracePerformance call(*m_traceEngine, Flag(PTF_Performance), Flag(PTF_CallbackCheck),
                              "ITamHierarchyReadReply::OnGetHierarchies", TK_CLIENT_CALL, nullptr);
        reply->OnGetHierarchies(code, systemId,
                                static_cast<ITamHierarchyDataConstCollection*>(collection),
                                moreFollows);
    }
    reply->Release();
    if (collection != nullptr) {
        collection->Release();
    }
}

}  // namespace Hmi
