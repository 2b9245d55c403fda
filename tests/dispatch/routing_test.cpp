// The routing of RPC answers: the order of its checks, what each check drops, and that every
// exit path gives back what the call took.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/result_codes.h"
#include "hmi/time_var.h"
#include "hmi/trace_control.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/trace_capture.h"
#include "tests/dispatch/activated_proxy.h"
#include "tests/dispatch/waiting_objects.h"
#include "tracing/call_description.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

constexpr std::uint32_t kRead = 1;
constexpr std::uint32_t kWrite = 2;
// This is 0x80000101, which the lookup messages print unsigned as 2147483905.
constexpr std::uint32_t kReply = kHierarchyReadReplyMethod;

// Gives each test an activated proxy, a trace capture and two delivery threads, plus at most one
// request and one subscription that the destructor takes back.
class Routing : public ::testing::Test {
  protected:
    Routing() { Tracing::SetModuleTrace("ITamHierarchy", 5, {"RPCDetails", "Activation"}); }
    // Waits first, because a delivery still running on a worker could be using the request or
    // subscription. Each double is then taken out of the proxy before its last reference goes; in
    // the other order the proxy would briefly hold a pointer to a deleted object.
    ~Routing() override {
        threads.waitIdle();
        if (request != nullptr) {
            active.proxy()->RemoveRequest(request);
            request->Release();
        }
        if (subscription != nullptr) {
            active.proxy()->RemoveSubscription(subscription);
            subscription->Release();
        }
    }

    UuidVar serviceId() const {
        UuidVar id;
        active.proxy()->GetProxyServiceId(id);
        return id;
    }

    // Call this at most once per test, since the fixture keeps a single pointer and the destructor
    // cleans up just that one. Without ownService the request carries the proxy's service id, so
    // an answer to active.Address() matches it.
    RecordingRequest* registerRequest(std::uint32_t contextId, bool chained = false,
                                      const UuidVar* ownService = nullptr) {
        request = new RecordingRequest(contextId, ownService != nullptr ? *ownService : serviceId(),
                                       chained);
        EXPECT_TRUE(active.proxy()->AddRequest(request));
        return request;
    }

    RecordingSubscription* registerSubscription(std::uint32_t contextId, bool chained = false,
                                                const UuidVar* ownService = nullptr) {
        subscription = new RecordingSubscription(
            contextId, ownService != nullptr ? *ownService : serviceId(), chained);
        EXPECT_TRUE(active.proxy()->AddSubscription(subscription));
        return subscription;
    }

    // Hands the answer to a worker and blocks until the workers are idle, so the checks that
    // follow a call see its finished effects. A failed ASSERT here leaves only this helper, not
    // the calling test.
    void deliver(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                 std::int32_t result = 0, std::uint32_t moreFollows = 0) {
        threads.deliverAnswer(active.callback(), address, operationType, method, nullptr, nullptr,
                              result, moreFollows);
        ASSERT_TRUE(threads.waitIdle());
    }

    // The order of the members matters: they are destroyed from the bottom up, so the threads go
    // before the proxy and the runtime goes last.
    FakeRuntime runtime;
    TraceCapture capture;
    ActivatedProxy active;
    RpcThreads threads{2};
    RecordingRequest* request = nullptr;
    RecordingSubscription* subscription = nullptr;
};

// Fits only context 77 together with kReply, so tests that use it have to deliver exactly that
// pair.
const char* kNotFound =
    "ORTAProxy P: Invalid RPC callback. Couldn't find appropriate request for context 77, method "
    "2147483905 !";

}  // namespace

