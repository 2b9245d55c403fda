// The component base, the runtime's interface table and the event helper.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "component_doubles.h"
#include "hmi/ort_component.h"
#include "hmi/text_var.h"
#include "hmi/trace_library.h"

using namespace Hmi;
using namespace Hmi::ComponentTest;

namespace {

// --- ORTAComponent ---------------------------------------------------------------------------

class TestComponent : public ORTAComponent {
  public:
    TestComponent(const char* name, DestroyedFlag destroyed)
        : ORTAComponent(TextVar(name)), m_destroyed(std::move(destroyed)) {}

    unsigned int QueryInterface(const UuidVar& /*iid*/, IHmiUnknown** out) override {
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }
    unsigned int Initialize(const TextVar&, IConfigurationReader*) override { return HMI_S_OK; }
    // The hook runs before the result is returned, so whatever it does falls in the middle of the
    // activation.
    unsigned int OnActivate() override {
        if (duringActivate) {
            duringActivate();
        }
        return activateResult;
    }
    unsigned int OnDeactivate() override {
        // Read first, before the nested call or the hook can have any influence on the state.
        activatedDuringDeactivate = IsActivated();
        ++deactivations;
        if (nested) {
            nestedResult = Deactivate();
        }
        if (duringDeactivate) {
            duringDeactivate();
        }
        // The base calls OnDeactivate even on a component that is not activated, so the override
        // has to report HMI_E_WRONG_STATE for that case itself. It does so after the hooks, which
        // lets a test act inside such a deactivation too.
        if (!IsActivated()) {
            return HMI_E_WRONG_STATE;
        }
        return deactivateResult;
    }

    unsigned int activateResult = HMI_S_OK;
    unsigned int deactivateResult = HMI_S_OK;
    bool activatedDuringDeactivate = false;
    // Stays set during the inner call, so a nested Deactivate that got through to OnDeactivate
    // would recurse without end.
    bool nested = false;  // asks for a second deactivation from inside the first
    unsigned int nestedResult = HMI_S_OK;
    int deactivations = 0;
    // Run inside OnActivate and OnDeactivate: what another thread may do at that moment.
    std::function<void()> duringActivate;
    std::function<void()> duringDeactivate;

