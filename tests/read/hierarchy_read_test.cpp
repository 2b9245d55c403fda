// The hierarchy read from end to end inside one process: GetHierarchies on an activated proxy,
// the call the runtime receives, the answers delivered on RPC threads, and what the client
// gets, including deactivation and failures on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "deactivation/proxy_deactivator.h"
#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/dyn_var.h"
#include "hmi/event.h"
#include "hmi/proxy_requests.h"
#include "hmi/result_codes.h"
#include "hmi/serializable.h"
#include "hmi/trace_control.h"
#include "hmi/velo_identifier_var.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/trace_capture.h"
#include "tests/dispatch/activated_proxy.h"
#include "tests/dispatch/waiting_objects.h"
#include "tests/hierarchy/hierarchy_test_data.h"
#include "tests/read/read_reply_recorder.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Drives a hierarchy read the way a running client sees it. A test calls GetHierarchies on the
// activated proxy, takes the RpcAddress from the call that the fake runtime recorded, and has a
// pool thread deliver answers to that address through the proxy's RPC callback. A client double
// then shows which codes, records and final flag came out. The order is fixed: an answer needs the
// address of a recorded call, so the read comes first, and results are compared only after the
// final callback or idle threads. The fixture lets the RPC threads finish before the proxy and
// runtime go.
constexpr std::uint32_t kReply = kHierarchyReadReplyMethod;

// The second argument is a count and not an end index: Records(2, 3) gives the records 2, 3 and 4,
// named "Hierarchy 2" to "Hierarchy 4". So Records(0, 2) followed by Records(2, 3) continues
// without gap or overlap.
std::vector<RecordValues> Records(std::uint32_t first, std::uint32_t count) {
    std::vector<RecordValues> records;
    for (std::uint32_t i = first; i < first + count; ++i) {
        records.push_back(SampleRecord(i, ("Hierarchy " + std::to_string(i)).c_str()));
    }
    return records;
}

// The key list at the front of a call's parameters.
DynVar KeysOf(const BlobVar& parameters) {
    // Must exist before the reader, which gets its address and fills it while the helper decodes.
    // A decoding failure is only recorded, because the fatal ASSERT macros cannot be used in a
    // function that returns a value; callers check the size before they call at(0).
    DynVar keys;
    BlobSerializationHelper helper(parameters);
    SimpleSerializable<Variable, s_NameCVariant> reader(&keys, false);
    EXPECT_EQ(helper.GetParameter(reader, true), HMI_S_OK);
    return keys;
}

// Checks, after everything a test built is gone, that no test object outlived it.
class LeakChecked : public ::testing::Test {
  protected:
    // Runs after the derived fixture's destructor and after its members are destroyed, so the
    // count is taken when proxy, runtime and the test's local replies are gone. Checking in
    // TearDown would be too early, since those members still live then.
    ~LeakChecked() override {
        EXPECT_EQ(m_objects.leaked(), 0) << "test objects outlived the test";
    }

  private:
    LiveObjectCheck m_objects;
};

// Members are destroyed in reverse order of declaration: first the threads, then the proxy, then
// the trace capture and the runtime. Keep the runtime first, so that the proxy still finds it
// while it is torn down.
class HierarchyRead : public LeakChecked {
  protected:
    HierarchyRead() { Tracing::SetModuleTrace("ITamHierarchy", 3, {}); }
    // A pool thread may still be returning from a callback into the proxy when the test body ends,
    // so the wait comes before the members go.
    ~HierarchyRead() override { threads.waitIdle(); }