TEST_F(Routing, AnAnswerReachesItsRequestWithOneReferenceHeldMeanwhile) {
    ASSERT_EQ(active.activation, HMI_S_OK);
    RecordingRequest* waiting = registerRequest(77);
    std::uint32_t countDuringCall = 0;
    std::uint32_t inProgressDuringCall = 0;
    // Runs on the delivering thread in the middle of the call, the one moment when the routing's
    // temporary reference and its progress count can be seen. Capturing locals by reference works
    // because deliver() waits for the call to end.
    waiting->onAnswer = [&] {
        countDuringCall = waiting->refCount();
        inProgressDuringCall = active.proxy()->CallbacksInProgress();
    };
    deliver(active.Address(77, 3), kRead, kReply, 0, 1);
    const auto answers = waiting->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].systemId, 3u);
    EXPECT_EQ(answers[0].operationType, kRead);
    EXPECT_EQ(answers[0].method, kReply);
    EXPECT_EQ(answers[0].moreFollows, 1u);
    // One reference is the test's and one is held by the routing for the length of the call. The
    // count of 1 checked after delivery shows that the second was given back.
    EXPECT_EQ(countDuringCall, 2u);
    EXPECT_EQ(inProgressDuringCall, 1u);
    EXPECT_EQ(waiting->refCount(), 1u);
    EXPECT_EQ(active.proxy()->CallbacksInProgress(), 0u);
    EXPECT_EQ(active.proxy()->RefCount(), 1 + 2);  // ours, plus the runtime's target and events
    EXPECT_EQ(capture.count("ORTAProxy P: Request 77 found"), 1u);
}

TEST_F(Routing, AfterDeactivationAnswersAreRefusedWithoutALookup) {
    registerRequest(77);
    active.proxy()->Deactivate();
    // Drops whatever registration and deactivation wrote, so that the checks below judge the
    // refused answer alone.
    capture.clear();
    deliver(active.Address(77), kRead, kReply);
    EXPECT_TRUE(request->answers().empty());
    EXPECT_EQ(capture.countAt("ITamHierarchy", 4,
                              "ORTAProxy P: RPC callback won't be processed, proxy deactivated "),
              1u);
    // A lookup writes "Request 77 found" or "Request 77 not found", so the absence of both shows
    // that the refusal came first.
    EXPECT_FALSE(capture.containsSubstring("Request 77"));
    EXPECT_EQ(active.proxy()->CallbacksInProgress(), 0u);
}

TEST_F(Routing, AForeignProxyIdIsDroppedBeforeTheResultIsExplained) {
    RpcAddress address = active.Address(77);
    address.ProxyId = UuidVar(Uuid::createUuid());
    // This result would normally produce a "Remote system ... not available" line. It is passed so
    // that the missing line proves the proxy id is checked before the result is looked at.
    deliver(address, kRead, kReply, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE));
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "ORTAProxy P: Misdirected RPC callback. Proxy ID doesn't match!"),
              1u);
    EXPECT_FALSE(capture.containsSubstring("not available"));
}

TEST_F(Routing, UnsupportedOperationTypesAreDroppedAfterTheResultIsExplained) {
    registerRequest(77);
    const std::string invalid =
        "ORTAProxy P: Invalid operation type in RPC callback. Operation type is not supported.";
    // Types 1 and 2 go to requests and 3 to 5 to subscriptions; these values lie just outside that
    // range on both sides.
    for (std::uint32_t operationType : {0u, 6u, 7u}) {
        // Without this, lines from the previous round could satisfy the search for this one.
        capture.clear();
        deliver(active.Address(77, 4), operationType, kReply,
                static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE));
        const auto texts = capture.texts();
        // The size stands for "not seen", which makes a missing line fail the comparisons. With 5
        // texts, the refusal at index 3 and no explanation, explained stays 5 and 5 < 3 is false.
        std::size_t explained = texts.size();
        std::size_t refused = texts.size();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find("Remote system 4 not available") != std::string::npos) {
                explained = i;
            }
            if (texts[i] == invalid) {
                refused = i;
            }
        }
        ASSERT_LT(refused, texts.size()) << operationType;
        EXPECT_LT(explained, refused) << operationType;
    }
    EXPECT_TRUE(request->answers().empty());
}

// The answer is wrong in two ways, with no request waiting and a foreign service id. Only the
// missing request is reported, which shows that the lookup comes first.
TEST_F(Routing, ARequestAnswerIsLookedUpBeforeItsServiceIdIsChecked) {
    RpcAddress address = active.Address(77);
    address.ServiceId = UuidVar(Uuid::createUuid());
    deliver(address, kRead, kReply);
    EXPECT_EQ(capture.count("ORTAProxy P: Request 77 not found"), 1u);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, kNotFound), 1u);
    EXPECT_FALSE(capture.containsSubstring("Service ID doesn't match"));
}