  private:
    // Runs when the last Release deletes the component. The flag is shared with the test, which
    // reads it afterwards.
    ~TestComponent() override { m_destroyed->store(true); }
    DestroyedFlag m_destroyed;
};

TEST(Component, ActivationStateFollowsTheResultsOfOnActivateAndOnDeactivate) {
    struct Case {
        const char* name;
        unsigned int activateResult;
        unsigned int deactivateResult;
        bool activatedAfterActivate;
        unsigned int expectedDeactivate;
        bool sawActivatedInOnDeactivate;
    };
    // A result of 1 is not HMI_S_OK but still leaves the component activated. After a failed
    // activation Deactivate still reaches OnDeactivate, which sees the component as not activated
    // and says so. A failing OnDeactivate passes its error on, yet the component counts as
    // deactivated afterwards.
    const Case cases[] = {
        {"both succeed", HMI_S_OK, HMI_S_OK, true, HMI_S_OK, true},
        {"success with a note", 0x00000001u, HMI_S_OK, true, HMI_S_OK, true},
        {"activation fails", HMI_E_PRECONDITION, HMI_S_OK, false, HMI_E_WRONG_STATE, false},
        {"deactivation fails", HMI_S_OK, HMI_E_NOT_FOUND, true, HMI_E_NOT_FOUND, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DestroyedFlag destroyed = MakeDestroyedFlag();
        auto* component = new TestComponent("Component1", destroyed);
        // A component starts at zero references. Without this one, a balanced AddRef and Release
        // during a call would delete it under the test.
        component->AddRef();
        component->activateResult = c.activateResult;
        component->deactivateResult = c.deactivateResult;
        EXPECT_FALSE(component->IsActivated());

        EXPECT_EQ(component->Activate(nullptr), c.activateResult);
        EXPECT_EQ(component->IsActivated(), c.activatedAfterActivate);
        EXPECT_EQ(component->Deactivate(), c.expectedDeactivate);
        EXPECT_EQ(component->activatedDuringDeactivate, c.sawActivatedInOnDeactivate);
        EXPECT_FALSE(component->IsActivated());
        // A second deactivation finds nothing to do.
        EXPECT_EQ(component->Deactivate(), HMI_E_WRONG_STATE);
        EXPECT_FALSE(component->IsActivated());
        component->Release();
        EXPECT_TRUE(destroyed->load());
    }
}

TEST(Component, CountsItsReferencesAndIsDeletedByTheLastRelease) {
    const DestroyedFlag destroyed = MakeDestroyedFlag();
    auto* component = new TestComponent("Counted", destroyed);
    // Zero, where Counted and ProxyTraceSettings start at one: the first AddRef makes the first
    // owner.
    EXPECT_EQ(component->RefCount(), 0);
    EXPECT_EQ(component->AddRef(), 1);
    EXPECT_EQ(component->AddRef(), 2);
    EXPECT_EQ(component->Release(), 1);
    EXPECT_FALSE(destroyed->load());
    EXPECT_EQ(component->Release(), 0);
    EXPECT_TRUE(destroyed->load());
}

TEST(Component, ASecondDeactivationWhileOneRunsIsRefused) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto* component = new TestComponent("C", destroyed);
    component->AddRef();
    ASSERT_EQ(component->Activate(nullptr), HMI_S_OK);
    component->nested = true;
    // The outer call succeeds while the one made from inside OnDeactivate is refused before it
    // reaches OnDeactivate again, which is why the counter stays at one.
    EXPECT_EQ(component->Deactivate(), HMI_S_OK);
    EXPECT_EQ(component->nestedResult, HMI_E_WRONG_STATE);
    EXPECT_EQ(component->deactivations, 1);
    EXPECT_FALSE(component->IsActivated());
    component->Release();
    EXPECT_TRUE(destroyed->load());
}

TEST(Component, ActivationAndDeactivationDoNotOverlap) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto* component = new TestComponent("C", destroyed);
    component->AddRef();

    // An activation that completed while a deactivation of the not activated component ran
    // was marked undone by it, with everything registered.
    unsigned int inner = HMI_S_OK;
    // The hook writes to a local of this test, so it has to be cleared before that local goes or
    // another deactivation runs.
    component->duringDeactivate = [&] { inner = component->Activate(nullptr); };
    // Both calls give HMI_E_WRONG_STATE for different reasons: the outer because the component was
    // never activated, the inner because an activation may not start while a deactivation is
    // running.
    EXPECT_EQ(component->Deactivate(), HMI_E_WRONG_STATE);
    EXPECT_EQ(inner, HMI_E_WRONG_STATE);
    EXPECT_FALSE(component->IsActivated());
    // Cleared so that the deactivations further down do not try to activate the component again.
    component->duringDeactivate = nullptr;

    // A deactivation during an activation finds nothing to undo yet and does not start.
    component->duringActivate = [&] { inner = component->Deactivate(); };
    EXPECT_EQ(component->Activate(nullptr), HMI_S_OK);
    EXPECT_EQ(inner, HMI_E_WRONG_STATE);
    // The one deactivation counted is the earlier one on the component that was not activated. The
    // refused call did not reach OnDeactivate.
    EXPECT_EQ(component->deactivations, 1);
    EXPECT_TRUE(component->IsActivated());
    component->duringActivate = nullptr;

    // With no other call running and the component activated, the same Deactivate now goes
    // through.
    EXPECT_EQ(component->Deactivate(), HMI_S_OK);
    EXPECT_FALSE(component->IsActivated());
    component->Release();
    EXPECT_TRUE(destroyed->load());
}

TEST(Component, NameStaticnessAndDeactivationOffset) {
    const DestroyedFlag destroyed = MakeDestroyedFlag();
    auto* component = new TestComponent("TamHierarchyProxy_1", destroyed);
    component->AddRef();
    TextVar name;
    // The name is available in two ways, filled into a variable with a result code or returned
    // directly. Both must give the text passed to the constructor.
    EXPECT_EQ(component->GetInstanceName(name), HMI_S_OK);
    EXPECT_STREQ(name.c_str(), "TamHierarchyProxy_1");
    EXPECT_STREQ(component->InstanceName().c_str(), "TamHierarchyProxy_1");
    EXPECT_EQ(component->IsStatic(), 0u);
    EXPECT_EQ(component->GetDeactivationOffset(), 0);
    component->SetDeactivationOffset(7);
    EXPECT_EQ(component->GetDeactivationOffset(), 7);
    component->Release();
}

