// Collecting the systems' replies: the moreFollows flag the client sees, the end of each
// sub-request and of the request, replies that are dropped, the call context the replies bring,
// cancellations, and the service id the routing compares answers with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hmi/blob_serialization_helper.h"
#include "hmi/event.h"
#include "requests/service_id_registry.h"
#include "tests/requests/request_fixture.h"
#include "tracing/trace_gate.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Text of the message the proxy logs when a reply names a system with no open sub-request: one
// that has already finished or been cancelled. Tests count it to prove that a late reply was
// dropped rather than delivered.
const char* const kNotRecognized =
    "Proxy P: Invalid reply. System ID is not recognized. Subrequest not found!";

// Builds a reply header in the layout the proxy reads back: first the number of pairs, then each
// key followed by its value. Header({{"k", "old"}, {"a", "1"}}) therefore writes 2, k, old, a, 1.
// The entries keep the order given, and a failed serialization is reported without stopping the
// test.
BlobVar Header(const std::vector<std::pair<const char*, const char*>>& entries) {
    BlobSerializationHelper writer;
    writer.AddParameter(static_cast<unsigned int>(entries.size()));
    for (const auto& entry : entries) {
        writer.AddParameter(TextVar(entry.first));
        writer.AddParameter(TextVar(entry.second));
    }
    BlobVar blob;
    EXPECT_EQ(writer.GetCBlob(blob), HMI_S_OK);
    return blob;
}

// Reduces the client's calls to their flags, in the order of arrival, so that a whole sequence can
// be compared at once: {1, 1, 0} means two parts and then the end.
std::vector<std::uint32_t> MoreFollows(const std::vector<TestReplyCall>& calls) {
    std::vector<std::uint32_t> flags;
    for (const TestReplyCall& call : calls) {
        flags.push_back(call.moreFollows);
    }
    return flags;
}

// Runs `work` on a thread of its own and tells whether it has returned.
class Background {
  public:
    // The thread starts while the object is still being built and writes m_done when the work
    // returns. m_done must therefore stay declared before m_thread, or the thread could store into
    // a flag that is initialized afterwards.
    explicit Background(std::function<void()> work)
        : m_thread([this, work = std::move(work)] {
              work();
              m_done.store(true);
          }) {}
    // Joins if the test has not done so, because destroying a joinable std::thread terminates the
    // program. It blocks until the work returns, so whatever the work waits for must be released
    // first.
    ~Background() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    bool done() const { return m_done.load(); }
    void join() { m_thread.join(); }

  private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Holds the thread that passes it until the test opens it; the test can wait for it to arrive.
class Gate {
  public:
    // Reports its arrival before it starts to wait, so AwaitReached returns while the caller is
    // still held. Both flags stay set once set, so after Open later callers go straight through.
    void Pass() {
        m_reached.store(true);
        while (!m_open.load()) {
            std::this_thread::yield();
        }
    }
    void AwaitReached() const {
        while (!m_reached.load()) {
            std::this_thread::yield();
        }
    }
    void Open() { m_open.store(true); }

  private:
    std::atomic<bool> m_reached{false};
    std::atomic<bool> m_open{false};
};

using RequestReplies = RequestTest;

TEST_F(RequestReplies, TwoSystemsAnsweringOnceEachCompleteTheRequest) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    // Read now because the last answer destroys the request, and the id is still needed afterwards
    // to ask the proxy about it.
    const std::uint32_t contextId = request->GetContextId();
    const std::vector<std::uint32_t> systems = request->systems();

