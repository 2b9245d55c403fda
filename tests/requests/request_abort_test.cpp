// Aborting a long-running request: the abort calls, the abort bit, and which replies still reach
// the client afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "requests/request_statics.h"
#include "tests/requests/request_fixture.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

constexpr std::uint32_t kAbortMethod = kHierarchyAbortMethod;
// Queued as the result of a single abort call; the tests never compare against it.
constexpr unsigned int kCallFailed = 0x81006166u;

// The fake runtime records reads and aborts in one list. Filtering by method keeps the sending
// order, so the result can be compared with systems() index by index.
std::vector<RecordedRpcCall> AbortCalls(FakeRpcCall& rpc) {
    std::vector<RecordedRpcCall> aborts;
    for (const RecordedRpcCall& call : rpc.calls()) {
        if (call.method == kAbortMethod) {
            aborts.push_back(call);
        }
    }
    return aborts;
}

using RequestAbort = RequestTest;

// Abort sends one call per outstanding system, in the order of systems(), under the request's own
// context id and without parameters or meta info. It sets the abort bit, 16 in the lock word, and
// a second Abort sees that bit, returns IHmiRequest_ABORTED and sends nothing, so the count stays
// at two.
TEST_F(RequestAbort, AbortSendsToEveryOutstandingSystemOnce) {
    TestRequest* request = NewRequest({2, 3});
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    capture.clear();

    EXPECT_EQ(request->request()->Abort(), HMI_S_OK);
    EXPECT_EQ(request->lockWord(), 16u);
    EXPECT_TRUE(request->IsAbortRequested());
    const auto aborts = AbortCalls(runtime.rpcCall());
    ASSERT_EQ(aborts.size(), 2u);
    for (std::size_t i = 0; i < aborts.size(); ++i) {
        EXPECT_EQ(aborts[i].address.TargetSystemId, request->systems()[i]);
        EXPECT_EQ(aborts[i].address.ContextId, request->GetContextId());
        EXPECT_EQ(aborts[i].operationType, RPC_OP_READ);
        EXPECT_FALSE(aborts[i].parameters.isTrue());
        EXPECT_FALSE(aborts[i].metaInfo.isTrue());
    }
    EXPECT_EQ(capture.countAt("ITamHierarchy", 5,
                              "Proxy P: Sent 2 aborts for subrequests of long-running request"),
              1u);
    EXPECT_TRUE(EmptyBlob().blob().empty());

    EXPECT_EQ(request->request()->Abort(), IHmiRequest_ABORTED);
    EXPECT_EQ(AbortCalls(runtime.rpcCall()).size(), 2u);
    EXPECT_EQ(request->lockWord(), 16u);
    // Abort ends no sub-request by itself.
    EXPECT_TRUE(Registered(request));
    EXPECT_EQ(request->GetRemainingSubRequests(), 2u);
    request->CancelAllSubRequests();
}

// The last reply ends the only sub-request and unregisters the request, so the test needs its own
// reference to call Abort at all. The call must then fail without setting the abort bit, or
// IsPending would report an abort instead of 0.
TEST_F(RequestAbort, ThereIsNothingToAbortOnceTheLastReplyHasArrived) {
    TestRequest* request = NewRequest({2});
    auto held = CountedRef<IHmiRequest>::share(request->request());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    Answer(CallTo(2), 0);
    ASSERT_FALSE(Registered(request));
    capture.clear();

    EXPECT_EQ(held->Abort(), HMI_E_WRONG_STATE);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 5,
                              "Proxy P: Request processing finished, no subrequests to be aborted"),
              1u);
    EXPECT_EQ(request->lockWord(), 0u);  // not marked as aborted
    EXPECT_TRUE(AbortCalls(runtime.rpcCall()).empty());
    EXPECT_EQ(held->IsPending(), 0u);
}

TEST_F(RequestAbort, AFailedAbortCallDoesNotStopTheOthers) {
    TestRequest* request = NewRequest({2, 3, 4});
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const std::vector<std::uint32_t> systems = request->systems();
    // The reads have already been sent, so these three results go to the abort calls in the order
    // of systems(): the middle one fails.
    runtime.rpcCall().queueResult(HMI_S_OK);
    runtime.rpcCall().queueResult(kCallFailed);
    runtime.rpcCall().queueResult(HMI_S_OK);
    capture.clear();

    EXPECT_EQ(request->request()->Abort(), HMI_S_OK);
    const auto aborts = AbortCalls(runtime.rpcCall());
    ASSERT_EQ(aborts.size(), 3u);
    // The message is counted by its format here and by its finished text below, which must name
    // the second system.
    EXPECT_EQ(
        capture.countFormat("Proxy %1: Failed to send abort for long-running request to system %2"),
        1u);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "Proxy P: Failed to send abort for long-running request to system " +
                                  std::to_string(systems[1])),
              1u);
    // Only successful sends count, so three calls with one failure give 2. Abort as a whole still
    // returns HMI_S_OK.
    EXPECT_EQ(capture.count("Proxy P: Sent 2 aborts for subrequests of long-running request"), 1u);
    // A system whose abort could not be sent stays outstanding like the others.
    EXPECT_EQ(request->systems(), systems);
    request->CancelAllSubRequests();
}

