// What ORTAProxyImpl does for a proxy beyond its registries: the framework's deactivation, the
// runtime's events and the availability of systems and services.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component_doubles.h"
#include "hmi/text_var.h"

using namespace Hmi;
using namespace Hmi::ComponentTest;

namespace {

// Runs `work` on a thread of its own. A registry that kept its lock across a cancellation would
// block the cancellation's RemoveRequest for ever; that shows here as a clear failure instead of
// a hung test program.
void RunOrAbort(const std::function<void()>& work, const char* what) {
    // The promise is shared between both sides, so the detached thread still has a valid one to
    // fulfil even if this function has stopped waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The thread is detached because joining a blocked one would hang just like the call it runs.
    // The thread gets its own copy of `work`, but whatever that lambda captured by reference still
    // lives in the caller.
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    // A normal return ends the wait at once; the 30 seconds only bound a blocked call. Aborting is
    // needed here rather than a failed expectation, since returning would destroy the fixture and
    // locals that the stuck thread still refers to.
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return: a registry lock is held across the call\n", what);
        std::abort();
    }
}

// Minimal runtime info whose count starts at one for its creator. The private destructor leaves
// Release as the way to end it and keeps it off the stack.
class RuntimeInfo : public IHmiRuntimeInfo {
  public:
    explicit RuntimeInfo(std::uint32_t ownId) : m_ownId(ownId) {}
    int AddRef() override { return ++m_references; }
    int Release() override {
        // The new count is kept in a local because m_references no longer exists after `delete
        // this`, and because a second read could already show another thread's change.
        const int remaining = --m_references;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override {
        if (iid == IID_IHmiUnknown || iid == IID_IHmiRuntimeInfo) {
            // Counted before the pointer is handed out: a successful query owes the object one
            // Release, a refused one yields null and owes nothing.
            AddRef();
            *out = this;
            return HMI_S_OK;
        }
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }
    unsigned int GetRuntimeName(TextVar& out) override {
        out.setText(CharString("Test"));
        return HMI_S_OK;
    }
    std::uint32_t GetOwnSystemId() override { return m_ownId; }

  private:
    ~RuntimeInfo() override = default;
    std::uint32_t m_ownId;
    std::atomic<int> m_references{1};
};

// The interface table and the event attachments are reached through static functions and outlast a
// single test, so the fixture starts from a reset table and insists that no attachment is left
// over.
class ProxyDeactivation : public ::testing::Test {
  protected:
    void SetUp() override {
        CHmiRuntime::Reset();
        ASSERT_EQ(ORTAEventHelper::AttachedCount(), 0u);
    }
    // TearDown runs before the fixture's members are destroyed, so a target that the runtime lets
    // go of here can still reach m_log.
    void TearDown() override { CHmiRuntime::Reset(); }

    // m_target stays a plain, uncounted pointer after this. It is valid only while the runtime
    // keeps its entry, that is until the reset in TearDown.
    void installTarget() {
        m_target = new FakeRegisterTarget(m_log);
        CHmiRuntime::SetInterface(IID_IRegisterTarget, m_target);
        m_target->Release();  // the runtime holds it now
    }

    // A request the registry alone holds: it is destroyed when it removes itself.
    FakeRequest* addRequest(std::uint32_t contextId, std::vector<std::uint32_t> systems,
                            const DestroyedFlag& destroyed) {
        auto* request = new FakeRequest(&m_proxy, contextId, std::move(systems), &m_log, destroyed);
        // registerIn adds the registry's reference to a request that starts at zero. The returned
        // pointer is uncounted and must not be used once the request has removed itself. EXPECT is
        // used because ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(request->registerIn(m_proxy));
        return request;
    }

    std::string proxyIdText() const { return m_proxy.m_proxyId.toString().c_str(); }