    // The system says that nothing more follows from it, but the client is told 1 because the
    // other system is still open. Only the second answer, with no sub-request left, reaches the
    // client as 0.
    Answer(CallTo(systems[0]), 0);
    EXPECT_EQ(MoreFollows(reply->calls()), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(Registered(request));
    EXPECT_EQ(request->GetRemainingSubRequests(), 1u);
    const std::vector<DeliveredReply> first = request->replies();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].systemId, systems[0]);
    EXPECT_EQ(first[0].method, kReplyMethod);
    EXPECT_EQ(first[0].data, BlobVar("reply", 5));
    // An ordinary reply is delivered without the request's lock, unlike the cancellation of a
    // single system, which delivers while holding it.
    EXPECT_FALSE(first[0].lockHeld);

    Answer(CallTo(systems[1]), 0);
    const auto calls = reply->calls();
    EXPECT_EQ(MoreFollows(calls), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(calls[1].systemId, systems[1]);
    EXPECT_FALSE(active.proxy()->ContainsRequest(contextId));
    EXPECT_EQ(capture.count("Proxy P: Removing request " + std::to_string(contextId)), 1u);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
    // The one reference left is the test's own, so the finished request has given back the one it
    // took on the client's callback.
    EXPECT_EQ(reply->references(), 1);
}

// A request keeps the entry of its one system inside itself and moves to the heap with a second
// one: either way every system is sent with its own keys, answered in any order, and the request
// ends with the last answer.
TEST_F(RequestReplies, RequestsOfOneOrManySystemsEndWithTheirLastAnswerInAnyOrder) {
    const std::vector<std::vector<std::uint32_t>> cases = {{2}, {2, 3}, {2, 3, 4, 5, 6}};
    for (const std::vector<std::uint32_t>& systems : cases) {
        auto reply = MakeCounted<RecordingReply>();
        DynVar keys;
        for (std::uint32_t system : systems) {
            keys.append(VeloIdentifierVar(system, 1, 0, 0, 0, 0));
        }
        auto* request = new TestRequest(active.proxy());
        ASSERT_EQ(request->InitializeRequest(keys, true, reply.get()), HMI_S_OK);
        ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
        const std::uint32_t contextId = request->GetContextId();
        std::vector<std::uint32_t> listed = request->systems();
        // The request may list its systems in another order than the keys were given, so the list
        // is sorted before comparing; each case is written in ascending order for that reason. The
        // answers below follow the request's own order.
        EXPECT_EQ(Sorted(listed), systems);
        const std::vector<DynVar> systemKeys = request->systemKeys();
        ASSERT_EQ(systemKeys.size(), systems.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            ASSERT_EQ(systemKeys[i].size(), 1u);
            EXPECT_EQ(static_cast<const VeloIdentifierVar&>(systemKeys[i].at(0)).systemId(),
                      listed[i]);
        }

        // The last listed system first, then the first, then the rest in order.
        std::vector<std::uint32_t> order(listed.rbegin(), listed.rbegin() + 1);
        // With five systems listed as 2, 3, 4, 5, 6 the answers come as 6, 2, 3, 4, 5. With a
        // single system the inserted range is empty and the order is just that system.
        order.insert(order.end(), listed.begin(), listed.end() - 1);
        // Every answer but the last must show the client 1, so five systems give {1, 1, 1, 1, 0}
        // and a single system gives {0}.
        std::vector<std::uint32_t> expected(systems.size(), 1u);
        expected.back() = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_TRUE(Registered(request)) << systems.size() << " " << i;
            // Checked before each answer: with five systems it reads 5, 4, 3, 2, 1, so each final
            // answer closes exactly one sub-request.
            EXPECT_EQ(request->GetRemainingSubRequests(), order.size() - i) << systems.size();
            // This request's call to that system (the earlier cases called the same systems).
            RecordedRpcCall call;
            for (const RecordedRpcCall& made : runtime.rpcCall().calls()) {
                if (made.address.TargetSystemId == order[i] &&
                    made.address.ContextId == contextId) {
                    call = made;
                }
            }
            // Guards against the search finding nothing, in which case the default call would be
            // answered instead of this request's.
            ASSERT_EQ(call.address.ContextId, contextId) << order[i];
            Answer(call, 0);
        }
        const auto calls = reply->calls();
        EXPECT_EQ(MoreFollows(calls), expected) << systems.size();
        ASSERT_EQ(calls.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(calls[i].systemId, order[i]) << systems.size();
        }
        EXPECT_FALSE(active.proxy()->ContainsRequest(contextId)) << systems.size();
        EXPECT_EQ(TestRequest::s_alive.load(), 0) << systems.size();
    }
}