// Same address as in the test before, but now the lookup succeeds, so the service id check is
// reached and drops the answer.
TEST_F(Routing, ARequestAnswerOfAnotherServiceIsDropped) {
    registerRequest(77);
    RpcAddress address = active.Address(77);
    address.ServiceId = UuidVar(Uuid::createUuid());
    deliver(address, kRead, kReply);
    EXPECT_TRUE(request->answers().empty());
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "ORTAProxy P: Misdirected RPC callback. Service ID doesn't match!"),
              1u);
}

TEST_F(Routing, AChainedRequestIsCheckedAgainstItsOwnServiceId) {
    const UuidVar own("11111111-2222-3333-4444-555555555555");
    registerRequest(77, true, &own);
    // An unchained request would accept this address. The chained one refuses it, and takes the
    // second delivery once the address carries its own id.
    RpcAddress address = active.Address(77);  // the proxy's service id, not the request's
    deliver(address, kRead, kReply);
    EXPECT_TRUE(request->answers().empty());
    const std::string expected =
        std::string("ORTAProxy P: Chained request 77 service ID doesn't match, expected ") +
        own.toString().c_str() + ", received " + address.ServiceId.toString().c_str() + ".";
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, expected), 1u);
    address.ServiceId = own;
    deliver(address, kRead, kReply);
    EXPECT_EQ(request->answers().size(), 1u);
}

TEST_F(Routing, ADummyWriteAnswerWithoutRequestIsReportedAsMissingRequest) {
    RpcAddress address = active.Address(77);
    // The time has to be set here, otherwise "RQT:null" in the trace would not show that the
    // routing cleared it.
    address.Rqt = TimeVar::now();
    const std::string before = FormatCallDescription(address).c_str();
    // Called directly on the test's thread. The dummy result makes the routing clear the time in
    // its copy, and a write without a time and without a request counts as a missing request, not
    // as a repeated one.
    active.proxy()->OnRpcCallback(address, kWrite, kReply, nullptr, nullptr,
                                  static_cast<std::int32_t>(HMI_E_DUMMY_REDU_ANSWER), 0);
    // The copy handed on has no time; the caller's address is unchanged.
    EXPECT_EQ(std::string(FormatCallDescription(address).c_str()), before);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, kNotFound), 1u);
    EXPECT_FALSE(capture.containsSubstring("deja-vu"));
    EXPECT_TRUE(capture.containsSubstring("RQT:null"));
}

// Differs from the dummy answer above in its result of 0: the time is kept, so the missing request
// is taken as already processed and the kNotFound line is not written.
TEST_F(Routing, ARepeatedWriteAnswerWithATimeIsADejaVu) {
    RpcAddress address = active.Address(77);
    address.Rqt = TimeVar::now();
    deliver(address, kWrite, kReply, 0);
    EXPECT_EQ(
        capture.countAt(
            "ITamHierarchy", 5,
            "ORTAProxy P: For deja-vu write couldn't find appropriate request for context 77, "
            "method 2147483905. Must have been processed already."),
        1u);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, kNotFound), 0u);
}

// The order is the reverse of that for requests: a subscription is registered and would be found,
// yet no "Subscription 55" line appears because the service id is checked first.
TEST_F(Routing, SubscriptionAnswersOfAnotherServiceAreDroppedBeforeTheLookup) {
    registerSubscription(55);
    RpcAddress address = active.Address(55);
    address.ServiceId = UuidVar(Uuid::createUuid());
    deliver(address, 3, 0x80000200u);
    EXPECT_TRUE(subscription->answers().empty());
    EXPECT_EQ(capture.countAt(
                  "ITamHierarchy", 2,
                  "ORTAProxy P: Misdirected RPC subscription callback. Service ID doesn't match!"),
              1u);
    EXPECT_FALSE(capture.containsSubstring("Subscription 55"));
}