    CallLog m_log;
    // Members are destroyed in reverse order, so the proxy goes while the log that its requests
    // write to still exists.
    TestProxy m_proxy;
    FakeRegisterTarget* m_target = nullptr;
};

// The log proves the order. The detach writes no entry of its own; it shows as attached=0 inside
// the target's entry, which could not read so if the target had been unregistered first.
TEST_F(ProxyDeactivation, DetachesThenUnregistersTargetAndServiceThenEndsEveryRequest) {
    installTarget();
    auto* callback = new FakeEventCallback;
    std::uint32_t cookie = 0;
    ASSERT_EQ(ORTAEventHelper::AttachEvents(m_proxy.m_proxyId, callback, cookie), HMI_S_OK);
    // One reference belongs to this test and one to the attachment. After the deactivation only
    // the test's may remain.
    ASSERT_EQ(callback->references(), 2);
    const DestroyedFlag firstGone = MakeDestroyedFlag();
    const DestroyedFlag secondGone = MakeDestroyedFlag();
    addRequest(31, {1, 2}, firstGone);
    addRequest(32, {3}, secondGone);

    // Starts as something other than HMI_S_OK, so a result that was never assigned cannot pass as
    // success.
    unsigned int result = 0xFFFFFFFFu;
    RunOrAbort(
        [&] {
            result = m_proxy.OnDeactivateImpl(m_proxy.m_name, callback, cookie, m_proxy.m_proxyId);
        },
        "OnDeactivateImpl");

    EXPECT_EQ(result, HMI_S_OK);
    const std::vector<std::string> log = m_log.entries();
    // Two unregistrations plus one cancellation for each of the two requests. This must be an
    // ASSERT because the lines below index into the log.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "UnregisterTarget " + proxyIdText() + " null id attached=0");
    EXPECT_EQ(log[1], "UnregisterService " + proxyIdText());
    // Only the tail is sorted: the order among the requests is not part of the contract, while the
    // first two entries are still compared in place.
    std::vector<std::string> cancellations(log.begin() + 2, log.end());
    std::sort(cancellations.begin(), cancellations.end());
    EXPECT_EQ(cancellations,
              (std::vector<std::string>{"CancelAllSubRequests 31", "CancelAllSubRequests 32"}));

    // Each request removed itself and went with the registry's reference: the snapshot's
    // references came back as well.
    EXPECT_EQ(m_proxy.RequestCount(), 0u);
    // The requests are deleted by now and cannot be asked anything. The flag is shared with the
    // test and so can still be read.
    EXPECT_TRUE(firstGone->load());
    EXPECT_TRUE(secondGone->load());
    EXPECT_EQ(callback->references(), 1);
    EXPECT_EQ(m_target->references(), 1);  // the runtime's only
    callback->Release();
}

// Chooses the step that fails: without installTarget the runtime has no target to unregister from,
// without attach the cookie matches no attachment. `expected` is the result that must come back.
struct DeactivationFailure {
    // Becomes part of the test's name, so it has to be unique among the rows and made of letters,
    // digits or underscores.
    const char* name;
    bool installTarget;
    bool attach;
    unsigned int expected;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class ProxyDeactivationFailure : public ProxyDeactivation,
                                 public ::testing::WithParamInterface<DeactivationFailure> {};

// A failure is reported, but nothing stops the rest: requests are ended in every case.
TEST_P(ProxyDeactivationFailure, ReportsTheFailureAndStillEndsTheRequests) {
    const DeactivationFailure& failure = GetParam();
    if (failure.installTarget) {
        installTarget();
    }
    auto* callback = new FakeEventCallback;
    std::uint32_t cookie = 4242;  // names no attachment
    if (failure.attach) {
        // Overwrites the made-up 4242 with a real cookie. In the rows that skip this, 4242 stays
        // and the detach has nothing to find.
        ASSERT_EQ(ORTAEventHelper::AttachEvents(m_proxy.m_proxyId, callback, cookie), HMI_S_OK);
    }
    const DestroyedFlag gone = MakeDestroyedFlag();
    addRequest(41, {1}, gone);

    // Zero is none of the expected errors, so an unassigned result fails in each row.
    unsigned int result = 0;
    RunOrAbort(
        [&] {
            result = m_proxy.OnDeactivateImpl(m_proxy.m_name, callback, cookie, m_proxy.m_proxyId);
        },
        "OnDeactivateImpl");

    EXPECT_EQ(result, failure.expected);
    EXPECT_TRUE(gone->load());
    EXPECT_EQ(m_proxy.RequestCount(), 0u);
    // Holds in each row, though for different reasons: the attachment was either detached or never
    // made.
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), 0u);
    const std::vector<std::string> log = m_log.entries();
    // The service is unregistered through the same target, so the entry appears exactly when a
    // target is installed. In the UnknownCookie row this also proves that the failed detach did
    // not cut the sequence short.
    const bool unregistered =
        std::find(log.begin(), log.end(), "UnregisterService " + proxyIdText()) != log.end();
    EXPECT_EQ(unregistered, failure.installTarget);
    EXPECT_EQ(callback->references(), 1);
    callback->Release();
}