TEST_F(RequestReplies, OneSystemAnsweringInThreePartsEndsWithTheThird) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const RecordedRpcCall call = CallTo(2);
    Answer(call, 1);
    // A failing result does not end the sub-request; only a reply with moreFollows 0 does. The
    // system therefore still counts as remaining after this one.
    Answer(call, 1, -5);  // the result reaches the client unchanged
    EXPECT_TRUE(Registered(request));
    EXPECT_EQ(request->GetRemainingSubRequests(), 1u);
    Answer(call, 0);
    const auto calls = reply->calls();
    EXPECT_EQ(MoreFollows(calls), (std::vector<std::uint32_t>{1, 1, 0}));
    EXPECT_EQ(calls[1].result, -5);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestReplies, RepliesOfTheWrongKindOrFromAFinishedSystemAreDropped) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const std::vector<std::uint32_t> systems = request->systems();
    capture.clear();

    // The request reads, so an answer marked as a write is refused before it touches the
    // sub-request: both systems still remain, and the right answer below is accepted as if nothing
    // had come before it.
    Answer(CallTo(systems[0]), 0, 0, nullptr, RPC_OP_WRITE);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "Proxy P: Invalid reply. Operation type doesn't match!"),
              1u);
    EXPECT_EQ(request->GetRemainingSubRequests(), 2u);

    Answer(CallTo(systems[0]), 0);
    // Both of these are dropped, whether they announce more or not, because the sub-request went
    // with the accepted answer. That makes two log messages but still one client call.
    Answer(CallTo(systems[0]), 0);  // that system has finished
    Answer(CallTo(systems[0]), 1);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, kNotRecognized), 2u);
    EXPECT_EQ(reply->calls().size(), 1u);
    EXPECT_EQ(request->GetRemainingSubRequests(), 1u);
    EXPECT_EQ(request->systems(), (std::vector<std::uint32_t>{systems[1]}));
    EXPECT_TRUE(Registered(request));
    // System 3 or 2, whichever is listed second, never answers here, so the request has to be
    // cancelled for it to leave the registry.
    request->CancelAllSubRequests();
}

TEST_F(RequestReplies, HeadersOfTheRepliesAreMergedAndTheLaterValueWins) {
    TestRequest* request = NewRequest({2});
    // Without this reference the final answer would destroy the request, and its call context and
    // recorded replies could not be read below.
    auto held = CountedRef<IHmiRequest>::share(request->request());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const RecordedRpcCall call = CallTo(2);
    EXPECT_FALSE(request->hasMetaInfoMap());

    const BlobVar first = Header({{"k", "old"}, {"a", "1"}});
    const BlobVar second = Header({{"k", "new"}});
    const BlobVar empty;
    // The first header sets k=old and a=1, the empty one changes nothing, and the last one
    // replaces only k. The result is a=1;k=new; which shows that headers are merged key by key and
    // that a later header does not discard the earlier ones.
    Answer(call, 1, 0, &first);
    Answer(call, 1, 0, &empty);  // brings nothing and removes nothing
    Answer(call, 0, 0, &second);

    TextVar value;
    EXPECT_EQ(request->callContext()->GetValue(TextVar("k"), value), HMI_S_OK);
    EXPECT_EQ(std::string(value.c_str()), "new");
    TextVar all;
    EXPECT_EQ(request->callContext()->GetAllValues(all), HMI_S_OK);
    EXPECT_EQ(std::string(all.c_str()), "a=1;k=new;");
    EXPECT_EQ(request->replies().size(), 3u);
}