// --- ProxyTraceSettings ----------------------------------------------------------------------

class ObservedTraceSettings : public ProxyTraceSettings {
  public:
    explicit ObservedTraceSettings(DestroyedFlag destroyed) : m_destroyed(std::move(destroyed)) {}

  private:
    // The destructor is virtual, so the base's Release ends up here and the flag tells when the
    // record is really deleted.
    ~ObservedTraceSettings() override { m_destroyed->store(true); }
    DestroyedFlag m_destroyed;
};

TEST(TraceSettings, TheLastReleaseEndsTheEngineAndTheRecord) {
    const DestroyedFlag destroyed = MakeDestroyedFlag();
    // The record starts with one reference for its creator, so the AddRef below gives two.
    auto* settings = new ObservedTraceSettings(destroyed);
    // The engine's handle is stored inside the record itself. Zero means success here, whereas
    // trace_engine_register_flag_checked below answers with something other than zero when it
    // succeeds.
    ASSERT_EQ(trace_engine_create("ComponentTest", "SettingsEngine", 0, 0, 0,
                                  &settings->engine.m_handle, &settings->engine),
              0);
    // Copied out because the record holding it is gone when the last check needs the handle.
    const Tracing::TraceHandle handle = settings->engine.m_handle;
    ASSERT_NE(handle, nullptr);
    // Serves as a probe for a live engine. It has to succeed now, or the zero expected at the end
    // would prove nothing.
    ASSERT_NE(trace_engine_register_flag_checked(handle, "Probe", 0), 0);

    EXPECT_EQ(settings->AddRef(), 2);
    EXPECT_EQ(settings->Release(), 1);
    EXPECT_FALSE(destroyed->load());
    // A release that is not the last leaves the engine running, so the probe still succeeds.
    EXPECT_NE(trace_engine_register_flag_checked(handle, "Probe", 0), 0);
    EXPECT_EQ(settings->Release(), 0);
    EXPECT_TRUE(destroyed->load());
    // The engine is no longer live.
    EXPECT_EQ(trace_engine_register_flag_checked(handle, "Probe", 0), 0);
}

TEST(TraceSettings, FlagsAreStoredByIndexOneToTen) {
    auto* settings = new ProxyTraceSettings;
    // Indexes 1 and 10 are the two ends of the valid range. Writes to 0 and 11 are dropped and
    // both read as 0. The 99 would show up if they were clamped instead: index 11 taken as 10
    // would turn 13 into 99.
    settings->SetFlag(1, 4);
    settings->SetFlag(10, 13);
    settings->SetFlag(0, 99);
    settings->SetFlag(11, 99);
    EXPECT_EQ(settings->GetFlag(1), 4);
    EXPECT_EQ(settings->GetFlag(10), 13);
    EXPECT_EQ(settings->GetFlag(0), 0);
    EXPECT_EQ(settings->GetFlag(11), 0);
    EXPECT_EQ(settings->Release(), 0);  // no engine: nothing to end
}

// --- CHmiRuntime -----------------------------------------------------------------------------