// The first two rows break one step each. The third breaks both and expects HMI_E_NOT_FOUND from
// the earlier detach, not HMI_E_NOINTERFACE from the later target lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyDeactivationFailure,
    ::testing::Values(DeactivationFailure{"NoRegisterTarget", false, true, HMI_E_NOINTERFACE},
                      DeactivationFailure{"UnknownCookie", true, false, HMI_E_NOT_FOUND},
                      DeactivationFailure{"BothFailTheDetachIsReported", false, false,
                                          HMI_E_NOT_FOUND}),
    [](const ::testing::TestParamInfo<DeactivationFailure>& param) { return param.param.name; });

// System 4 belongs to requests 51 and 52 but not to 53. Request 51 keeps system 3, 52 has nothing
// left and ends, 53 is untouched, so two of the three stay registered.
TEST_F(ProxyDeactivation, DisconnectCancelsThatSystemOfEveryRequest) {
    const DestroyedFlag twoSystemsGone = MakeDestroyedFlag();
    const DestroyedFlag onlyThatSystemGone = MakeDestroyedFlag();
    const DestroyedFlag otherSystemGone = MakeDestroyedFlag();
    // Only the pointers of 51 and 53 are kept. The disconnect destroys request 52, so a pointer to
    // it would dangle.
    FakeRequest* twoSystems = addRequest(51, {3, 4}, twoSystemsGone);
    addRequest(52, {4}, onlyThatSystemGone);
    FakeRequest* otherSystem = addRequest(53, {5}, otherSystemGone);

    RunOrAbort([&] { m_proxy.OnRemoteSysDisconnect(4); }, "OnRemoteSysDisconnect");

    EXPECT_FALSE(m_proxy.IsSystemAvailable(4));
    EXPECT_TRUE(m_proxy.IsSystemAvailable(3));
    // The request that had only system 4 ended and went; the others stay with what is left.
    EXPECT_TRUE(onlyThatSystemGone->load());
    EXPECT_FALSE(twoSystemsGone->load());
    EXPECT_FALSE(otherSystemGone->load());
    EXPECT_EQ(m_proxy.RequestCount(), 2u);
    // Exactly one entry: system 4 was cancelled once and system 3 not at all.
    EXPECT_EQ(twoSystems->cancelled(),
              (std::vector<std::pair<std::uint32_t, unsigned int>>{{4, 0x81006166u}}));
    EXPECT_EQ(twoSystems->systems(), (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(otherSystem->cancelled().empty());
    // The one reference is the registry's. Whatever the disconnect counted while it went through
    // the requests has been given back.
    EXPECT_EQ(twoSystems->references(), 1u);
    EXPECT_EQ(otherSystem->references(), 1u);

    m_proxy.OnRemoteSysConnect(4);
    EXPECT_TRUE(m_proxy.IsSystemAvailable(4));

    // Ends the two survivors while the proxy still exists. Each drops its last reference here, so
    // neither pointer may be used afterwards.
    twoSystems->CancelAllSubRequests();
    otherSystem->CancelAllSubRequests();
    EXPECT_TRUE(twoSystemsGone->load());
    EXPECT_TRUE(otherSystemGone->load());
}

// The event's value carries the system number, here 9. The request also has system 8, so it
// survives the event and can still be asked what was cancelled.
TEST_F(ProxyDeactivation, DisconnectEventReachesTheRequestsThroughOnEventImpl) {
    const DestroyedFlag gone = MakeDestroyedFlag();
    FakeRequest* request = addRequest(61, {8, 9}, gone);

    m_proxy.OnEventImpl(IID_IHmiProxy, HMI_EVENT_REMOTE_SYS_DISCONNECT, 9, DynVar());

    EXPECT_EQ(
        request->cancelled(),
        (std::vector<std::pair<std::uint32_t, unsigned int>>{{9, HMI_E_SYSTEM_NOT_AVAILABLE}}));
    EXPECT_FALSE(m_proxy.IsSystemAvailable(9));
    request->CancelAllSubRequests();
    EXPECT_TRUE(gone->load());
}

// Records which IHmiProxy operation an event reached.
class RecordingProxy : public TestProxy {
  public:
    // None of these overrides calls its base, so no availability changes and no request is
    // cancelled: what gets recorded is purely the choice that OnEventImpl made.
    void OnLocalConnect() override { m_calls.push_back("OnLocalConnect"); }
    void OnLocalDisconnect() override { m_calls.push_back("OnLocalDisconnect"); }
    void OnRemoteSysConnect(unsigned int s) override { record("OnRemoteSysConnect", s); }
    void OnRemoteSysDisconnect(unsigned int s) override { record("OnRemoteSysDisconnect", s); }
    void OnReduSwitchToActive(unsigned int s) override { record("OnReduSwitchToActive", s); }
    void OnReduSwitchToPassive(unsigned int s) override { record("OnReduSwitchToPassive", s); }
    // The overload with an id and the one without leave different texts, so the record also shows
    // which of the two was picked.
    void OnServiceAvailable(unsigned int s, const UuidVar& id) override {
        record("OnServiceAvailable", s, &id);
    }
    void OnServiceAvailable(unsigned int s) override { record("OnServiceAvailable", s); }
    void OnServiceUnavailable(unsigned int s, const UuidVar& id) override {
        record("OnServiceUnavailable", s, &id);
    }
    void OnServiceUnavailable(unsigned int s) override { record("OnServiceUnavailable", s); }
    void OnReduPassiveConnect() override { m_calls.push_back("OnReduPassiveConnect"); }

    std::vector<std::string> m_calls;

  private:
    // System 4 without an id gives "OnServiceAvailable(4)"; with one, the id's text follows after
    // a comma. The id is turned into text at once, since the reference is only good during the
    // call.
    void record(const char* name, unsigned int systemId, const UuidVar* id = nullptr) {
        std::string call = std::string(name) + "(" + std::to_string(systemId);
        if (id != nullptr) {
            call += ", " + std::string(id->toString().c_str());
        }
        m_calls.push_back(call + ")");
    }
};

// Spelled the way UuidVar::toString prints it, because the expected calls below contain the same
// text.
constexpr const char* kServiceText = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";

struct EventCase {
    std::uint32_t eventId;
    std::uint32_t value;
    int data;              // 0 none, 1 a service id first, 2 a text first
    const char* expected;  // empty: reaches nothing
};

TEST(ProxyEvents, EachEventReachesItsOperation) {
    // The service rows show that the type of the first data item decides: a UuidVar selects the
    // overload with an id, while no data, or a TextVar with the very same characters, selects the
    // one without. The last three rows are event numbers that must be ignored, even when a service
    // id comes along.
    const EventCase cases[] = {
        {HMI_EVENT_LOCAL_CONNECT, 0, 0, "OnLocalConnect"},
        {HMI_EVENT_LOCAL_DISCONNECT, 0, 0, "OnLocalDisconnect"},
        {HMI_EVENT_REMOTE_SYS_CONNECT, 7, 0, "OnRemoteSysConnect(7)"},
        {HMI_EVENT_REMOTE_SYS_DISCONNECT, 8, 0, "OnRemoteSysDisconnect(8)"},
        {HMI_EVENT_REDU_SWITCH_TO_ACTIVE, 2, 0, "OnReduSwitchToActive(2)"},
        {HMI_EVENT_REDU_SWITCH_TO_PASSIVE, 3, 0, "OnReduSwitchToPassive(3)"},
        {HMI_EVENT_SERVICE_AVAILABLE, 4, 1,
         "OnServiceAvailable(4, A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF)"},
        {HMI_EVENT_SERVICE_AVAILABLE, 4, 0, "OnServiceAvailable(4)"},
        {HMI_EVENT_SERVICE_AVAILABLE, 4, 2, "OnServiceAvailable(4)"},
        {HMI_EVENT_SERVICE_UNAVAILABLE, 5, 1,
         "OnServiceUnavailable(5, A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF)"},
        {HMI_EVENT_SERVICE_UNAVAILABLE, 5, 0, "OnServiceUnavailable(5)"},
        {HMI_EVENT_REDU_PASSIVE_CONNECT, 0, 0, "OnReduPassiveConnect"},
        {0, 1, 0, ""},
        {10, 1, 0, ""},
        {0xFFFFFFFFu, 1, 1, ""},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE("event " + std::to_string(c.eventId) + " data " + std::to_string(c.data));
        // A fresh proxy for each row, so m_calls holds nothing from the row before.
        RecordingProxy proxy;
        DynVar data;
        if (c.data == 1) {
            data.append(UuidVar(kServiceText));
            // A second item after the id must not disturb the choice.
            data.append(TextVar("more"));
        } else if (c.data == 2) {
            data.append(TextVar(kServiceText));
        }
        proxy.OnEventImpl(IID_IHmiProxy, c.eventId, c.value, data);
        if (*c.expected == '\0') {
            EXPECT_TRUE(proxy.m_calls.empty());
        } else {
            // Compares the whole list, so a second or an additional operation fails as well as a
            // wrong one.
            EXPECT_EQ(proxy.m_calls, std::vector<std::string>{c.expected});
        }
    }
}

// The proxy already exists when the runtime info is installed, so its own number, 17, has to be
// found out afterwards. System 18 stands for a remote one that the local connection must not
// affect.
TEST_F(ProxyDeactivation, LocalSystemFollowsTheLocalConnectionUnderNumberZeroAndItsOwnNumber) {
    auto* info = new RuntimeInfo(17);
    CHmiRuntime::SetInterface(IID_IHmiRuntimeInfo, info);
    info->Release();

    EXPECT_TRUE(m_proxy.IsSystemAvailable(0));
    EXPECT_TRUE(m_proxy.IsSystemAvailable(17));
    m_proxy.InitialConnectionCheck();
    m_proxy.OnLocalDisconnect();
    EXPECT_FALSE(m_proxy.IsSystemAvailable(0));
    EXPECT_FALSE(m_proxy.IsSystemAvailable(17));
    EXPECT_TRUE(m_proxy.IsSystemAvailable(18));
    m_proxy.OnLocalConnect();
    EXPECT_TRUE(m_proxy.IsSystemAvailable(0));
    EXPECT_TRUE(m_proxy.IsSystemAvailable(17));

    // Disconnected again so that the following check has something to change; with the system
    // already available it would prove nothing.
    m_proxy.OnLocalDisconnect();
    m_proxy.InitialConnectionCheck();  // finds the local system connected
    EXPECT_TRUE(m_proxy.IsSystemAvailable(0));
}

TEST_F(ProxyDeactivation, RedundancyAndServiceEventsAreRecordedWithoutCancellingAnything) {
    const DestroyedFlag gone = MakeDestroyedFlag();
    FakeRequest* request = addRequest(71, {2}, gone);
    // A service besides the proxy's own. It shows that the mark belongs to a pair of system and
    // service: unavailable on system 2, it is still available on system 3, and the own service on
    // system 2 is unaffected.
    const UuidVar other(kServiceText);

    m_proxy.OnReduSwitchToPassive(2);
    EXPECT_TRUE(m_proxy.IsSystemPassive(2));
    m_proxy.OnReduSwitchToActive(2);
    EXPECT_FALSE(m_proxy.IsSystemPassive(2));

    m_proxy.OnServiceUnavailable(2, other);
    EXPECT_FALSE(m_proxy.IsServiceAvailable(2, other));
    EXPECT_TRUE(m_proxy.IsServiceAvailable(2, m_proxy.m_serviceId));
    EXPECT_TRUE(m_proxy.IsServiceAvailable(3, other));
    // Without a service id the event concerns the proxy's own service.
    m_proxy.OnServiceUnavailable(2);
    EXPECT_FALSE(m_proxy.IsServiceAvailable(2, m_proxy.m_serviceId));
    m_proxy.OnServiceAvailable(2);
    EXPECT_TRUE(m_proxy.IsServiceAvailable(2, m_proxy.m_serviceId));
    m_proxy.OnServiceAvailable(2, other);
    EXPECT_TRUE(m_proxy.IsServiceAvailable(2, other));
    // Has no state to check here; it only must not disturb the expectations below.
    m_proxy.OnReduPassiveConnect();

    // After all these events system 2 still counts as available and its request is whole, unlike
    // after a disconnect.
    EXPECT_TRUE(m_proxy.IsSystemAvailable(2));
    EXPECT_TRUE(request->cancelled().empty());
    request->CancelAllSubRequests();
    EXPECT_TRUE(gone->load());
}

TEST(ProxyBookkeeping, DeactivationFlagsAndTheTraceSettingsOfTheProxy) {
    TestProxy proxy;
    EXPECT_FALSE(proxy.HasRegisteredDeactivation());
    proxy.RegisterDeactivation();
    EXPECT_TRUE(proxy.HasRegisteredDeactivation());
    proxy.UnregisterDeactivation();
    EXPECT_FALSE(proxy.HasRegisteredDeactivation());
    EXPECT_TRUE(proxy.GetShutdownDeactivation());
    proxy.SetShutdownDeactivation(false);
    EXPECT_FALSE(proxy.GetShutdownDeactivation());

    EXPECT_EQ(proxy.GetConfigurationChangeMonitor(), nullptr);
    EXPECT_EQ(proxy.CallbacksInProgress(), 0u);
    EXPECT_FALSE(proxy.IsProcessingDisabled());
    ASSERT_NE(proxy.GetTraceSettings(), nullptr);
    // Compared by address: the proxy uses the engine inside the counted record, not a copy of it.
    EXPECT_EQ(proxy.traceEngine(), &proxy.GetTraceSettings()->engine);
    EXPECT_EQ(proxy.traceEngine()->Level(), 0u);
}

// A request keeps the record it counted on after the proxy is gone.
TEST(ProxyBookkeeping, TraceSettingsOutliveTheProxyWhileCounted) {
    // Declared outside the block so that it can be used after the proxy is destroyed, which is
    // valid only because of the AddRef inside.
    ProxyTraceSettings* settings = nullptr;
    {
        TestProxy proxy;
        settings = proxy.GetTraceSettings();
        settings->name = "kept";
        // Two means the proxy's reference and this one, so GetTraceSettings itself hands out none.
        // The proxy's goes at the closing brace, which is why the Release below arrives at zero.
        EXPECT_EQ(settings->AddRef(), 2);
    }
    EXPECT_STREQ(settings->name.c_str(), "kept");
    EXPECT_EQ(settings->Release(), 0);
}

}  // namespace