TEST_F(RequestReplies, AnUnreadableHeaderIsReportedAndTheReplyStillDelivered) {
    TestRequest* request = NewRequest({2});
    auto held = CountedRef<IHmiRequest>::share(request->request());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    // Announces three entries and holds one; then something that is no header at all.
    BlobVar shortHeader = Header({{"x", "1"}});
    {
        BlobSerializationHelper writer;
        // The count promises three pairs but only one follows, so reading fails after x=1 has been
        // read. The check at the end expects that pair to be kept: a header that breaks off still
        // contributes what was read before the break.
        writer.AddParameter(3u);
        writer.AddParameter(TextVar("x"));
        writer.AddParameter(TextVar("1"));
        ASSERT_EQ(writer.GetCBlob(shortHeader), HMI_S_OK);
    }
    const BlobVar garbage("\x01\x02\x03", 3);
    capture.clear();
    Answer(CallTo(2), 1, 0, &shortHeader);
    Answer(CallTo(2), 0, 0, &garbage);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, "Proxy P: Failed to deserialize header"), 2u);
    EXPECT_EQ(request->replies().size(), 2u);
    TextVar value;
    EXPECT_EQ(request->callContext()->GetValue(TextVar("x"), value), HMI_S_OK);
    EXPECT_EQ(std::string(value.c_str()), "1");
    // The second reply carried the unreadable header and also moreFollows 0. It must still end the
    // request, or a bad header would leave it registered for good.
    EXPECT_FALSE(Registered(request));
}

TEST_F(RequestReplies, ARequestThatIsNotCompleteYetStaysRegistered) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2}, false, reply.get());
    bool complete = false;
    // Lets the test veto completion. It answers false throughout, so the request has to stay even
    // after its only system has finished.
    request->isComplete = [&](std::uint32_t) { return complete; };
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    Answer(CallTo(2), 0);
    // The client sees 1 although the system sent 0 and no sub-request remains: the flag follows
    // the completion of the request, not the number of open systems.
    EXPECT_EQ(MoreFollows(reply->calls()), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(Registered(request));
    EXPECT_EQ(request->GetRemainingSubRequests(), 0u);
    request->CancelAllSubRequests();  // nothing left to cancel: just removed
    EXPECT_EQ(reply->calls().size(), 1u);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestReplies, CancellingOneOfTwoSystemsDeliversItsCodeAndKeepsTheOther) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const std::int32_t code = static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE);

    // System 9 was never part of the request, so the call fails without telling the client
    // anything and leaves both sub-requests open.
    EXPECT_EQ(request->CancelSubRequest(9, code), HMI_E_NOT_FOUND);
    EXPECT_TRUE(reply->calls().empty());

    EXPECT_EQ(request->CancelSubRequest(3, code), HMI_S_OK);
    const auto delivered = request->replies();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].systemId, 3u);
    // No reply has arrived whose method could be passed on, so the cancellation carries the method
    // of the request itself. Other tests use this difference to tell cancellations from answers.
    EXPECT_EQ(delivered[0].method, kHierarchyReadMethod);
    EXPECT_EQ(delivered[0].result, code);
    // A cancelled system is reported with 0 even though system 2 is still open, unlike an answer,
    // which would show 1 here. The client therefore sees {0, 0} in the end, and a 0 after a
    // cancellation does not mean that the whole request is over.
    EXPECT_EQ(delivered[0].moreFollows, 0u);
    EXPECT_TRUE(delivered[0].hasData);
    EXPECT_FALSE(delivered[0].data.isTrue());
    EXPECT_TRUE(delivered[0].lockHeld);  // cancellations deliver under the lock
    EXPECT_EQ(request->lockWord(), 0u);
    EXPECT_TRUE(Registered(request));
    EXPECT_EQ(request->systems(), (std::vector<std::uint32_t>{2}));

    Answer(CallTo(3), 0);  // too late
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, kNotRecognized), 1u);
    Answer(CallTo(2), 0);
    EXPECT_EQ(MoreFollows(reply->calls()), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestReplies, CancellingTheLastSystemEndsTheRequest) {
    TestRequest* request = NewRequest({2});
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    // No sub-request remains after this, so the call itself destroys the request. The pointer must
    // not be used afterwards.
    EXPECT_EQ(request->CancelSubRequest(2, -1), HMI_S_OK);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestReplies, CancellingTheWholeRequestAnswersEverySystemAndDropsLateReplies) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3, 4}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const std::vector<std::uint32_t> systems = request->systems();
    // Held as the routing holds a request it has found, so that a late reply still reaches it.
    request->base()->AddRef();

    EXPECT_EQ(request->CancelAllSubRequests(), HMI_S_OK);
    const auto delivered = request->replies();
    ASSERT_EQ(delivered.size(), 3u);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].systemId, systems[i]);
        EXPECT_EQ(delivered[i].method, kHierarchyReadMethod);
        EXPECT_EQ(delivered[i].result, static_cast<std::int32_t>(HMI_E_REQUEST_CANCELLED));
        EXPECT_EQ(delivered[i].moreFollows, 0u);
        EXPECT_FALSE(delivered[i].lockHeld);
        // Already 0 at the first of the three deliveries: all sub-requests are taken out before
        // any client call is made. Together with the free lock this lets a callback call into the
        // request without meeting a half-cancelled state.
        EXPECT_EQ(delivered[i].remaining, 0u);
    }
    EXPECT_FALSE(Registered(request));

    capture.clear();
    const BlobVar data("late", 4);
    threads.post([&] {
        // Calls the request directly because the proxy no longer finds it by its context id. The
        // lambda borrows data and systems, so the test waits for the thread to become idle before
        // going on.
        request->HandleRpcCallback(systems[1], RPC_OP_READ, kReplyMethod, &data, nullptr, 0, 0);
    });
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, kNotRecognized), 1u);
    EXPECT_EQ(request->replies().size(), 3u);
    EXPECT_EQ(reply->calls().size(), 3u);
    // Gives back the reference taken above. It is the last one, so the request is destroyed here
    // and not earlier.
    request->base()->Release();
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestReplies, ACancellationWaitsForARepliesAlreadyOnTheirWay) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    Gate gate;
    request->duringReply = [&](const DeliveredReply& delivered) {
        // Holds only the system's answer. The cancellation also passes through this hook but with
        // the request's own method, so if it overtook the answer it would not be stopped here and
        // the checks below would notice it.
        if (delivered.method == kReplyMethod) {
            gate.Pass();
        }
    };
    const BlobVar data("part", 4);
    // The part announces more to come, so system 2 stays open and there is still something for the
    // cancellation to end.
    threads.deliverAnswer(active.callback(), CallTo(2).address, RPC_OP_READ, kReplyMethod, &data,
                          nullptr, 0, 1);
    gate.AwaitReached();
    Background cancel([&] { EXPECT_EQ(request->CancelSubRequest(2, -7), HMI_S_OK); });
    // However long it is given, the cancellation does not overtake the reply in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cancel.done());
    // The hook runs before the client's callback is recorded, so the held part does not count yet.
    // Any call seen here would be the cancellation's.
    EXPECT_EQ(reply->calls().size(), 0u);
    gate.Open();
    cancel.join();
    ASSERT_TRUE(threads.waitIdle());
    const auto calls = reply->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].moreFollows, 1u);
    EXPECT_EQ(calls[1].result, -7);
    EXPECT_EQ(calls[1].moreFollows, 0u);
    // System 3 has not answered, so the request is still registered and is ended here.
    request->CancelAllSubRequests();
}

