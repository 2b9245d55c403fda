// Activation: the registrations with the runtime, their messages, and the undoing of what was
// done when a later step fails.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "hmi/trace_control.h"
#include "support/fake_runtime.h"
#include "support/table_configuration_reader.h"
#include "support/trace_capture.h"
#include "tests/module/proxy_fixture.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

using Operations = std::vector<std::string>;

class Activation : public ::testing::Test {
  protected:
    // Level 2 lets failures through but not warnings, and the two flags add the success messages.
    // The limits 2 and 8 differ from the defaults, so they are recognisable both in the
    // registration and in the "[TMD_MTA, 2, 8]" of the messages.
    Activation() {
        Tracing::SetModuleTrace("ITamHierarchy", 2, {"Activation", "Performance"});
        settings->setText("P", "ThreadingModel", "MTA");
        settings->setInteger("P", "MinThreads", 2);
        settings->setInteger("P", "MaxThreads", 8);
    }
    // The proxy is deactivated before it is deleted, because the runtime and the events hold
    // references to an activated one. The body runs while the runtime and the capture still exist.
    // A test that does not call create leaves the pointer null.
    ~Activation() override {
        if (created != nullptr && created->proxy()->IsActivated()) {
            created->proxy()->Deactivate();
        }
        delete created;
        settings->Release();
    }

    // Call this once per test, since the destructor deletes just the proxy stored last. Clearing
    // the capture drops what was written during creation, so later comparisons see the messages of
    // the activation alone.
    TamHierarchyProxy* create() {
        created = new CreatedProxy("P", settings);
        capture.clear();
        return created->proxy();
    }

    // No id is set in the settings, so it is generated anew for each proxy and the expected
    // messages have to be built from it. The proxy must have been created before.
    std::string proxyIdText() const {
        UuidVar id;
        created->proxy()->GetProxyId(id);
        return id.toString().c_str();
    }

    // Declared first and so destroyed last, after the capture.
    FakeRuntime runtime;
    TraceCapture capture;
    TableConfigurationReader* settings = new TableConfigurationReader();
    CreatedProxy* created = nullptr;
};

}  // namespace

// Follows one complete activation: the service is registered before the target, both under the
// proxy's own id, and then the events are attached. The model and the limits from the settings go
// along with the service.
TEST_F(Activation, RegistersServiceTargetAndEvents) {
    TamHierarchyProxy* proxy = create();
    const std::size_t attachedBefore = ORTAEventHelper::AttachedCount();
    EXPECT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    EXPECT_TRUE(proxy->IsActivated());
    EXPECT_EQ(runtime.registerTarget().operations(),
              (Operations{"RegisterService", "RegisterTarget"}));
    const auto calls = runtime.registerTarget().calls();
    UuidVar proxyId;
    proxy->GetProxyId(proxyId);
    EXPECT_EQ(calls[0].serviceId, proxyId);
    EXPECT_EQ(calls[0].model, TMD_MTA);
    EXPECT_EQ(calls[0].minThreads, 2);
    EXPECT_EQ(calls[0].maxThreads, 8);
    EXPECT_EQ(calls[1].serviceId, proxyId);
    EXPECT_FALSE(calls[1].secondId.isTrue());
    // The cast matters: converting to one of several base classes can change the address, so the
    // expected pointer must have the type the proxy registers.
    EXPECT_EQ(calls[1].callback, static_cast<IRpcTargetCallback*>(proxy));
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore + 1);
    EXPECT_NE(proxy->GetEventCookie(), 0u);
    EXPECT_TRUE(proxy->HasRegisteredDeactivation());
    // The offset is 7 here and 6 in the test where the runtime is not running and no deactivation
    // is registered.
    EXPECT_EQ(proxy->GetDeactivationOffset(), 7);

    const std::string id = proxyIdText();
    // The whole list is compared, so an extra message or another order fails too. The spelling of
    // the third text is part of what is checked.
    EXPECT_EQ(
        capture.texts(),
        (Operations{
            "ORTAProxy P: Register service succeeded Threading cfg[TMD_MTA, 2, 8]",
            "ORTAProxy P: RegisterTarget succeeded for " + id,
            "ORTAProxy P: successfuly activated, supports interface struct Hmi::ITamHierarchy, "
            "ProxyId: " +
                id}));
    // The third message is written under the flag at index 6, not under a level. Its number is
    // known at run time only, so the mask is computed from the settings.
    EXPECT_EQ(capture.records()[2].mask,
              (1u << created->proxy()->GetTraceSettings()->GetFlag(6)) | 5u);
}