class Counted : public IHmiUnknown {
  public:
    // The count starts at one for the creator, so an object held by the test and the runtime
    // counts two.
    int AddRef() override { return ++m_references; }
    int Release() override {
        // The decrement and the test use one atomic result, so only the thread that brings the
        // count to zero deletes the object.
        const int remaining = --m_references;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    unsigned int QueryInterface(const UuidVar& /*iid*/, IHmiUnknown** out) override {
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }
    int references() const { return m_references.load(); }

  private:
    ~Counted() override = default;
    std::atomic<int> m_references{1};
};

// The interface table is static and shared by the whole test program. It is emptied on both sides,
// so that no test sees another's entries or leaves references behind.
class Runtime : public ::testing::Test {
  protected:
    void SetUp() override { CHmiRuntime::Reset(); }
    void TearDown() override { CHmiRuntime::Reset(); }
};

TEST_F(Runtime, HandsOutInstalledInterfacesWithAReferenceForTheCaller) {
    auto* object = new Counted;
    // Starts as a valid pointer on purpose: the failed lookup below has to overwrite it with null,
    // not just leave it alone.
    IHmiUnknown* out = object;
    EXPECT_EQ(CHmiRuntime::GetInterface(IID_IRpcCall, &out), HMI_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CHmiRuntime::GetInterface(IID_IRpcCall, nullptr), HMI_E_POINTER);

    // The runtime takes a reference of its own, which makes two with the creator's. Each
    // successful lookup then adds one for the caller to release, here the third.
    CHmiRuntime::SetInterface(IID_IRpcCall, object);
    EXPECT_EQ(object->references(), 2);
    ASSERT_EQ(CHmiRuntime::GetInterface(IID_IRpcCall, &out), HMI_S_OK);
    EXPECT_EQ(out, object);
    EXPECT_EQ(object->references(), 3);
    out->Release();
    // Another id is another entry.
    EXPECT_EQ(CHmiRuntime::GetInterface(IID_IRegisterTarget, &out), HMI_E_NOINTERFACE);

    // Null removes the entry and gives back the runtime's reference, leaving the creator's.
    CHmiRuntime::SetInterface(IID_IRpcCall, nullptr);
    EXPECT_EQ(object->references(), 1);
    EXPECT_EQ(CHmiRuntime::GetInterface(IID_IRpcCall, &out), HMI_E_NOINTERFACE);
    object->Release();
}

TEST_F(Runtime, ReplacingReleasesTheOldObjectAndResetReleasesAll) {
    auto* first = new Counted;
    auto* second = new Counted;
    auto* info = new Counted;
    CHmiRuntime::SetInterface(IID_IRpcCall, first);
    CHmiRuntime::SetInterface(IID_IHmiRuntimeInfo, info);
    // Replaces the entry: the runtime drops its reference to `first` and takes one to `second`,
    // while the entry for the runtime info is left alone.
    CHmiRuntime::SetInterface(IID_IRpcCall, second);
    EXPECT_EQ(first->references(), 1);
    EXPECT_EQ(second->references(), 2);
    // Setting the same object again has to balance: one reference taken, one given back, still
    // two.
    CHmiRuntime::SetInterface(IID_IRpcCall, second);  // the same object again
    EXPECT_EQ(second->references(), 2);

    // Switched off so that the reset below has something to restore; it covers the running state
    // as well as the table.
    CHmiRuntime::SetRunning(false);
    EXPECT_EQ(CHmiRuntime::IsRunning(), 0u);
    CHmiRuntime::Reset();
    EXPECT_NE(CHmiRuntime::IsRunning(), 0u);
    EXPECT_EQ(second->references(), 1);
    EXPECT_EQ(info->references(), 1);
    first->Release();
    second->Release();
    info->Release();
}

TEST_F(Runtime, ConcurrentLookupsAndReplacementsKeepCountsBalanced) {
    constexpr int kObjects = 4;
    std::vector<Counted*> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(new Counted);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                IHmiUnknown* out = nullptr;
                if (CHmiRuntime::GetInterface(IID_IRpcCall, &out) == HMI_S_OK) {
                    // Uses the object while the main thread may already have replaced it in the
                    // table, which only works because the lookup counted a reference for this
                    // reader. The first Release answers this AddRef, the second the lookup.
                    out->AddRef();
                    out->Release();
                    out->Release();
                }
            }
        });
    }
    // 2000 replacements in turn over four objects, so each is installed 500 times and each
    // installation drops the one before.
    for (int round = 0; round < 2000; ++round) {
        CHmiRuntime::SetInterface(IID_IRpcCall,
                                  objects[static_cast<std::size_t>(round % kObjects)]);
    }
    // Takes the last object out of the table, so that the final counts contain nothing but the
    // test's own references. Readers still running simply find no interface.
    CHmiRuntime::SetInterface(IID_IRpcCall, nullptr);
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (Counted* object : objects) {
        EXPECT_EQ(object->references(), 1);
        object->Release();
    }
}