    // Answers the recorded call `index` with these parts, in order, on one RPC thread.
    void answer(std::size_t index, const std::vector<std::vector<RecordValues>>& parts,
                std::int32_t result = 0) {
        // Index 0 needs one recorded call, index 6 needs seven. A failed ASSERT leaves only this
        // helper; the test goes on and then fails when it waits for the final callback that nobody
        // sends.
        ASSERT_TRUE(runtime.rpcCall().waitForCalls(index + 1));
        const RpcAddress address = runtime.rpcCall().calls().at(index).address;
        IRpcTargetCallback* callback = active.callback();
        // Taken on the calling thread, before the task is queued, so the callback object lives
        // until the task's own Release even when the proxy is deactivated in between.
        callback->AddRef();
        // The capture by value copies the parts, the address and the result. Callers pass
        // temporaries that are gone before the task runs, so a capture by reference would dangle.
        // One task sends all parts, which keeps them in order although the pool has four threads.
        threads.post([=] {
            for (std::size_t part = 0; part < parts.size(); ++part) {
                const BlobVar data = EncodeCollection(parts[part]);
                // The last argument is 1 while parts remain and 0 for the last: two parts are sent
                // with 1, then 0. With an empty list nothing is sent, so the read would get no
                // final answer.
                callback->OnRpcCallback(address, 1, kReply, &data, nullptr, result,
                                        part + 1 < parts.size() ? 1 : 0);
            }
            callback->Release();
        });
    }

    // The 5 comes back in the tests as the target system, as the first number of the key and as
    // the systemId of the callback.
    FakeRuntime runtime{5};
    TraceCapture capture;
    ActivatedProxy active;
    RpcThreads threads{4};
};

// A client that deactivates the proxy from inside its first callback.
class DeactivatingClient final : public CountedObject<ITamHierarchyReadReply> {
  public:
    // Holds the proxy by plain pointer without a reference, so the proxy must outlive the calls
    // into this client.
    explicit DeactivatingClient(TamHierarchyProxy* target) : m_target(target) {}
    unsigned int OnGetHierarchies(std::int32_t code, std::uint32_t,
                                  ITamHierarchyDataConstCollection*,
                                  std::uint32_t moreFollows) override {
        // Recorded before the size is tested, because Deactivate can call back into this method.
        // The nested call then finds a size of 2 and does not deactivate again.
        codes.push_back(code);
        if (codes.size() == 1) {
            m_target->Deactivate();
        }
        // Counted after Deactivate returns, from this call's own flag. A first part with
        // moreFollows 1 adds nothing here, while the cancellation nested inside it has already
        // added 1.
        finals += moreFollows == 0 ? 1 : 0;
        return 0;
    }
    // Filled without a lock, on whichever thread delivers; the tests read it only after waitIdle.
    std::vector<std::int32_t> codes;
    int finals = 0;

  private:
    TamHierarchyProxy* m_target;
};

}  // namespace

TEST_F(HierarchyRead, RecordsArriveInOrderAcrossParts) {
    auto reply = MakeCounted<ReadReplyRecorder>();
    ASSERT_EQ(active.activation, HMI_S_OK);
    EXPECT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_S_OK);

    // Read without waiting: the call has been recorded by the time GetHierarchies returns.
    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address.TargetSystemId, 5u);
    EXPECT_EQ(calls[0].operationType, 1u);
    EXPECT_EQ(calls[0].method, kHierarchyReadMethod);
    EXPECT_FALSE(calls[0].metaInfo.isTrue());
    const DynVar keys = KeysOf(calls[0].parameters);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.at(0), VeloIdentifierVar(5, 0, 0, 0, 0, 0));

    answer(0, {Records(0, 2), Records(2, 3)});
    ASSERT_TRUE(reply->waitForFinal());
    // The final callback is recorded while the RPC thread is still inside the request. Only when
    // the threads are idle has the request left the proxy and given back its reference to the
    // reply, which the last two checks rely on.
    ASSERT_TRUE(threads.waitIdle());
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0].code, 0);
    EXPECT_EQ(callbacks[0].systemId, 5u);
    EXPECT_EQ(callbacks[0].moreFollows, 1u);
    EXPECT_EQ(callbacks[0].records, Records(0, 2));
    EXPECT_EQ(callbacks[1].moreFollows, 0u);
    EXPECT_EQ(callbacks[1].records, Records(2, 3));
    EXPECT_EQ(active.proxy()->RequestCount(), 0u);
    EXPECT_EQ(reply->references(), 1);
}