// Even the high level 5 does not bring out the success messages, which depend on their flags.
// Performance shows the single summary, Activation the two messages about the registrations.
TEST_F(Activation, SuccessMessagesFollowTheirOwnFlags) {
    Tracing::SetModuleTrace("ITamHierarchy", 5, {"Performance"});
    TamHierarchyProxy* proxy = create();
    ASSERT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.texts()[0].rfind("ORTAProxy P: successfuly activated", 0), 0u);
    proxy->Deactivate();
    Tracing::SetModuleTrace("ITamHierarchy", 5, {"Activation"});
    // The deactivation just above writes its own messages at level 5, and they would spoil the
    // count of 2.
    capture.clear();
    ASSERT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    EXPECT_EQ(capture.size(), 2u);
    EXPECT_FALSE(capture.containsSubstring("successfuly"));
}

// The state is noted before the first activation and again before the second. A refused call must
// add no registration, no attachment and no reference, and must not overwrite the cookie, which
// belongs to the attachment that is still in place.
TEST_F(Activation, ASecondActivationIsRefusedAndChangesNothing) {
    TamHierarchyProxy* proxy = create();
    const std::size_t attachedBefore = ORTAEventHelper::AttachedCount();
    const int countBefore = proxy->RefCount();
    ASSERT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    const std::uint32_t cookie = proxy->GetEventCookie();
    const Operations registered = runtime.registerTarget().operations();
    capture.clear();

    EXPECT_EQ(proxy->Activate(nullptr), HMI_E_WRONG_STATE);
    EXPECT_TRUE(proxy->IsActivated());
    EXPECT_EQ(runtime.registerTarget().operations(), registered);
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore + 1);
    EXPECT_EQ(proxy->GetEventCookie(), cookie);
    EXPECT_EQ(
        capture.texts(),
        (Operations{"ORTAComponent P: Activated already, Activate refused; Deactivate first"}));
    // A level message is recorded with its plain level, here 2, as refusals count as failures.
    EXPECT_EQ(capture.records()[0].mask, 2u);

    // Deactivation undoes the one activation; the proxy holds no reference of its own after it.
    ASSERT_EQ(proxy->Deactivate(), HMI_S_OK);
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore);
    EXPECT_EQ(proxy->RefCount(), countBefore);
    // And activating again works as before.
    EXPECT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore + 1);
    ASSERT_EQ(proxy->Deactivate(), HMI_S_OK);
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore);
    EXPECT_EQ(proxy->RefCount(), countBefore);
}

// The check for an earlier activation and the change of state must be one step. If two threads
// could both pass the check, both would succeed and the events would be attached twice. One round
// may miss the overlap, so there are twenty.
TEST_F(Activation, OfTwoActivationsAtOnceExactlyOneSucceeds) {
    Tracing::SetModuleTrace("ITamHierarchy", 1, {});
    TamHierarchyProxy* proxy = create();
    const std::size_t attachedBefore = ORTAEventHelper::AttachedCount();
    for (int round = 0; round < 20; ++round) {
        // Both threads may add to the counter, so it is atomic. It is read after the joins, when
        // its value is final.
        std::atomic<int> succeeded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                if (proxy->Activate(nullptr) == HMI_S_OK) {
                    ++succeeded;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(succeeded.load(), 1) << "round " << round;
        EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore + 1) << "round " << round;
        // Resets the proxy for the next round. The test runs on an ordinary thread, where
        // deactivation is finished on return, so the next activation is not refused as still
        // pending.
        ASSERT_EQ(proxy->Deactivate(), HMI_S_OK);
    }
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore);
}

// The refusal is a level 2 message. With level 1 the returned code is the only sign of it.
TEST_F(Activation, ARefusedSecondActivationIsSilentBelowLevelTwo) {
    Tracing::SetModuleTrace("ITamHierarchy", 1, {});
    TamHierarchyProxy* proxy = create();
    ASSERT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    EXPECT_EQ(proxy->Activate(nullptr), HMI_E_WRONG_STATE);
    EXPECT_TRUE(capture.empty());
}

// Activation succeeds without a running runtime; the proxy merely goes without the deactivation at
// shutdown.
TEST_F(Activation, WithoutTheRuntimeRunningShutdownDeactivationIsOff) {
    runtime.setRunning(false);
    TamHierarchyProxy* proxy = create();
    ASSERT_EQ(proxy->Activate(nullptr), HMI_S_OK);
    EXPECT_FALSE(proxy->HasRegisteredDeactivation());
    EXPECT_FALSE(proxy->GetShutdownDeactivation());
    EXPECT_EQ(proxy->GetDeactivationOffset(), 6);
}

