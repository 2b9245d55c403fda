// The request object: its lock word, the split of its keys into sub-requests, its context id,
// its reference counting and its registration in the proxy.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hmi/ort_proxy_impl.h"
#include "hmi/platform.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"
#include "requests/abort_lock_word.h"
#include "tests/requests/request_fixture.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// --- The lock and abort word -------------------------------------------------------------------

TEST(AbortLockWord, MovesOnlyAlongItsFourStates) {
    // The word combines a lock bit of 1 with an abort bit of 16, which gives 0 free, 1 locked, 16
    // aborted and free, 17 aborted and locked.
    AbortLockWord word;
    // A value the word never takes, so that any write by a successful release would show at the
    // end.
    std::uint32_t found = 99;
    EXPECT_EQ(word.Value(), 0u);
    word.Acquire();
    EXPECT_EQ(word.Value(), 1u);
    EXPECT_TRUE(word.Release(false, found));
    EXPECT_EQ(word.Value(), 0u);
    word.Acquire();
    // The abort bit is added while the lock is held: 1 becomes 17.
    word.SetAborted();
    EXPECT_EQ(word.Value(), 17u);
    EXPECT_TRUE(word.IsAborted());
    // The argument tells Release which state the caller expects. With true it goes from 17 to 16,
    // giving up the lock but keeping the abort mark.
    EXPECT_TRUE(word.Release(true, found));
    EXPECT_EQ(word.Value(), 16u);
    // An aborted word can still be locked, and the mark survives any number of lock and release
    // rounds: 16, 17, 16.
    word.Acquire();
    EXPECT_EQ(word.Value(), 17u);
    EXPECT_TRUE(word.Release(true, found));
    EXPECT_EQ(word.Value(), 16u);
    EXPECT_EQ(found, 99u);  // untouched by successful releases
}

// Release succeeds only from the exact value it is told to expect, 1 without an abort and 17 with
// one. In each of these cases the word holds something else, so Release returns false, reports the
// value it found and leaves the word alone.
TEST(AbortLockWord, ReleaseChangesNothingUnlessTheWordIsLockedAsExpected) {
    struct Case {
        bool lock;
        bool abort;
        bool releaseAborted;
        std::uint32_t value;
    };
    // Free words, and a locked word whose abort bit differs from what the caller expects.
    const Case cases[] = {{false, false, false, 0u},
                          {false, true, true, 16u},
                          {true, false, true, 1u},
                          {true, true, false, 17u}};
    for (const Case& c : cases) {
        AbortLockWord word;
        // The word is locked for the abort cases as well, so that the mark is set by a holder.
        if (c.lock || c.abort) {
            word.Acquire();
        }
        if (c.abort) {
            word.SetAborted();
        }
        std::uint32_t ignored = 0;
        // Brings the aborted word from 17 to 16, the state that is marked but free.
        if (!c.lock && c.abort) {
            ASSERT_TRUE(word.Release(true, ignored));
        }
        ASSERT_EQ(word.Value(), c.value);
        std::uint32_t found = 0;
        EXPECT_FALSE(word.Release(c.releaseAborted, found)) << c.value;
        EXPECT_EQ(found, c.value);
        EXPECT_EQ(word.Value(), c.value);
    }
}

// Four threads add 2000 each to a plain counter. If two of them ever held the word at once,
// updates could be lost and the sum would fall short of 8000.
TEST(AbortLockWord, ExcludesOtherHolders) {
    AbortLockWord word;
    long counter = 0;  // guarded by the word only
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                word.Acquire();
                ++counter;
                std::uint32_t found = 0;
                EXPECT_TRUE(word.Release(false, found));
            }
        });
    }
    // All threads must have ended before the counter is read, and before the word and the counter,
    // which they use by reference, go out of scope.
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(word.Value(), 0u);
}

// --- Sub-requests ------------------------------------------------------------------------------

using RequestModel = RequestTest;