TEST_F(HierarchyRead, WithoutRuntimeInformationTheKeyNamesSystemZero) {
    // The proxy was activated in the fixture with this interface present; it is missing only when
    // the read builds its key. The read is still sent, with 0 in place of the system id 5.
    runtime.removeInterface(RuntimeInterface::RuntimeInfo);
    auto reply = MakeCounted<ReadReplyRecorder>();
    EXPECT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_S_OK);
    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 1u);
    const DynVar keys = KeysOf(calls[0].parameters);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.at(0), VeloIdentifierVar(0, 0, 0, 0, 0, 0));
    answer(0, {Records(0, 1)});
    ASSERT_TRUE(reply->waitForFinal());
}

TEST_F(HierarchyRead, AFailedSendEndsTheReadAtOnce) {
    runtime.rpcCall().queueResult(HMI_E_SYSTEM_NOT_AVAILABLE);
    auto reply = MakeCounted<ReadReplyRecorder>();
    // The caller gets the read's general error and not the queued result. The return value alone
    // reports the failure: the client sees no callback, and the request has left the proxy and
    // released the reply.
    EXPECT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_E_HIERARCHY_READ);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 3, "Failed to execute read request. 2164285798"),
              1u);
    EXPECT_EQ(active.proxy()->RequestCount(), 0u);
    EXPECT_TRUE(reply->callbacks().empty());
    EXPECT_EQ(reply->references(), 1);
}

TEST_F(HierarchyRead, AFailedRegistrationDestroysTheRequest) {
    // The next request's context id is taken already.
    const std::uint32_t next = active.proxy()->NewContextId() + 1;
    UuidVar service;
    active.proxy()->GetProxyServiceId(service);
    auto* squatter = new RecordingRequest(next, service);
    ASSERT_TRUE(active.proxy()->AddRequest(squatter));
    // The initialization failure is traced at level 2, while the fixture had set 3 for the send
    // and decoding failures.
    Tracing::SetModuleTrace("ITamHierarchy", 2, {});
    auto reply = MakeCounted<ReadReplyRecorder>();
    EXPECT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_E_HIERARCHY_READ);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, "Failed to initialize read request. 2151714828"),
              1u);
    // Registration comes before sending, so a request that cannot be registered never reaches the
    // runtime.
    EXPECT_TRUE(runtime.rpcCall().calls().empty());
    EXPECT_EQ(reply->references(), 1);
    // The squatter has two references, the registry's and the one from new. Both must go, or the
    // leak check of the fixture fails.
    active.proxy()->RemoveRequest(squatter);
    squatter->Release();
}

TEST_F(HierarchyRead, AReadWithoutReplyInterfaceIsSentAndItsAnswersDropped) {
    EXPECT_EQ(active.proxy()->GetHierarchies(nullptr), HMI_S_OK);
    answer(0, {Records(0, 2)});
    // There is no client to wait for, so idle threads mark the end. The final answer must still
    // remove the request from the proxy.
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_EQ(active.proxy()->RequestCount(), 0u);
}

TEST_F(HierarchyRead, UndecodableDataIsDeliveredAsAFailureWithoutCollection) {
    auto reply = MakeCounted<ReadReplyRecorder>();
    ASSERT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_S_OK);
    ASSERT_TRUE(runtime.rpcCall().waitForCalls(1));
    const RpcAddress address = runtime.rpcCall().calls()[0].address;
    const unsigned char garbage[] = {0xde, 0xad, 0xbe, 0xef};
    const BlobVar data(garbage, sizeof garbage);
    // The answer carries result 0, so the call itself succeeded and the data is decoded. The
    // failure the client gets comes from that decoding, and the trace repeats the same code.
    threads.deliverAnswer(active.callback(), address, 1, kReply, &data, nullptr, 0, 0);
    ASSERT_TRUE(reply->waitForFinal());
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(static_cast<unsigned int>(callbacks[0].code), HMI_E_PARAMETER);
    EXPECT_FALSE(callbacks[0].hasCollection);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 3,
                              "Cannot deserialize parameter 1 in OnReadReply. " +
                                  std::to_string(HMI_E_PARAMETER)),
              1u);
}