// Unlike a chained request, a chained subscription still gets the answer when the service id
// differs; the mismatch is only traced, once per delivery.
TEST_F(Routing, AChainedSubscriptionOfAnotherServiceIsReportedAndStillServed) {
    const UuidVar own("11111111-2222-3333-4444-555555555555");
    registerSubscription(55, true, &own);
    RpcAddress address = active.Address(55);
    address.ServiceId = UuidVar(Uuid::createUuid());
    for (std::uint32_t operationType : {3u, 4u, 5u}) {
        deliver(address, operationType, 0x80000200u, 0, 1);
    }
    const auto answers = subscription->answers();
    ASSERT_EQ(answers.size(), 3u);
    // The double's handlers record a fixed type each, so these values also prove that every answer
    // went to the handler for its type.
    EXPECT_EQ(answers[0].operationType, 3u);
    EXPECT_EQ(answers[1].operationType, 4u);
    EXPECT_EQ(answers[2].operationType, 5u);
    EXPECT_EQ(capture.count("ORTAProxy P: Subscription 55 found"), 3u);
    // The received id is generated during the run, so only the fixed start of the message is
    // compared.
    EXPECT_EQ(capture.countIf([](const Tracing::TraceRecord& r) {
        return r.mask == 2 &&
               r.text.find("Chained subscription 55 service ID doesn't match") != std::string::npos;
    }),
              3u);
}

TEST_F(Routing, ASubscriptionAnswerWithoutSubscriptionIsReported) {
    deliver(active.Address(55), 4, 0x80000200u);
    EXPECT_EQ(capture.count("ORTAProxy P: Subscription 55 not found"), 1u);
    // 2147484160 is the decimal form of 0x80000200, the method delivered above.
    EXPECT_EQ(
        capture.countAt(
            "ITamHierarchy", 2,
            "ORTAProxy P: Invalid RPC callback. Couldn't find appropriate subscription for context "
            "55, method 2147484160 !"),
        1u);
}

TEST_F(Routing, StartAndEndLinesBracketTheCall) {
    registerRequest(77);
    const RpcAddress address = active.Address(77);
    deliver(address, kRead, kReply);
    // The method is printed signed in these two lines, so kReply appears as -2147483391, whereas
    // the lookup messages show 2147483905.
    const std::string description = std::string("RpcCallback, ") +
                                    FormatCallDescription(address).c_str() +
                                    ", Method: " + std::to_string(static_cast<int>(kReply));
    const auto texts = capture.texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "ORTAProxy P:  Start  " + description);
    EXPECT_EQ(texts.back(), "ORTAProxy P:  Done  " + description);
}

// The flag is off on entry and on at exit. That neither line appears shows that the choice made at
// the start also holds for the end, so a "Done" without its "Start" cannot occur here.
TEST_F(Routing, TheFlagSwitchedOnDuringTheCallWritesNeitherLine) {
    Tracing::SetModuleTrace("ITamHierarchy", 5, {});
    registerRequest(77)->onAnswer = [] {
        Tracing::SetModuleTrace("ITamHierarchy", 5, {"RPCDetails"});
    };
    deliver(active.Address(77), kRead, kReply);
    EXPECT_EQ(request->answers().size(), 1u);
    EXPECT_FALSE(capture.containsSubstring("Start"));
    EXPECT_FALSE(capture.containsSubstring("Done"));
}

TEST_F(Routing, AnExceptionFromTheRequestStillRunsTheExitSteps) {
    registerRequest(77)->onAnswer = [] { throw std::runtime_error("request failed"); };
    // Taken after registration, so that the comparison below covers only what the call itself
    // takes and returns.
    const int before = active.proxy()->RefCount();
    bool thrown = false;
    const RpcAddress address = active.Address(77);
    // Posted by hand instead of through deliver(), so that the exception is caught inside the task
    // and can be noted in thrown before waitIdle() returns.
    threads.post([&] {
        try {
            active.proxy()->OnRpcCallback(address, kRead, kReply, nullptr, nullptr, 0, 0);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
    });
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_TRUE(thrown);
    EXPECT_EQ(active.proxy()->RefCount(), before);
    // The count, the proxy reference and the request reference must all be undone while the
    // exception unwinds; a step placed after the handler call in plain sequence would be skipped.
    EXPECT_EQ(active.proxy()->CallbacksInProgress(), 0u);
    EXPECT_EQ(request->refCount(), 1u);
    EXPECT_TRUE(capture.containsSubstring(" Done "));
}