// System 0 means the own system, so the four keys fall into two groups: 10, 11 and 12 for system
// 1, and 13 for system 7. What is outstanding counts the groups, not the keys.
TEST_F(RequestModel, OwnSystemAndSystemZeroBecomeOneSubRequest) {
    DynVar keys;
    keys.append(VeloIdentifierVar(0, 10, 0, 0, 0, 0));
    keys.append(VeloIdentifierVar(kOwnSystem, 11, 0, 0, 0, 0));
    keys.append(VeloIdentifierVar(0, 12, 0, 0, 0, 0));
    keys.append(VeloIdentifierVar(7, 13, 0, 0, 0, 0));
    auto* request = new TestRequest(active.proxy());
    ASSERT_EQ(request->InitializeRequest(keys, false, nullptr), HMI_S_OK);

    const std::vector<std::uint32_t> systems = request->systems();
    ASSERT_EQ(Sorted(systems), (std::vector<std::uint32_t>{kOwnSystem, 7}));
    EXPECT_EQ(request->GetRemainingSubRequests(), 2u);
    // The fixture resets this to 0, so the value shows that splitting the keys fetched the own
    // system's number.
    EXPECT_EQ(s_localSystem.load(), kOwnSystem);
    // The order of the groups is not assumed. With two of them, the other one is at 1 - own.
    const std::size_t own = systems[0] == kOwnSystem ? 0 : 1;
    const DynVar ownKeys = request->systemKeys()[own];
    ASSERT_EQ(ownKeys.size(), 3u);
    std::vector<std::uint32_t> serials;
    for (std::size_t i = 0; i < ownKeys.size(); ++i) {
        // Component 1 is the second constructor argument, here the number that tells the keys
        // apart.
        serials.push_back(static_cast<const VeloIdentifierVar&>(ownKeys.at(i)).component(1));
    }
    EXPECT_EQ(Sorted(serials), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(request->systemKeys()[1 - own].size(), 1u);
    request->CancelAllSubRequests();
}

// A key list handed over (InitializeRequest with an rvalue) gives the same sub-requests, results
// and traces as one passed by reference; the sub-request takes the keys instead of a copy.
TEST_F(RequestModel, AHandedOverKeyListGivesTheSameSubRequestsAsACopiedOne) {
    // Holds a text among the identifiers to show that both ways of passing the list treat a
    // foreign value alike.
    DynVar mixed = Keys({0, 7, kOwnSystem});
    mixed.append(TextVar("not a key"));
    const struct {
        const char* name;
        DynVar keys;
    } cases[] = {{"one system", Keys({3})},
                 {"one system, three keys", Keys({4, 4, 4})},
                 {"system 0 and the own system", Keys({0, kOwnSystem})},
                 {"two systems", Keys({5, 6})},
                 {"with a value that is no identifier", mixed},
                 {"empty", DynVar()}};
    // Each case creates two requests from equal keys, one by reference and one by handing the list
    // over, and compares systems, keys, outstanding count and creation trace.
    for (const auto& c : cases) {
        capture.clear();
        auto* copied = new TestRequest(active.proxy());
        ASSERT_EQ(copied->InitializeRequest(c.keys, false, nullptr), HMI_S_OK) << c.name;
        const std::string copiedCreated =
            "Proxy P: Created request " + std::to_string(copied->GetContextId());

        // A separate, non-const copy is needed: the cases are const, and moving from a const list
        // would select the copying overload and test the same path twice.
        DynVar handed = c.keys;
        auto* taken = new TestRequest(active.proxy());
        ASSERT_EQ(taken->InitializeRequest(std::move(handed), false, nullptr), HMI_S_OK) << c.name;

        // The order must agree as well, since the key lists are then compared index by index.
        EXPECT_EQ(taken->systems(), copied->systems()) << c.name;
        ASSERT_EQ(taken->systemKeys().size(), copied->systemKeys().size()) << c.name;
        for (std::size_t i = 0; i < copied->systemKeys().size(); ++i) {
            EXPECT_TRUE(taken->systemKeys()[i] == copied->systemKeys()[i]) << c.name << " " << i;
        }
        EXPECT_EQ(taken->GetRemainingSubRequests(), copied->GetRemainingSubRequests()) << c.name;
        EXPECT_EQ(capture.count(copiedCreated), 1u) << c.name;
        EXPECT_EQ(
            capture.count("Proxy P: Created request " + std::to_string(taken->GetContextId())), 1u)
            << c.name;
        // Both requests have to end within the round, because the check after the loop expects no
        // live request.
        copied->CancelAllSubRequests();
        taken->CancelAllSubRequests();
    }
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// When all keys name the same system there is nothing to split, so the whole list moves into the
// single sub-request and the caller's variable is left empty.
TEST_F(RequestModel, AKeyListOfOneSystemIsTakenOverAsItIs) {
    DynVar keys = Keys({9, 9});
    // A copy made beforehand, since the original is empty by the time the keys are compared.
    const DynVar expected = keys;
    auto* request = new TestRequest(active.proxy());
    ASSERT_EQ(request->InitializeRequest(std::move(keys), true, nullptr), HMI_S_OK);
    EXPECT_TRUE(keys.empty());  // NOLINT(bugprone-use-after-move): taken over, not copied
    ASSERT_EQ(request->systems(), (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(request->systemKeys()[0] == expected);
    request->CancelAllSubRequests();

    // Passed by reference, the caller's list stays as it was.
    DynVar kept = Keys({9, 9});
    auto* copying = new TestRequest(active.proxy());
    ASSERT_EQ(copying->InitializeRequest(kept, true, nullptr), HMI_S_OK);
    EXPECT_TRUE(kept == expected);
    copying->CancelAllSubRequests();
}

// Every call creates a request and its last answer destroys it: the block is kept for the next.
TEST_F(RequestModel, TheBlockOfADestroyedRequestServesTheNextOne) {
    if (HMI_ADDRESS_SANITIZER) {
        GTEST_SKIP() << "kept blocks would hide a use after free from the address sanitizer";
    }
    auto* first = new TestRequest(active.proxy());
    // Used only to compare addresses; it is not dereferenced after the delete.
    const void* block = first;
    // A request that was never initialised is not registered and has no references, so its creator
    // deletes it directly.
    delete first;
    auto* second = new TestRequest(active.proxy());
    // No other request is created or destroyed in between, so the block just given back is the one
    // handed out.
    EXPECT_EQ(static_cast<const void*>(second), block);
    ASSERT_EQ(second->InitializeRequest(Keys({2}), false, nullptr), HMI_S_OK);
    second->CancelAllSubRequests();  // the last reference: back to the kept blocks
    auto* third = new TestRequest(active.proxy());
    EXPECT_EQ(static_cast<const void*>(third), block);
    delete third;
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// Both an empty list and a list without any identifier are accepted. The request is registered and
// traced like any other, but has no sub-request whose answer could end it.
TEST_F(RequestModel, KeysThatNameNoSystemRegisterARequestWithNothingOutstanding) {
    DynVar noIdentifiers;
    noIdentifiers.append(TextVar("not a key"));
    for (const DynVar& keys : {DynVar(), noIdentifiers}) {
        capture.clear();
        auto* request = new TestRequest(active.proxy());
        EXPECT_EQ(request->InitializeRequest(keys, false, nullptr), HMI_S_OK);
        EXPECT_TRUE(Registered(request));
        EXPECT_EQ(request->GetRemainingSubRequests(), 0u);
        EXPECT_TRUE(request->systems().empty());
        EXPECT_EQ(request->RefCount(), 1u);
        EXPECT_EQ(
            capture.count("Proxy P: Created request " + std::to_string(request->GetContextId())),
            1u);
        // Drops the registry's reference, the only one, and so destroys the request. Nothing else
        // would, as it is never executed here.
        request->RemoveFromProxy();
    }
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// A failed lookup of the own system must not be remembered. The first request keeps system 0 as it
// is, and the cached number stays 0, so the next request tries again.
TEST_F(RequestModel, WithoutRuntimeInformationSystemZeroIsUsedUntilItIsAvailable) {
    runtime.removeInterface(RuntimeInterface::RuntimeInfo);
    TestRequest* first = NewRequest({0});
    EXPECT_EQ(first->systems(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(s_localSystem.load(), 0u);

    runtime.installInterface(RuntimeInterface::RuntimeInfo);
    // Reads made earlier do not matter; only the difference caused by the two requests below is
    // checked.
    const std::size_t readsBefore = runtime.runtimeInfo().ownSystemIdReads();
    TestRequest* second = NewRequest({0});
    // With the number known, 0 and the own system fall together into one sub-request.
    TestRequest* third = NewRequest({0, kOwnSystem});
    EXPECT_EQ(second->systems(), (std::vector<std::uint32_t>{kOwnSystem}));
    EXPECT_EQ(third->systems(), (std::vector<std::uint32_t>{kOwnSystem}));
    // Fetched once and kept.
    EXPECT_EQ(runtime.runtimeInfo().ownSystemIdReads(), readsBefore + 1);
    for (TestRequest* request : {first, second, third}) {
        request->CancelAllSubRequests();
    }
}

// Each request takes its id when it is constructed, without being initialised, and the counter is
// left holding the id of the next one.
TEST_F(RequestModel, ContextIdsFollowTheOrderOfCreation) {
    auto* a = new TestRequest(active.proxy());
    auto* b = new TestRequest(active.proxy());
    auto* c = new TestRequest(active.proxy());
    EXPECT_EQ(b->GetContextId(), a->GetContextId() + 1);
    EXPECT_EQ(c->GetContextId(), b->GetContextId() + 1);
    EXPECT_EQ(s_contextCounter.load(), c->GetContextId() + 1);
    // Never registered: owned by their creator alone.
    for (TestRequest* request : {a, b, c}) {
        // A count of 0 means that no reference owns the object, so a plain delete is right here.
        // Once a request is registered, the registry's reference owns it and it must end through
        // Release.
        EXPECT_EQ(request->RefCount(), 0u);
        delete request;
    }
}

// --- Reference counting ------------------------------------------------------------------------

TEST_F(RequestModel, EveryReferenceIsCountedExactlyOnce) {
    ProxyTraceSettings* settings = active.proxy()->GetTraceSettings();
    // The proxy's side holds references of its own, so the test compares against this starting
    // value instead of a fixed number.
    const int settingsBefore = CurrentCount(settings);
    auto reply = MakeCounted<RecordingReply>();
    auto other = MakeCounted<RecordingReply>();

    auto* request = new TestRequest(active.proxy());
    EXPECT_EQ(request->RefCount(), 0u);
    // The request holds the trace settings from construction on, before it is initialised.
    EXPECT_EQ(CurrentCount(settings), settingsBefore + 1);
    ASSERT_EQ(request->InitializeRequest(Keys({2}), false, reply.get()), HMI_S_OK);
    // One reference is the test's and one the request's.
    EXPECT_EQ(reply->references(), 2);
    EXPECT_EQ(request->RefCount(), 1u);  // the registry's, added by the request

    // The same reply again changes nothing; another one takes the place of the first.
    EXPECT_EQ(request->InitializeRequest(DynVar(), false, reply.get()), HMI_E_REQUEST_EXISTS);
    EXPECT_EQ(reply->references(), 2);
    // The call fails because the id is already registered, yet the client is exchanged before
    // that: the first reply falls back to 1 reference and the new one rises to 2. The registry's
    // single reference to the request is not added again.
    EXPECT_EQ(request->InitializeRequest(DynVar(), false, other.get()), HMI_E_REQUEST_EXISTS);
    EXPECT_EQ(reply->references(), 1);
    EXPECT_EQ(other->references(), 2);
    EXPECT_EQ(request->RefCount(), 1u);

    // A lookup adds one, which the finder gives back.
    ORTAProxyMultiRequestBase* found = active.proxy()->FindRequest(request->GetContextId());
    ASSERT_EQ(found, request->base());
    // The registry's reference and the one added by the lookup.
    EXPECT_EQ(request->RefCount(), 2u);
    found->Release();

    // The probe remains usable after the reply is gone, so it can tell whether the reply was
    // destroyed.
    const auto probe = other->probe();
    // Leaves the request as the last holder, so the reply must go when the request ends.
    other.reset();
    request->CancelAllSubRequests();  // ends it and drops the registry's reference
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
    EXPECT_TRUE(probe->destroyed());
    EXPECT_EQ(CurrentCount(settings), settingsBefore);
    EXPECT_EQ(reply->references(), 1);
}

// When two requests share a context id, the registry keeps the first. The second is left with no
// references, so its creator still has to delete it, and the first remains registered and
// untouched.
TEST_F(RequestModel, ARequestThatTheRegistryRefusesStaysWithItsCreator) {
    auto reply = MakeCounted<RecordingReply>();
    auto* stored = new TestRequest(active.proxy());
    ASSERT_EQ(stored->InitializeRequest(Keys({2}), false, nullptr), HMI_S_OK);
    // The counter wraps round to a context id still in use.
    s_contextCounter.store(stored->GetContextId());
    // The id is taken in the constructor, which is why the counter has to be set back before this
    // line.
    auto* twin = new TestRequest(active.proxy());
    ASSERT_EQ(twin->GetContextId(), stored->GetContextId());
    capture.clear();

    // The twin asks for another system, so the clash comes from the id alone.
    EXPECT_EQ(twin->InitializeRequest(Keys({3}), false, reply.get()), HMI_E_REQUEST_EXISTS);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "Proxy P: Request with context ID " +
                                  std::to_string(twin->GetContextId()) + " exists already."),
              1u);
    EXPECT_FALSE(capture.containsSubstring("Created request"));
    EXPECT_EQ(twin->RefCount(), 0u);
    // The refused request still holds the client's reply and lets go of it only when it is
    // deleted.
    EXPECT_EQ(reply->references(), 2);
    // The lookup must lead to the first request, not to the twin. It adds a reference that has to
    // be given back.
    EXPECT_EQ(active.proxy()->FindRequest(twin->GetContextId()), stored->base());
    stored->base()->Release();  // the lookup's

    // Deleting the twin must not take the entry of the first request out of the registry, although
    // both have the same id.
    delete twin;
    EXPECT_EQ(reply->references(), 1);
    EXPECT_TRUE(Registered(stored));
    stored->CancelAllSubRequests();
}

// A proxy whose registry is looked up by another thread the moment a request is stored: the
// lookup adds its reference and gives it back before AddRequest returns.
class LookedUpAtOnceProxy final : public ORTAProxyImpl {
  public:
    LookedUpAtOnceProxy() { m_traceSettings->name = "L"; }

    // Plays the other thread in a fixed order: the base class stores the request, then a finder
    // takes a reference and returns it before the caller regains control. If the registry's
    // reference were added only after this, the finder's release would drop the count to 0 and
    // destroy the request.
    bool AddRequest(ORTAProxyMultiRequestBase* request) override {
        if (!ORTAProxyImpl::AddRequest(request)) {
            return false;
        }
        ORTAProxyMultiRequestBase* found = FindRequest(request->GetContextId());
        // Release returns what is left, so adding 1 gives the count while the finder held its
        // reference: 1 left means 2 seen.
        countSeenByFinder = found->Release() + 1;
        return true;
    }

    // The proxy lives on the test's stack, so its references are not counted and Release never
    // deletes it.
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    unsigned int QueryInterface(const UuidVar&, IHmiUnknown** out) override {
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }
    unsigned int SetProxyServiceId(const UuidVar&) override { return HMI_S_OK; }
    unsigned int GetProxyServiceId(UuidVar& id) override {
        id = UuidVar("0F0E0D0C-0B0A-0908-0706-050403020100");
        return HMI_S_OK;
    }
    unsigned int GetProxyId(UuidVar& id) override {
        id = UuidVar("00010203-0405-0607-0809-0A0B0C0D0E0F");
        return HMI_S_OK;
    }
    // The same id every time, which is enough for a proxy that registers a single request.
    unsigned int NewContextId() override { return 4242; }
    Tracing::TraceEngine* GetTraceEngine() override { return m_traceEngine; }
    ProxyTraceSettings* GetTraceSettings() override { return m_traceSettings; }
    const CharString* GetProxyName() override { return &m_traceSettings->name; }

    std::uint32_t countSeenByFinder = 0;
};

// Runs without the fixture: the proxy above needs no activation, and the key names system 2, so
// the own system's number plays no part.
TEST(RequestRegistration, ALookupAsSoonAsTheRequestIsStoredDoesNotEndIt) {
    LookedUpAtOnceProxy proxy;
    auto* request = new TestRequest(&proxy);
    ASSERT_EQ(request->InitializeRequest(Keys({2}), false, nullptr), HMI_S_OK);
    // The registry's reference was there before the finder's came and went.
    EXPECT_EQ(proxy.countSeenByFinder, 2u);
    // The request must have survived the finder, with the registry as its one remaining holder.
    EXPECT_EQ(TestRequest::s_alive.load(), 1);
    EXPECT_EQ(request->RefCount(), 1u);
    request->CancelAllSubRequests();
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// The first removal takes the registry's reference. The second finds no entry, so it may only
// warn; if it released again, it would take the reference that the test holds.
TEST_F(RequestModel, RemovingTwiceOnlyWarnsTheSecondTime) {
    TestRequest* request = NewRequest({2});
    const std::string id = std::to_string(request->GetContextId());
    // Without this reference the first removal would destroy the request, and the second call
    // would use a dead object.
    request->base()->AddRef();  // held like the routing holds it
    capture.clear();

    request->RemoveFromProxy();
    EXPECT_FALSE(Registered(request));
    EXPECT_EQ(request->RefCount(), 1u);
    EXPECT_EQ(capture.count("Proxy P: Removing request " + id), 1u);

    request->RemoveFromProxy();
    EXPECT_EQ(request->RefCount(), 1u);
    EXPECT_EQ(
        capture.countAt("ITamHierarchy", 3,
                        "Proxy P: Request " + id + " not stored in the proxy, won't be removed"),
        1u);
    // Still 1 in total, so the second attempt did not trace a removal.
    EXPECT_EQ(capture.count("Proxy P: Removing request " + id), 1u);
    request->base()->Release();
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// The request and its call context are two views of one object. Either view must hand out the same
// pointer for an interface, and IID_IHmiUnknown leads to the request view from both, so that
// comparing those pointers tells whether two views belong together.
TEST_F(RequestModel, QueryInterfaceHandsOutTheViewsCounted) {
    TestRequest* request = NewRequest({2});
    struct Case {
        const UuidVar* iid;
        IHmiUnknown* expected;
    };
    const Case cases[] = {
        {&IID_IHmiUnknown, static_cast<IHmiUnknown*>(request->request())},
        {&IID_IHmiRequest, static_cast<IHmiUnknown*>(request->request())},
        {&IID_ICallContext, static_cast<IHmiUnknown*>(request->callContext())},
    };
    for (IHmiUnknown* view : {static_cast<IHmiUnknown*>(request->request()),
                              static_cast<IHmiUnknown*>(request->callContext())}) {
        for (const Case& c : cases) {
            IHmiUnknown* out = nullptr;
            EXPECT_EQ(view->QueryInterface(*c.iid, &out), HMI_S_OK);
            EXPECT_EQ(out, c.expected);
            // The registry's reference plus the one that QueryInterface added for the caller, who
            // has to release it.
            EXPECT_EQ(request->RefCount(), 2u);
            EXPECT_EQ(out->Release(), 1);
        }
        // Starts as a valid pointer, so that the null afterwards shows that a refused query clears
        // the result.
        IHmiUnknown* out = request->request();
        EXPECT_EQ(view->QueryInterface(IID_IRpcCall, &out), HMI_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(view->QueryInterface(IID_IHmiRequest, nullptr), HMI_E_POINTER);
        // Neither refusal may leave a reference behind.
        EXPECT_EQ(request->RefCount(), 1u);
    }
    // All three tables count on the one object.
    EXPECT_EQ(request->request()->AddRef(), 2);
    EXPECT_EQ(request->callContext()->AddRef(), 3);
    EXPECT_EQ(request->AddRef(), 4u);  // the concrete type reaches the same count
    // A release through any view lowers the common count, whichever view the reference was taken
    // through: 4 becomes 3 here and 2 on the next line.
    EXPECT_EQ(request->callContext()->Release(), 3);
    EXPECT_EQ(request->base()->Release(), 2u);
    request->CancelAllSubRequests();
    // Cancelling gives up the registry's reference, which leaves the one the test still holds.
    EXPECT_EQ(TestRequest::s_alive.load(), 1);
    // The last reference, through a secondary table, deletes the whole request.
    EXPECT_EQ(request->request()->Release(), 0);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
}

// Releasing without holding the lock meets the value 0 where 1 is expected. The value is traced
// and the word stays free, so a later acquire and release work normally.
TEST_F(RequestModel, AReleaseThatFindsTheWordUnlockedIsReportedAndChangesNothing) {
    TestRequest* request = NewRequest({2});
    capture.clear();
    request->ReleaseAbortLock();
    EXPECT_EQ(request->lockWord(), 0u);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2, "Proxy P: Unexpected value in m_abortLock: 0"),
              1u);
    request->AcquireAbortLock();
    EXPECT_EQ(request->lockWord(), 1u);
    request->ReleaseAbortLock();
    EXPECT_EQ(request->lockWord(), 0u);
    // Counts by the format text, whatever value was filled in. It is still 1, so the properly
    // paired release reported nothing.
    EXPECT_EQ(capture.countFormat("Proxy %1: Unexpected value in m_abortLock: %2"), 1u);
    request->CancelAllSubRequests();
}

}  // namespace
