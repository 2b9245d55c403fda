/*
 * Records what a request delivers and passes it on to the client. OnReply stores each callback
 * with the request's state at that moment, runs the test's hook, then calls the reply interface,
 * where RecordingReply keeps its own list. The destructor hands the stored list to the journal, so
 * deliveries can be checked after the request is gone. The two lists have separate mutexes because
 * callbacks may come from several threads.
 */
#include "tests/requests/test_request.h"

#include <algorithm>
#include <utility>

#include "hmi/velo_identifier_var.h"
#include "requests/orta_proxy_multi_request_impl.h"

namespace Hmi {

// The arguments must match those of TestRequestBase, or the members that class uses would not be
// instantiated here.
template class ORTAProxyMultiRequest<ITamHierarchy, Testing::ITestReply, kHierarchyReadMethod, 0,
                                     RefKeyType>;

namespace Testing {

std::atomic<long> TestRequest::s_alive{0};

void RecordingReply::OnTestReply(std::uint32_t systemId, std::uint32_t method, std::int32_t result,
                                 std::uint32_t moreFollows) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back({systemId, method, result, moreFollows});
}

std::vector<TestReplyCall> RecordingReply::calls() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

TestRequest::TestRequest(IHmiProxy* proxy, RequestJournal* journal)
    : TestRequestBase(proxy), m_journal(journal) {
    s_alive.fetch_add(1);
}

TestRequest::~TestRequest() {
    if (m_journal != nullptr) {
        m_journal->RequestDestroyed(GetContextId(), std::move(m_replies));
    }
    // Counted down last, so a test that sees zero knows the journals already have their lists.
    s_alive.fetch_sub(1);
}

void TestRequest::OnReply(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                          std::int32_t result, std::uint32_t moreFollows) {
    DeliveredReply delivered;
    delivered.systemId = systemId;
    delivered.method = method;
    delivered.result = result;
    delivered.moreFollows = moreFollows;
    delivered.hasData = data != nullptr;
    if (data != nullptr) {
        delivered.data = *data;
    }
    delivered.remaining = GetRemainingSubRequests();
    delivered.lockHeld = (m_abortLock.Value() & AbortLockWord::kLockBit) != 0;
    {
        std::lock_guard<std::mutex> guard(m_repliesMutex);
        m_replies.push_back(delivered);
    }
    // The mutex is free again here, so the hook may call replies() and already finds this
    // delivery.
    if (duringReply) {
        duringReply(delivered);
    }
    if (ITestReply* reply = GetReply()) {
        // The extra reference keeps the reply object alive until its callback returns.
        reply->AddRef();
        reply->OnTestReply(systemId, method, result, moreFollows);
        reply->Release();
    }
}

bool TestRequest::IsRequestComplete(std::uint32_t systemId, std::uint32_t method,
                                    const BlobVar* data, std::int32_t result) {
    if (isComplete) {
        return isComplete(systemId);
    }
    return TestRequestBase::IsRequestComplete(systemId, method, data, result);
}

void TestRequest::PrepareSubRequest(const DynVar& keys, RpcAddress& address, std::uint32_t method,
                                    BlobVar& parameters, BlobVar& metaInfo) {
    if (prepare) {
        prepare(keys, address, method, parameters, metaInfo);
    }
}

std::vector<DeliveredReply> TestRequest::replies() const {
    std::lock_guard<std::mutex> guard(m_repliesMutex);
    return m_replies;
}

DynVar Keys(std::initializer_list<std::uint32_t> systems) {
    DynVar keys;
    std::uint32_t serial = 0;
    for (std::uint32_t system : systems) {
        // The serial keeps keys for a repeated system distinct: {2, 2} gives (2, 1) and (2, 2).
        keys.append(VeloIdentifierVar(system, ++serial, 0, 0, 0, 0));
    }
    return keys;
}

std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> values) {
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace Testing
}  // namespace Hmi