TEST_F(Activation, AProxyWithoutIdIsRefused) {
    // Built without Initialize, so it has no proxy id.
    auto* bare = new TamHierarchyProxy(CharString("Bare"));
    bare->AddRef();
    // The bare proxy was not created in the usual way, so the engine is installed by hand. The
    // message of the failed precondition is expected through it.
    bare->InstallTraceEngine();
    EXPECT_EQ(bare->Activate(nullptr), HMI_E_PRECONDITION);
    EXPECT_FALSE(bare->IsActivated());
    // The id is tested before the first registration, so there is nothing to undo.
    EXPECT_TRUE(runtime.registerTarget().operations().empty());
    const auto record = capture.find(
        "Precondition 'm_proxyId.isTrue()' failed! (Hmi::ORTAProxy<struct "
        "Hmi::ITamHierarchy>::OnActivate)");
    // The record is used through the optional below, so the test must stop here if the message was
    // not found.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->mask, 2u);
    bare->Release();
}

// The missing interface shows up as the result of Activate, together with one failure message, and
// not as a crash or a silent success.
TEST_F(Activation, WithoutRegisterTargetNothingIsRegistered) {
    runtime.removeInterface(RuntimeInterface::RegisterTarget);
    TamHierarchyProxy* proxy = create();
    EXPECT_EQ(proxy->Activate(nullptr), HMI_E_NOINTERFACE);
    EXPECT_EQ(
        capture.countAt("ITamHierarchy", 2, "ORTAProxy P: Couldn't get IRegisterTarget interface!"),
        1u);
}

// The steps that succeeded are undone in reverse order, and the step that failed is not. When
// attaching the events fails, the target is unregistered and then the service; when the target
// fails, just the service is. The injected code comes back from Activate unchanged.
TEST_F(Activation, AFailingStepUndoesTheStepsBeforeIt) {
    const unsigned int failure = 0x80001234u;
    struct Case {
        const char* name;
        std::function<void(FakeRuntime&)> inject;
        Operations operations;
        std::string message;
    } cases[] = {
        {"service",
         [&](FakeRuntime& r) {
             r.registerTarget().setResult(RegisterOperation::RegisterService, failure);
         },
         {"RegisterService"},
         "ORTAProxy P: Register service failed! Threading cfg[TMD_MTA, 2, 8]"},
        {"target",
         [&](FakeRuntime& r) {
             r.registerTarget().setResult(RegisterOperation::RegisterTarget, failure);
         },
         {"RegisterService", "RegisterTarget", "UnregisterService"},
         "ORTAProxy P: Register target failed!"},
        {"events",
         [&](FakeRuntime&) { ORTAEventHelper::RefuseNextAttach(failure, 0); },
         {"RegisterService", "RegisterTarget", "UnregisterTarget", "UnregisterService"},
         "ORTAProxy P: Attaching of events failed"},
    };
    for (const Case& c : cases) {
        // A new runtime for each case starts with an empty list of operations, and the failure
        // injected into it ends with the case. It must exist before the proxy is activated.
        FakeRuntime fresh;
        c.inject(fresh);
        CreatedProxy proxy("P", settings);
        capture.clear();
        const std::size_t attachedBefore = ORTAEventHelper::AttachedCount();
        EXPECT_EQ(proxy.proxy()->Activate(nullptr), failure) << c.name;
        EXPECT_FALSE(proxy.proxy()->IsActivated()) << c.name;
        EXPECT_EQ(fresh.registerTarget().operations(), c.operations) << c.name;
        EXPECT_EQ(fresh.registerTarget().registeredTargets(), 0u) << c.name;
        EXPECT_EQ(ORTAEventHelper::AttachedCount(), attachedBefore) << c.name;
        EXPECT_EQ(capture.countAt("ITamHierarchy", 2, c.message), 1u) << c.name;
        // A count of 1 means that just the reference of CreatedProxy is left, so the failed
        // activation has given back what it took.
        EXPECT_EQ(proxy.proxy()->RefCount(), 1) << c.name;
    }
}

// The second argument is the cookie that the refused attach leaves behind. The proxy stores it
// even though the activation fails, so that undoing the step has something to work with. 4242
// differs from the 0 in the table above, which could not show this.
TEST_F(Activation, ARefusedAttachKeepsTheCookieItLeftForTheDetach) {
    TamHierarchyProxy* proxy = create();
    ORTAEventHelper::RefuseNextAttach(0x80001234u, 4242);
    EXPECT_EQ(proxy->Activate(nullptr), 0x80001234u);
    EXPECT_EQ(proxy->GetEventCookie(), 4242u);
}