TEST_F(RequestReplies, TheCompletingReplyComesAfterEveryOtherReplyOnItsWay) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    Gate gate;
    request->duringReply = [&](const DeliveredReply& delivered) {
        if (delivered.systemId == 2) {
            gate.Pass();
        }
    };
    const BlobVar data("last", 4);
    // System 2's last reply is held inside the client; system 3's completes the request meanwhile.
    threads.deliverAnswer(active.callback(), CallTo(2).address, RPC_OP_READ, kReplyMethod, &data,
                          nullptr, 0, 0);
    // System 3's answer may be sent only once system 2's is inside the hook. Otherwise system 3
    // could be handled first and the roles of the two replies would be swapped.
    gate.AwaitReached();
    threads.deliverAnswer(active.callback(), CallTo(3).address, RPC_OP_READ, kReplyMethod, &data,
                          nullptr, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // System 3's answer must wait although nothing holds it at the gate. If it went ahead, the
    // client would get the final 0 first and then another reply after the end.
    EXPECT_EQ(reply->calls().size(), 0u);
    gate.Open();
    ASSERT_TRUE(threads.waitIdle());
    const auto calls = reply->calls();
    ASSERT_EQ(calls.size(), 2u);
    // System 2 gets 1 because system 3 was still open when its answer was taken in, and system 3
    // gets the closing 0. The order stays fixed even though two threads deliver.
    EXPECT_EQ(calls[0].systemId, 2u);
    EXPECT_EQ(calls[0].moreFollows, 1u);
    EXPECT_EQ(calls[1].systemId, 3u);
    EXPECT_EQ(calls[1].moreFollows, 0u);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

TEST_F(RequestReplies, ADisconnectWaitingForAPartWhoseClientDeactivatesEndsTheRequestOnce) {
    // With the runtime not running the client's deactivation runs inside its callback, on the
    // RPC thread that delivers the part, and cancels the whole request there; meanwhile the
    // disconnect of the part's system holds the request's lock and waits for that delivery.
    runtime.setRunning(false);
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    auto held = CountedRef<IHmiRequest>::share(request->request());
    // Both start with values the final checks reject, so a hook that never ran makes the test fail
    // instead of passing unnoticed.
    std::atomic<bool> lockTaken{false};
    std::atomic<unsigned int> deactivation{HMI_E_WRONG_STATE};
    request->duringReply = [&](const DeliveredReply& delivered) {
        // The two cancellations come through this hook as well. Without this check they would
        // raise the disconnect and deactivate the proxy again.
        if (delivered.method != kReplyMethod) {
            return;
        }
        // The event has to be raised on another thread: its handling waits for the very delivery
        // this thread is in, so raising it here would block for ever.
        threads.post(
            [] { ORTAEventHelper::RaiseEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, 2, DynVar()); });
        // The disconnect's cancellation takes the lock and then waits for this delivery.
        const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
        // Waits until the lock bit is set, which shows that the disconnect is inside its
        // cancellation before the deactivation starts. The deadline keeps a disconnect that never
        // takes the lock from hanging the test; lockTaken then records false.
        while ((request->lockWord() & AbortLockWord::kLockBit) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        lockTaken.store((request->lockWord() & AbortLockWord::kLockBit) != 0);
        deactivation.store(active.proxy()->Deactivate());
    };
    const BlobVar data("part", 4);
    threads.deliverAnswer(active.callback(), CallTo(2).address, RPC_OP_READ, kReplyMethod, &data,
                          nullptr, 0, 1);
    if (!threads.waitIdle()) {
        // Both threads wait for each other for ever; nothing can end them or free what they use.
        std::fprintf(stderr, "the disconnect and the deactivation inside the part deadlocked\n");
        std::abort();
    }
    EXPECT_TRUE(lockTaken.load());
    EXPECT_EQ(deactivation.load(), HMI_S_OK);
    EXPECT_FALSE(active.proxy()->IsActivated());
    EXPECT_FALSE(Registered(request));
    // The part first, then one final callback per system: the disconnect's for system 2, the
    // deactivation's for system 3.
    const auto calls = reply->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].systemId, 2u);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].moreFollows, 1u);
    EXPECT_EQ(calls[1].systemId, 2u);
    EXPECT_EQ(calls[1].result, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE));
    EXPECT_EQ(calls[1].moreFollows, 0u);
    EXPECT_EQ(calls[2].systemId, 3u);
    EXPECT_EQ(calls[2].result, static_cast<std::int32_t>(HMI_E_REQUEST_CANCELLED));
    EXPECT_EQ(calls[2].moreFollows, 0u);
    // Drops the last reference, since the request has already left the registry. Only now can the
    // count of living requests reach zero.
    held.reset();
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// Each round lets a final answer and a cancellation race for the same single system. Either may
// win, so the checks hold for both outcomes: one delivery with moreFollows 0, and the registry's
// reference dropped once. Fifty rounds give the threads many chances to interleave differently.
TEST_F(RequestReplies, ARequestEndedFromTwoSidesAtOnceDropsTheRegistrysReferenceOnce) {
    for (int round = 0; round < 50; ++round) {
        TestRequest* request = NewRequest({2});
        ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
        // Keeps the request alive whichever thread ends it first, since both use the raw pointer
        // and the slower one would otherwise call into a destroyed object.
        auto held = CountedRef<IHmiRequest>::share(request->request());
        const RecordedRpcCall call = runtime.rpcCall().calls().back();
        const BlobVar data("last", 4);
        threads.post([&] {
            request->HandleRpcCallback(2, RPC_OP_READ, kReplyMethod, &data, nullptr, 0, 0);
        });
        threads.post([&] { request->CancelAllSubRequests(); });
        ASSERT_TRUE(threads.waitIdle());
        EXPECT_FALSE(Registered(request));
        // A reference dropped twice would have freed the request under the test, and one not
        // dropped at all would leave 2.
        EXPECT_EQ(request->RefCount(), 1u) << round;  // ours only
        const auto delivered = request->replies();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].moreFollows, 0u);
    }
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// Holds the first writer of `gated` inside its message until another message of `releasing`
// (or a second `gated`) has been written, so that two threads meet inside one operation.
class MeetingSink final : public Tracing::TraceSink {
  public:
    MeetingSink(std::string gated, std::string releasing)
        : m_gated(std::move(gated)), m_releasing(std::move(releasing)) {}

