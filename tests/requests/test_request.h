// A concrete request for the tests of the request machinery: the template instantiated for the
// hierarchy service with a reply interface of the tests' own, whose OnReply records every call
// and passes it on to the client's reply interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hierarchy/tam_hierarchy.h"
#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/blob.h"
#include "hmi/dyn_var.h"
#include "hmi/ref_key_type.h"
#include "requests/orta_proxy_multi_request.h"
#include "support/counted_object.h"

namespace Hmi {
namespace Testing {

// The client's side of a test request: one callback per delivered reply.
class ITestReply : public IHmiUnknown {
  public:
    virtual void OnTestReply(std::uint32_t systemId, std::uint32_t method, std::int32_t result,
                             std::uint32_t moreFollows) = 0;  // 4
};

struct TestReplyCall {
    std::uint32_t systemId = 0;
    std::uint32_t method = 0;
    std::int32_t result = 0;
    std::uint32_t moreFollows = 0;
};

// ITestReply that records its calls.
class RecordingReply final : public CountedObject<ITestReply> {
  public:
    void OnTestReply(std::uint32_t systemId, std::uint32_t method, std::int32_t result,
                     std::uint32_t moreFollows) override;
    std::vector<TestReplyCall> calls() const;

  private:
    ~RecordingReply() override = default;

    mutable std::mutex m_mutex;
    std::vector<TestReplyCall> m_calls;
};

// What OnReply received, and what the request looked like at that moment.
struct DeliveredReply {
    std::uint32_t systemId = 0;
    std::uint32_t method = 0;
    std::int32_t result = 0;
    std::uint32_t moreFollows = 0;
    bool hasData = false;
    BlobVar data;
    std::uint32_t remaining = 0;  // GetRemainingSubRequests during the call
    bool lockHeld = false;        // bit 0 of the lock word during the call
};

// Receives a request's deliveries when the request is destroyed.
class RequestJournal {
  public:
    virtual ~RequestJournal() = default;
    virtual void RequestDestroyed(std::uint32_t contextId, std::vector<DeliveredReply> replies) = 0;
};

using TestRequestBase =
    ORTAProxyMultiRequest<ITamHierarchy, ITestReply, kHierarchyReadMethod, 0, RefKeyType>;

class TestRequest final : public TestRequestBase {
  public:
    explicit TestRequest(IHmiProxy* proxy, RequestJournal* journal = nullptr);
    ~TestRequest() override;

    void OnReply(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                 std::int32_t result, std::uint32_t moreFollows) override;
    bool IsRequestComplete(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                           std::int32_t result) override;
    std::uint32_t GetOperationType() override { return operationType; }
    void PrepareSubRequest(const DynVar& keys, RpcAddress& address, std::uint32_t method,
                           BlobVar& parameters, BlobVar& metaInfo) override;

    // Views, for the tests' calls.
    ORTAProxyMultiRequestBase* base() { return this; }
    IHmiRequest* request() { return this; }
    ICallContext* callContext() { return this; }

    // Looking inside; only while no other thread works on the request.
    std::vector<std::uint32_t> systems() const { return {m_systems.begin(), m_systems.end()}; }
    std::vector<DynVar> systemKeys() const { return {m_systemKeys.begin(), m_systemKeys.end()}; }
    std::uint32_t sendKeys() const { return m_sendKeys; }
    std::uint32_t lockWord() const { return m_abortLock.Value(); }
    bool hasMetaInfoMap() const { return MetaInfoMap() != nullptr; }
    ORTAMetaInfoMap* metaInfoMap() const { return MetaInfoMap(); }
    Tracing::TraceEngine* traceEngine() const { return m_traceEngine; }
    ProxyTraceSettings* traceSettings() const { return m_traceSettings; }
    void setRqt(const TimeVar& rqt) { m_rqt = rqt; }
    std::vector<DeliveredReply> replies() const;

    // Test hooks; set before the request is shared with other threads.
    std::uint32_t operationType = RPC_OP_READ;
    std::function<bool(std::uint32_t systemId)> isComplete;  // default: true
    std::function<void(const DynVar&, RpcAddress&, std::uint32_t, BlobVar&, BlobVar&)> prepare;
    std::function<void(const DeliveredReply&)> duringReply;

    // Test requests alive in the process.
    static std::atomic<long> s_alive;

  private:
    RequestJournal* m_journal;
    mutable std::mutex m_repliesMutex;
    std::vector<DeliveredReply> m_replies;
};

// A key list with one identifier per system number given, in that order.
DynVar Keys(std::initializer_list<std::uint32_t> systems);

// The systems the request was split into, for comparison without caring about their order.
std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> values);

// The count of a counted object with an AddRef/Release pair (trace settings have no accessor).
template <typename Counted>
int CurrentCount(Counted* object) {
    const int count = static_cast<int>(object->AddRef());
    object->Release();
    return count - 1;
}

}  // namespace Testing
}  // namespace Hmi