TEST_F(RequestAbort, IsPendingTellsWhetherSubRequestsAreOutstanding) {
    TestRequest* request = NewRequest({2});
    // Keeps the request from finishing on its last reply, so it can still be asked once nothing is
    // outstanding. It then has to be cancelled by hand.
    request->isComplete = [](std::uint32_t) { return false; };
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    EXPECT_EQ(request->request()->IsPending(), 1u);
    Answer(CallTo(2), 0);
    EXPECT_EQ(request->request()->IsPending(), 0u);
    EXPECT_EQ(request->lockWord(), 0u);
    request->CancelAllSubRequests();

    TestRequest* aborted = NewRequest({2});
    ASSERT_EQ(aborted->Execute(BlobVar()), HMI_S_OK);
    ASSERT_EQ(aborted->request()->Abort(), HMI_S_OK);
    // Once the abort bit is set, it decides the answer: the result is IHmiRequest_ABORTED rather
    // than 1, although the sub-request is still outstanding.
    EXPECT_EQ(aborted->request()->IsPending(), IHmiRequest_ABORTED);
    EXPECT_EQ(aborted->lockWord(), 16u);
    aborted->CancelAllSubRequests();
}

// Of the four replies and one cancellation, three reach the client: the reply before the abort,
// the cancellation with its code -3, and the reply that ends the last outstanding system. The two
// replies of the first system after the abort are swallowed, but the second still ends that
// system, which brings the remaining count from 3 to 2.
TEST_F(RequestAbort, AfterAnAbortOnlyTheCompletingReplyAndCancellationsAreDelivered) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3, 4}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const std::vector<std::uint32_t> systems = request->systems();
    Answer(CallTo(systems[0]), 1);  // before the abort: delivered
    ASSERT_EQ(request->request()->Abort(), HMI_S_OK);

    Answer(CallTo(systems[0]), 1);  // announces more
    Answer(CallTo(systems[0]), 0);  // ends its system, others still outstanding
    EXPECT_EQ(request->GetRemainingSubRequests(), 2u);
    EXPECT_EQ(request->CancelSubRequest(systems[1], -3), HMI_S_OK);
    EXPECT_EQ(reply->calls().size(), 2u);
    Answer(CallTo(systems[2]), 0);

    const auto calls = reply->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].moreFollows, 1u);
    EXPECT_EQ(calls[1].systemId, systems[1]);
    EXPECT_EQ(calls[1].result, -3);
    EXPECT_EQ(calls[2].systemId, systems[2]);
    EXPECT_EQ(calls[2].moreFollows, 0u);
    // The test holds no reference of its own, so the completing reply destroys the request; its
    // pointer must not be used from here on.
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestAbort, AbortWaitsUntilExecuteHasSentEverySystem) {
    TestRequest* request = NewRequest({2, 3});
    auto held = CountedRef<IHmiRequest>::share(request->request());
    std::atomic<bool> inCall{false};
    std::atomic<bool> letGo{false};
    // Holds Execute inside its first read call, with the second system not yet sent. The exchange
    // lets only that one call wait; later reads and the aborts pass straight through.
    runtime.rpcCall().setResultFunction([&](const RecordedRpcCall& call) {
        if (call.method == kHierarchyReadMethod && !inCall.exchange(true)) {
            while (!letGo.load()) {
                std::this_thread::yield();
            }
        }
        return HMI_S_OK;
    });
    std::thread client([&] { EXPECT_EQ(request->Execute(BlobVar()), HMI_S_OK); });
    while (!inCall.load()) {
        std::this_thread::yield();
    }
    // Abort is expected to return HMI_S_OK, so this start value means that it has not returned
    // yet.
    std::atomic<unsigned int> aborted{0xFFFFFFFFu};
    std::thread holder([&] { aborted.store(held->Abort()); });
    // Gives Abort time to get through if it did not wait. The two checks after it must come before
    // letGo, while Execute is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(aborted.load(), 0xFFFFFFFFu);
    EXPECT_EQ(AbortCalls(runtime.rpcCall()).size(), 0u);
    letGo.store(true);
    client.join();
    holder.join();
    EXPECT_EQ(aborted.load(), HMI_S_OK);
    // Both reads come before both aborts. An abort sent in between would have missed the second
    // system, which would then run on without one.
    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, kHierarchyReadMethod);
    EXPECT_EQ(calls[1].method, kHierarchyReadMethod);
    EXPECT_EQ(calls[2].method, kAbortMethod);
    EXPECT_EQ(calls[3].method, kAbortMethod);
    request->CancelAllSubRequests();
}

}  // namespace