    // The first gated message marks the sink as held and waits; the wait releases the mutex, so a
    // second thread can write meanwhile and set m_met. That first message is not counted in
    // m_seen, only the ones that come after it. The wait ends by itself after kDefaultWait, so a
    // meeting that never happens cannot hang the test.
    void Write(const Tracing::TraceRecord& record) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (record.text == m_gated && !m_held) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, kDefaultWait, [this] { return m_met; });
            return;
        }
        if (record.text == m_gated || record.text == m_releasing) {
            ++m_seen[record.text];
            m_met = true;
            m_changed.notify_all();
        }
    }
    // Returns false when no thread has written the gated message within the waiting time.
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDefaultWait, [this] { return m_held; });
    }
    int seen(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Looking up a text that was never written inserts it with 0, so the map changes here and
        // the lock is needed for reading too.
        return m_seen[text];
    }

  private:
    const std::string m_gated;
    const std::string m_releasing;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Never reset, so one sink holds a single writer in its lifetime; a second gated message
    // releases the first instead of waiting as well.
    bool m_held = false;
    bool m_met = false;
    std::map<std::string, int> m_seen;
};

TEST_F(RequestReplies, TwoRemovalsMeetingInsideTheRegistryReleaseItsReferenceOnce) {
    TestRequest* request = NewRequest({2});
    const std::string id = std::to_string(request->GetContextId());
    request->AddRef();
    request->AddRef();  // ours, so that a wrong release shows in the count instead of a crash
    auto sink = std::make_shared<MeetingSink>(
        "Proxy P: Removing request " + id,
        "Proxy P: Request " + id + " not stored in the proxy, won't be removed");
    Tracing::SetTraceSink(sink);
    // The first removal stops between its check of the registry and the removal itself.
    std::thread first([&] { request->RemoveFromProxy(); });
    ASSERT_TRUE(sink->waitHeld());
    // Starts while the first removal is held in its message. Whichever of the two messages it
    // writes lets the first go on, so both removals overlap whether or not the registry still
    // lists the request at that point.
    std::thread second([&] { request->RemoveFromProxy(); });
    second.join();
    first.join();
    // Taken out only after both threads have been joined, so that neither can still be writing to
    // it.
    Tracing::SetTraceSink(nullptr);
    // Of the two removals exactly one has to find the request gone. The count below says the same
    // in references: the registry's one and our two make 3, one release leaves 2, and a double
    // release would leave 1.
    EXPECT_EQ(sink->seen("Proxy P: Request " + id + " not stored in the proxy, won't be removed"),
              1);
    EXPECT_FALSE(Registered(request));
    EXPECT_EQ(request->RefCount(), 2u);
    request->Release();
    request->Release();
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// --- Service ids -------------------------------------------------------------------------------

TEST_F(RequestReplies, EachProxysRequestsAnswerTheirOwnServiceIdForTheLifeOfTheModule) {
    const UuidVar otherService(Uuid::createUuid());
    auto* settings = new TableConfigurationReader();
    settings->setText("Q", "ProxyServiceId", otherService.toString().c_str());
    TestProxy second("Q", settings);
    settings->Release();
    ASSERT_EQ(second.serviceId(), otherService);

    auto* a = new TestRequest(active.proxy());
    auto* b = new TestRequest(second.proxy());
    auto* c = new TestRequest(second.proxy());
    const UuidVar* own = a->GetServiceId();
    const UuidVar* other = b->GetServiceId();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(*own, active.serviceId());
    EXPECT_EQ(*other, otherService);
    EXPECT_NE(own, other);
    // Both requests of the second proxy get the same address, not just an equal value: the id is
    // stored once per value and shared, which is why it can outlive the requests.
    EXPECT_EQ(c->GetServiceId(), other);
    EXPECT_EQ(a->GetServiceId(), own);
    delete a;
    delete b;
    delete c;
    // Still valid with the requests gone.
    EXPECT_EQ(*other, otherService);
    const std::string stored =
        std::string("storing additional ServiceId: ") + otherService.toString().c_str();
    // Searches for a part of the message because its beginning names the proxy and the request.
    // Two requests asked for this id, but only the first of them may store it and log it.
    EXPECT_EQ(capture.countIf([&](const Tracing::TraceRecord& record) {
        return record.text.find(stored) != std::string::npos;
    }),
              1u);
}

TEST(ServiceIdRegistry, KeepsTheFirstIdAndStoresEveryOtherOnce) {
    Testing::TraceCapture capture;
    Tracing::TraceEngine engine;
    ASSERT_EQ(trace_engine_create("VeloApi", "ServiceIdProbe", 0, 0, 0, &engine.m_handle, &engine),
              0);
    const std::uint8_t firstFlag = trace_engine_register_flag(engine.m_handle, "First", 0);
    const std::uint8_t laterFlag = trace_engine_register_flag(engine.m_handle, "Later", 0);
    ServiceIdRegistry registry;
    const UuidVar first(Uuid::createUuid());
    const UuidVar second(Uuid::createUuid());
    const UuidVar third(Uuid::createUuid());
    const UuidVar fourth(Uuid::createUuid());

    // Only the flag called First is switched on, so a message gets through only if the registry
    // traces under that flag.
    Tracing::SetModuleTrace("ServiceIdProbe", 0, {"First"});
    const UuidVar* kept = registry.Intern(first, engine, firstFlag, "P", 1);
    EXPECT_EQ(*kept, first);
    EXPECT_EQ(registry.Intern(first, engine, firstFlag, "P", 2), kept);
    // The first id is kept without a message; only additional ids are reported.
    EXPECT_TRUE(capture.empty());

    const UuidVar* added = registry.Intern(second, engine, firstFlag, "P", 3);
    EXPECT_EQ(*added, second);
    EXPECT_NE(added, kept);
    // A known id returns the stored entry and logs nothing, so request 4 leaves no trace and the
    // message below names request 3.
    EXPECT_EQ(registry.Intern(second, engine, firstFlag, "P", 4), added);
    EXPECT_EQ(capture.count(std::string("Proxy P: Request 3, storing additional ServiceId: ") +
                            second.toString().c_str()),
              1u);

    // Later requests trace under the flag number of the first one that stored an id.
    const UuidVar* another = registry.Intern(third, engine, laterFlag, "Q", 5);
    EXPECT_EQ(*another, third);
    EXPECT_EQ(*added, second);  // earlier entries stay where they are
    EXPECT_EQ(capture.count(std::string("Proxy Q: Request 5, storing additional ServiceId: ") +
                            third.toString().c_str()),
              1u);
    // The reverse check: now the flag passed in is enabled and the remembered one is not. The
    // fourth id is stored all the same but without a message, so the total stays at the two for
    // the second and third ids.
    Tracing::SetModuleTrace("ServiceIdProbe", 0, {"Later"});
    EXPECT_EQ(*registry.Intern(fourth, engine, laterFlag, "Q", 6), fourth);
    EXPECT_FALSE(capture.containsSubstring(fourth.toString().c_str()));
    EXPECT_EQ(capture.size(), 2u);
    trace_engine_destroy(engine.m_handle);
}

}  // namespace