TEST_F(HierarchyRead, AClientThatKeepsTheCollectionKeepsItsRecords) {
    auto reply = MakeCounted<ReadReplyRecorder>();
    // Set before the read starts, because the RPC thread reads this flag without a lock.
    reply->keepCollections = true;
    ASSERT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_S_OK);
    answer(0, {Records(0, 3)});
    ASSERT_TRUE(reply->waitForFinal());
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_EQ(active.proxy()->RequestCount(), 0u);
    // The request is gone; the collection the client kept still holds every record.
    const auto kept = reply->keptCollections();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadRecords(*kept[0]), Records(0, 3));
    reply->dropCollections();
}

TEST_F(HierarchyRead, DeactivationFromAnRpcThreadDuringABurstEndsEveryRead) {
    constexpr int kClients = 6;
    std::vector<CountedRef<ReadReplyRecorder>> replies;
    for (int i = 0; i < kClients; ++i) {
        replies.push_back(MakeCounted<ReadReplyRecorder>());
        ASSERT_EQ(active.proxy()->GetHierarchies(replies.back().get()), HMI_S_OK);
    }
    // Every read gets a long burst of parts; the first client stops the proxy from inside its
    // third callback, on the RPC thread, as a client reacting to an answer would.
    std::atomic<int> seen{0};
    TamHierarchyProxy* proxy = active.proxy();
    class Stopper final : public CountedObject<ITamHierarchyReadReply> {
      public:
        Stopper(TamHierarchyProxy* target, std::atomic<int>& counter)
            : m_target(target), m_counter(counter) {}
        unsigned int OnGetHierarchies(std::int32_t, std::uint32_t,
                                      ITamHierarchyDataConstCollection*,
                                      std::uint32_t moreFollows) override {
            // Only the stopper counts here, and the atomic increment yields 3 exactly once.
            // Cancellation callbacks that arrive during Deactivate see 4 or more and do not
            // deactivate again.
            if (++m_counter == 3) {
                m_target->Deactivate();
            }
            if (moreFollows == 0) {
                ++finals;
            }
            return 0;
        }
        std::atomic<int> finals{0};

      private:
        TamHierarchyProxy* m_target;
        std::atomic<int>& m_counter;
    };
    auto stopper = MakeCounted<Stopper>(proxy, seen);
    ASSERT_EQ(proxy->GetHierarchies(stopper.get()), HMI_S_OK);
    std::vector<std::vector<RecordValues>> burst(20, Records(0, 2));
    // The calls 0 to 5 belong to the recorders and call 6 to the stopper, in the order the reads
    // were sent. Seven bursts share four threads, so some reads are still waiting for their first
    // part when the stop comes.
    for (std::size_t call = 0; call < kClients + 1; ++call) {
        answer(call, burst);
    }
    for (auto& reply : replies) {
        ASSERT_TRUE(reply->waitForFinal());
    }
    ASSERT_TRUE(threads.waitIdle());
    // Idle RPC threads do not mean the deactivation is over, since it can continue on its own
    // worker thread. Both polling loops share this one deadline of ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stopper->finals.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(stopper->finals.load(), 1);
    // The worker still uses the proxy, so it has to end before the request count is compared and
    // the fixture is destroyed.
    while (ProxyDeactivator<IHmiProxy>::s_deactivator.WorkerThreadId() != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& reply : replies) {
        EXPECT_EQ(reply->finals(), 1);
        EXPECT_EQ(reply->afterFinal(), 0);
        const auto callbacks = reply->callbacks();
        const std::int32_t last = callbacks.back().code;
        // Both endings are valid: 0 when all twenty parts got through before the stop, cancelled
        // when the stop came first. In the second case the rest of the burst must be dropped,
        // which afterFinal checks.
        EXPECT_TRUE(last == 0 || static_cast<unsigned int>(last) == HMI_E_REQUEST_CANCELLED)
            << std::hex << last;
    }
    EXPECT_EQ(proxy->RequestCount(), 0u);
}