// --- ORTAEventHelper -------------------------------------------------------------------------

class Events : public ::testing::Test {
  protected:
    // Attachments are shared by the whole program. Checking at both ends catches a test that
    // leaves one behind in that test, not in a later one.
    void SetUp() override { ASSERT_EQ(ORTAEventHelper::AttachedCount(), 0u); }
    void TearDown() override { EXPECT_EQ(ORTAEventHelper::AttachedCount(), 0u); }
};

TEST_F(Events, AttachCountsDetachReleasesAndRaiseDeliversToEveryAttachedCallback) {
    auto* first = new FakeEventCallback;
    auto* second = new FakeEventCallback;
    const UuidVar component("11111111-2222-4333-8444-555555555555");

    // The cookie is written into the callback's own field, where a handler can find it when it
    // wants to detach itself.
    ASSERT_EQ(ORTAEventHelper::AttachEvents(component, first, first->cookie), HMI_S_OK);
    ASSERT_EQ(ORTAEventHelper::AttachEvents(component, second, second->cookie), HMI_S_OK);
    // Zero is no valid cookie; a failed attach leaves it behind. Later attachments get higher
    // cookies.
    EXPECT_NE(first->cookie, 0u);
    EXPECT_GT(second->cookie, first->cookie);
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), 2u);
    EXPECT_EQ(first->references(), 2);

    DynVar data;
    data.append(UuidVar(component));
    ORTAEventHelper::RaiseEvent(HMI_EVENT_SERVICE_AVAILABLE, 3, data);
    for (FakeEventCallback* callback : {first, second}) {
        const auto events = callback->events();
        // The element is read below, so an empty list has to stop the test here.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].eventId, HMI_EVENT_SERVICE_AVAILABLE);
        EXPECT_EQ(events[0].value, 3u);
        EXPECT_EQ(events[0].source, nullptr);
        EXPECT_EQ(events[0].dataSize, 1u);
        EXPECT_EQ(callback->references(), 2);  // the delivery's reference came back
    }

    // A cookie of another callback, an unknown cookie, no callback: all refused.
    EXPECT_EQ(ORTAEventHelper::DetachEvents(first, second->cookie), HMI_E_NOT_FOUND);
    // A detach needs the callback and its cookie to match. None of these refusals may remove
    // anything, so both attachments are still counted below.
    EXPECT_EQ(ORTAEventHelper::DetachEvents(first, 0), HMI_E_NOT_FOUND);
    EXPECT_EQ(ORTAEventHelper::DetachEvents(nullptr, first->cookie), HMI_E_NOT_FOUND);
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), 2u);

    EXPECT_EQ(ORTAEventHelper::DetachEvents(first, first->cookie), HMI_S_OK);
    EXPECT_EQ(first->references(), 1);
    // A cookie works once: after the detach it no longer names an attachment.
    EXPECT_EQ(ORTAEventHelper::DetachEvents(first, first->cookie), HMI_E_NOT_FOUND);

    ORTAEventHelper::RaiseEvent(HMI_EVENT_LOCAL_DISCONNECT, 0, DynVar());
    // The first callback still has only the event from before its detach, the second has one from
    // each of the two raises.
    EXPECT_EQ(first->events().size(), 1u);
    EXPECT_EQ(second->events().size(), 2u);

    EXPECT_EQ(ORTAEventHelper::DetachEvents(second, second->cookie), HMI_S_OK);
    first->Release();
    second->Release();
}

TEST_F(Events, AttachWithoutCallbackFailsAndLeavesNoCookie) {
    // Not zero at the start, so the check below shows that the failing call cleared it.
    std::uint32_t cookie = 77;
    EXPECT_EQ(ORTAEventHelper::AttachEvents(UuidVar(), nullptr, cookie), HMI_E_POINTER);
    EXPECT_EQ(cookie, 0u);
}

