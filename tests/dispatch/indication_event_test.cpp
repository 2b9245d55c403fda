// Indications reach their subscriptions; runtime events reach the framework's event handling.
#include <gtest/gtest.h>

#include <string>

#include "dispatch/rpc_thread_list.h"
#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "hmi/trace_control.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/trace_capture.h"
#include "tests/dispatch/activated_proxy.h"
#include "tests/dispatch/waiting_objects.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Sends indications and events to an activated proxy from a separate thread, then waits for that
// thread to go idle before the test looks at the subscription or the trace.
class Indications : public ::testing::Test {
  protected:
    // By now the members exist and active has already been activated, so this level applies to
    // what the test does and not to the activation.
    Indications() { Tracing::SetModuleTrace("ITamHierarchy", 5, {"RPCDetails"}); }
    ~Indications() override {
        // Waiting comes first so that no delivery is still using the subscription. It is then
        // taken off the proxy before Release, which may destroy it, so the proxy does not keep a
        // pointer to a dead object.
        threads.waitIdle();
        if (subscription != nullptr) {
            active.proxy()->RemoveSubscription(subscription);
            subscription->Release();
        }
    }

    void indicate(const RpcAddress& address, std::uint32_t operationType) {
        threads.deliverIndication(active.callback(), address, operationType, 0x80000300u, nullptr,
                                  nullptr);
        // Lets callers check results right after indicate returns. A failed assertion leaves only
        // this helper; the test body goes on.
        ASSERT_TRUE(threads.waitIdle());
    }

    // The pointer is also kept in the fixture for its destructor, so a test may register one
    // subscription only: a second call would overwrite the first pointer.
    RecordingSubscription* registerSubscription(std::uint32_t contextId) {
        UuidVar service;
        active.proxy()->GetProxyServiceId(service);
        subscription = new RecordingSubscription(contextId, service);
        // ASSERT_TRUE would not compile here, as it needs a function that returns void.
        EXPECT_TRUE(active.proxy()->AddSubscription(subscription));
        return subscription;
    }

    // Declared before active, which activates in its constructor and deactivates in its
    // destructor. Members are destroyed in reverse order, so the runtime is there for both, and
    // threads goes before the proxy it calls.
    FakeRuntime runtime;
    TraceCapture capture;
    ActivatedProxy active;
    RpcThreads threads{1};
    RecordingSubscription* subscription = nullptr;
};

}  // namespace

TEST_F(Indications, AnIndicationReachesItsSubscription) {
    registerSubscription(31);
    // Context 31 selects the subscription, while system 2 is just passed through to it.
    indicate(active.Address(31, 2), 6);
    const auto answers = subscription->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].systemId, 2u);
    EXPECT_EQ(answers[0].method, 0x80000300u);
    // Any reference taken for the delivery has been given back by the time the thread is idle.
    EXPECT_EQ(subscription->refCount(), 1u);
    EXPECT_TRUE(capture.containsSubstring(" Start  RpcIndication, "));
    // No found/not-found note for indications.
    EXPECT_FALSE(capture.containsSubstring("Subscription 31"));
}

TEST_F(Indications, AnIndicationOfAnotherOperationTypeIsRefusedBeforeTheLookup) {
    registerSubscription(31);
    // The address matches the registered subscription, so only operation type 1 in place of 6 can
    // stop this indication.
    indicate(active.Address(31), 1);
    EXPECT_TRUE(subscription->answers().empty());
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "ORTAProxy P: Invalid operation type in RPC indication. Operation "
                              "type is not supported."),
              1u);
}

TEST_F(Indications, MisdirectedIndicationsAreDropped) {
    registerSubscription(31);
    // Each address spoils one id and keeps the rest valid, so each must trip its own check and
    // give its own message once.
    RpcAddress foreignProxy = active.Address(31);
    foreignProxy.ProxyId = UuidVar(Uuid::createUuid());
    indicate(foreignProxy, 6);
    RpcAddress foreignService = active.Address(31);
    foreignService.ServiceId = UuidVar(Uuid::createUuid());
    indicate(foreignService, 6);
    EXPECT_TRUE(subscription->answers().empty());
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "ORTAProxy P: Misdirected RPC indication. Proxy ID doesn't match!"),
              1u);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "ORTAProxy P: Misdirected RPC indication. Service ID doesn't match!"),
              1u);
}

TEST_F(Indications, AnIndicationWithoutSubscriptionIsReportedWithTypeSixAndResultZero) {
    indicate(active.Address(32), 6);
    // The method is printed in decimal: 0x80000300 is 2147483648 + 768 = 2147484416.
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "ORTAProxy P: Invalid RPC indication. Couldn't find appropriate "
                              "subscription for context "
                              "32, method 2147484416 !"),
              1u);
}

TEST_F(Indications, AfterDeactivationIndicationsAreRefused) {
    registerSubscription(31);
    active.proxy()->Deactivate();
    indicate(active.Address(31), 6);
    EXPECT_TRUE(subscription->answers().empty());
    // Written at level 4, where the misdirected and unmatched indications above are reported at 2.
    EXPECT_EQ(capture.countAt("ITamHierarchy", 4,
                              "ORTAProxy P: RPC indication won't be processed, proxy deactivated "),
              1u);
}

TEST_F(Indications, EventsReachTheFrameworkAndAreBracketedByTheScope) {
    // A disconnect event makes the system unavailable through the framework's handling.
    threads.post(
        [&] { active.proxy()->OnEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, 7, nullptr, DynVar()); });
    // The event runs on another thread, so availability and trace can be checked only once that
    // thread is idle.
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_FALSE(active.proxy()->IsSystemAvailable(7));
    EXPECT_EQ(capture.count("ORTAProxy P:  Start  event 4 handling"), 1u);
    EXPECT_EQ(capture.count("ORTAProxy P:  Done  event 4 handling"), 1u);
}

TEST_F(Indications, EventsAfterDeactivationAreNotHandledButTheThreadIsRecorded) {
    active.proxy()->Deactivate();
    std::uint32_t eventThread = 0;
    // eventThread is captured by reference and written on the posting target's thread; it is read
    // below only after waitIdle has returned.
    threads.post([&] {
        eventThread = Platform::CurrentThreadId();
        active.proxy()->OnEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, 8, nullptr, DynVar());
    });
    ASSERT_TRUE(threads.waitIdle());
    // System 8 stays available because the disconnect was not handled, in contrast to system 7 in
    // the test above.
    EXPECT_TRUE(active.proxy()->IsSystemAvailable(8));
    EXPECT_TRUE(RpcThreadList::IsRpcThread(eventThread));
    EXPECT_EQ(
        capture.countAt("ITamHierarchy", 4,
                        "ORTAProxy P: OnEvent 4, when the processing has beeen disabled already"),
        1u);
}