TEST_F(HierarchyRead, ARegisteredReadCanBeAbortedThroughItsOwnInterface) {
    auto reply = MakeCounted<ReadReplyRecorder>();
    ASSERT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_S_OK);
    // What a holder of the proxy can reach: the registered request and its IHmiRequest.
    const auto requests = RequestsOf(static_cast<IHmiProxy*>(active.proxy()))->SnapshotRequests();
    ASSERT_EQ(requests.size(), 1u);
    IHmiUnknown* requestInterface = nullptr;
    ASSERT_NE(requests[0]->OuterUnknown(), nullptr);
    ASSERT_EQ(requests[0]->OuterUnknown()->QueryInterface(IID_IHmiRequest, &requestInterface),
              HMI_S_OK);
    auto* handle = static_cast<IHmiRequest*>(requestInterface);
    EXPECT_EQ(handle->IsPending(), 1u);
    // Abort sends a second call and changes the state, but does not itself end the read: the
    // client's final callback comes with the service's answer to the first call's address.
    EXPECT_EQ(handle->Abort(), HMI_S_OK);
    EXPECT_EQ(handle->IsPending(), IHmiRequest_ABORTED);
    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, kHierarchyAbortMethod);
    // The service ends the aborted read with its final answer.
    const RpcAddress address = calls[0].address;
    threads.deliverAnswer(active.callback(), address, 1, kReply, nullptr, nullptr,
                          static_cast<std::int32_t>(IHmiRequest_ABORTED), 0);
    ASSERT_TRUE(reply->waitForFinal());
    EXPECT_EQ(static_cast<unsigned int>(reply->callbacks().back().code), IHmiRequest_ABORTED);
    handle->Release();
    for (ORTAProxyMultiRequestBase* request : requests) {
        request->Release();
    }
}

TEST_F(HierarchyRead, AClientMayDeactivateSynchronouslyFromInsideItsCallback) {
    // With the runtime not running the deactivation stays on the RPC thread, inside the
    // client's callback, and ends the very read that is delivering.
    runtime.setRunning(false);
    auto stopper = MakeCounted<DeactivatingClient>(active.proxy());
    ASSERT_EQ(active.proxy()->GetHierarchies(stopper.get()), HMI_S_OK);
    // The first part delivers code 0, and the Deactivate inside it delivers the cancellation.
    // Parts two and three then find the read ended and are dropped, which leaves two codes in
    // total.
    answer(0, {Records(0, 1), Records(1, 1), Records(2, 1)});
    ASSERT_TRUE(threads.waitIdle());
    ASSERT_EQ(stopper->codes.size(), 2u);
    EXPECT_EQ(stopper->codes[0], 0);
    EXPECT_EQ(static_cast<unsigned int>(stopper->codes[1]), HMI_E_REQUEST_CANCELLED);
    EXPECT_EQ(stopper->finals, 1);
    EXPECT_EQ(active.proxy()->RequestCount(), 0u);
}

TEST_F(HierarchyRead, AClientMayDeactivateSynchronouslyFromInsideACancellation) {
    // The disconnect of the own system cancels the read with the request's lock held, and the
    // client's deactivation from inside that callback cancels the whole request once more.
    runtime.setRunning(false);
    auto stopper = MakeCounted<DeactivatingClient>(active.proxy());
    ASSERT_EQ(active.proxy()->GetHierarchies(stopper.get()), HMI_S_OK);
    threads.post([] { ORTAEventHelper::RaiseEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, 5, DynVar()); });
    ASSERT_TRUE(threads.waitIdle());
    // The disconnect has already delivered the final callback when the client deactivates, so the
    // second cancellation must stay silent. A second code here would mean that the client was told
    // twice.
    ASSERT_EQ(stopper->codes.size(), 1u);
    EXPECT_EQ(static_cast<unsigned int>(stopper->codes[0]), HMI_E_SYSTEM_NOT_AVAILABLE);
    EXPECT_EQ(stopper->finals, 1);
    // No wait for a worker is needed: the deactivation ran to its end inside the callback, so the
    // state and the registered target are gone once the threads are idle.
    EXPECT_FALSE(active.proxy()->IsActivated());
    EXPECT_EQ(active.proxy()->RequestCount(), 0u);
    EXPECT_EQ(runtime.registerTarget().registeredTargets(), 0u);
}