// The attachment holds the only reference: a callback that detaches itself while it handles
// the event must stay alive until its delivery returns, and goes afterwards.
TEST_F(Events, ACallbackMayDetachItselfDuringDelivery) {
    const DestroyedFlag destroyed = MakeDestroyedFlag();
    auto* callback = new FakeEventCallback(destroyed);
    ASSERT_EQ(ORTAEventHelper::AttachEvents(UuidVar(), callback, callback->cookie), HMI_S_OK);
    callback->Release();  // only the attachment holds it now
    unsigned int detachResult = 0xFFFFFFFFu;
    bool aliveDuringDelivery = false;
    // The handler may write to locals of this test because RaiseEvent delivers before it returns.
    callback->onEvent = [&](FakeEventCallback& self) {
        detachResult = ORTAEventHelper::DetachEvents(&self, self.cookie);
        // Read after the detach has dropped the attachment's reference, so only the one taken for
        // the delivery can still keep the callback alive.
        aliveDuringDelivery = !destroyed->load();
    };

    ORTAEventHelper::RaiseEvent(HMI_EVENT_LOCAL_CONNECT, 0, DynVar());

    EXPECT_EQ(detachResult, HMI_S_OK);
    EXPECT_TRUE(aliveDuringDelivery);
    // The callback is deleted by now, so only the flag and the locals may be looked at.
    EXPECT_TRUE(destroyed->load());
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), 0u);
}

// A callback detached by an earlier delivery of the same event does not get it any more.
TEST_F(Events, ACallbackDetachedByAnotherDuringDeliveryIsSkipped) {
    auto* detacher = new FakeEventCallback;
    auto* victim = new FakeEventCallback;
    ASSERT_EQ(ORTAEventHelper::AttachEvents(UuidVar(), detacher, detacher->cookie), HMI_S_OK);
    ASSERT_EQ(ORTAEventHelper::AttachEvents(UuidVar(), victim, victim->cookie), HMI_S_OK);
    // Without this order the test would show nothing: a victim served first would rightly have
    // received the event.
    ASSERT_LT(detacher->cookie, victim->cookie);  // delivered in attachment order
    // The victim stays valid after the detach because the test still holds its own reference.
    detacher->onEvent = [victim](FakeEventCallback&) {
        ORTAEventHelper::DetachEvents(victim, victim->cookie);
    };

    ORTAEventHelper::RaiseEvent(HMI_EVENT_LOCAL_CONNECT, 0, DynVar());

    EXPECT_EQ(detacher->events().size(), 1u);
    EXPECT_TRUE(victim->events().empty());
    // Back to the test's reference: neither the attachment nor the delivery that skipped it holds
    // another.
    EXPECT_EQ(victim->references(), 1);
    EXPECT_EQ(ORTAEventHelper::DetachEvents(detacher, detacher->cookie), HMI_S_OK);
    detacher->Release();
    victim->Release();
}

TEST_F(Events, ConcurrentAttachDetachAndRaiseKeepCountsBalanced) {
    constexpr int kThreads = 4;
    std::vector<FakeEventCallback*> callbacks;
    for (int t = 0; t < kThreads; ++t) {
        callbacks.push_back(new FakeEventCallback);
    }
    std::atomic<bool> stop{false};
    // Raises without a pause, so that deliveries meet attachments at any stage. A delivery may
    // still hold a reference when the detach has already returned.
    std::thread raiser([&] {
        while (!stop.load()) {
            ORTAEventHelper::RaiseEvent(HMI_EVENT_REMOTE_SYS_CONNECT, 1, DynVar());
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            FakeEventCallback* callback = callbacks[static_cast<std::size_t>(t)];
            for (int round = 0; round < 500; ++round) {
                std::uint32_t cookie = 0;
                // The detach runs only if the attach succeeded, so the cookie is valid there. Four
                // threads with 500 rounds give 2000 pairs.
                if (ORTAEventHelper::AttachEvents(UuidVar(), callback, cookie) != HMI_S_OK ||
                    ORTAEventHelper::DetachEvents(callback, cookie) != HMI_S_OK) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    stop.store(true);
    // The raiser has to end before the counts are checked, because a delivery in progress would
    // still hold a reference.
    raiser.join();
    EXPECT_EQ(failures.load(), 0);
    for (FakeEventCallback* callback : callbacks) {
        EXPECT_EQ(callback->references(), 1);
        callback->Release();
    }
}

}  // namespace
