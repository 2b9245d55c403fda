// The request and subscription registries of ORTAProxyImpl: keyed by context id, counted
// lookups, no reference of their own, safe under many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "component_doubles.h"

using namespace Hmi;
using namespace Hmi::ComponentTest;

namespace {

TEST(ProxyRegistry, AddAndRemoveLeaveTheReferenceCountAlone) {
    TestProxy proxy;
    // A new FakeRequest starts with no reference at all, so the AddRef below makes it one.
    auto* request = new FakeRequest(&proxy, 7, {1});
    request->AddRef();  // the test's

    // AddRequest stores the pointer without counting it. Whoever registers a request must
    // therefore supply the reference that stands for the registry, as registerIn does.
    ASSERT_TRUE(proxy.AddRequest(request));
    EXPECT_EQ(request->references(), 1u);
    EXPECT_TRUE(proxy.ContainsRequest(7));
    EXPECT_EQ(proxy.RequestCount(), 1u);

    proxy.RemoveRequest(request);
    EXPECT_EQ(request->references(), 1u);
    EXPECT_FALSE(proxy.ContainsRequest(7));
    EXPECT_EQ(proxy.RequestCount(), 0u);
    request->Release();
}

TEST(ProxyRegistry, FindRequestHandsOutOneReferenceOrNull) {
    TestProxy proxy;
    auto* request = new FakeRequest(&proxy, 11, {1});
    ASSERT_TRUE(request->registerIn(proxy));

    // The extra reference keeps the request alive for the finder even if another thread removes it
    // in the meantime. The finder has to release it.
    ORTAProxyMultiRequestBase* found = proxy.FindRequest(11);
    ASSERT_EQ(found, request);
    EXPECT_EQ(request->references(), 2u);
    found->Release();
    EXPECT_EQ(request->references(), 1u);

    // An id that is not registered gives null, and then there is nothing to release.
    EXPECT_EQ(proxy.FindRequest(12), nullptr);
    EXPECT_EQ(proxy.FindRequest(0), nullptr);

    request->CancelAllSubRequests();  // removes itself, drops the registry's reference
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

// Both requests carry id 5, so the id cannot tell them apart and RemoveRequest has to go by the
// object. Otherwise a refused request that cleans up after itself would throw out the registered
// one.
TEST(ProxyRegistry, RefusesASecondRequestWithTheSameContextIdAndRemovesOnlyThatVeryObject) {
    TestProxy proxy;
    auto* first = new FakeRequest(&proxy, 5, {1});
    auto* second = new FakeRequest(&proxy, 5, {1});
    // The test holds one reference to each, because AddRequest counts nothing and both objects
    // must survive their removal.
    first->AddRef();
    second->AddRef();

    ASSERT_TRUE(proxy.AddRequest(first));
    EXPECT_FALSE(proxy.AddRequest(second));
    EXPECT_FALSE(proxy.AddRequest(nullptr));

    // Removing the refused one must not take the registered one out.
    proxy.RemoveRequest(second);
    ORTAProxyMultiRequestBase* found = proxy.FindRequest(5);
    EXPECT_EQ(found, first);
    // EXPECT_EQ lets the test run on, so a failed lookup must not lead to a call through null.
    if (found != nullptr) {
        found->Release();
    }

    proxy.RemoveRequest(first);
    EXPECT_FALSE(proxy.ContainsRequest(5));
    proxy.RemoveRequest(nullptr);  // ignored

    // Neither the refusals nor the removals, including the one that found nothing, changed a
    // count.
    EXPECT_EQ(first->references(), 1u);
    EXPECT_EQ(second->references(), 1u);
    first->Release();
    second->Release();
}

// A request carries the registry's link itself, so one registry at a time holds it.
TEST(ProxyRegistry, ARequestThatOneProxyHoldsIsRefusedByAnotherUntilItIsRemoved) {
    TestProxy first;
    TestProxy second;
    auto* request = new FakeRequest(&first, 9, {1});
    request->AddRef();  // the test's

    // The proxy given to the constructor does not decide where the request is registered: further
    // down the second proxy accepts it as well.
    ASSERT_TRUE(first.AddRequest(request));
    // The id is not the reason for this refusal, since `second` has no request 9. The request's
    // link is already in use by `first`.
    EXPECT_FALSE(second.AddRequest(request));
    EXPECT_FALSE(second.ContainsRequest(9));
    second.RemoveRequest(request);  // not there: changes nothing
    EXPECT_TRUE(first.ContainsRequest(9));
    EXPECT_EQ(first.RequestCount(), 1u);

    first.RemoveRequest(request);
    // The removal above freed the link, so the same object can now be registered here.
    ASSERT_TRUE(second.AddRequest(request));
    EXPECT_TRUE(second.ContainsRequest(9));
    EXPECT_FALSE(first.ContainsRequest(9));
    second.RemoveRequest(request);
    EXPECT_EQ(second.RequestCount(), 0u);
    EXPECT_EQ(request->references(), 1u);
    request->Release();
}

// Requests whose context ids fall into the same shard are kept apart by their ids.
TEST(ProxyRegistry, ManyRequestsAreEachFoundByTheirOwnId) {
    TestProxy proxy;
    std::vector<FakeRequest*> requests;
    // The ids are 3, 6, up to 300. An id plus one is therefore never registered, which gives the
    // loop below a certain miss beside each hit, such as 4 next to 3.
    for (std::uint32_t id = 1; id <= 100; ++id) {
        requests.push_back(new FakeRequest(&proxy, id * 3, {1}));
        ASSERT_TRUE(requests.back()->registerIn(proxy));
    }
    EXPECT_EQ(proxy.RequestCount(), 100u);
    const std::vector<ORTAProxyMultiRequestBase*> snapshot = proxy.SnapshotRequests();
    EXPECT_EQ(snapshot.size(), 100u);
    // Each entry of a snapshot carries a reference. Without these releases the cancellations below
    // would leave the requests undeleted.
    for (ORTAProxyMultiRequestBase* request : snapshot) {
        request->Release();
    }
    for (FakeRequest* request : requests) {
        ORTAProxyMultiRequestBase* found = proxy.FindRequest(request->GetContextId());
        EXPECT_EQ(found, request);
        if (found != nullptr) {
            found->Release();
        }
        EXPECT_FALSE(proxy.ContainsRequest(request->GetContextId() + 1));
    }
    // Removed in another order than registered.
    for (std::size_t i = 0; i < requests.size(); i += 2) {
        // Takes out indexes 0, 2, 4 and so on, which are ids 3, 9, 15. The second loop then checks
        // that the ones between are still found after their neighbours left. The cancelled
        // pointers dangle from here on.
        requests[i]->CancelAllSubRequests();
    }
    for (std::size_t i = 1; i < requests.size(); i += 2) {
        EXPECT_TRUE(proxy.ContainsRequest(requests[i]->GetContextId()));
        requests[i]->CancelAllSubRequests();
    }
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

// While the snapshot is held each request counts two, the registry's reference and the snapshot's.
// Releasing the snapshot has to bring it back to one before the requests end themselves.
TEST(ProxyRegistry, SnapshotCountsEveryRegisteredRequest) {
    TestProxy proxy;
    std::vector<FakeRequest*> requests;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        requests.push_back(new FakeRequest(&proxy, id, {1}));
        ASSERT_TRUE(requests.back()->registerIn(proxy));
    }

    std::vector<ORTAProxyMultiRequestBase*> snapshot = proxy.SnapshotRequests();
    ASSERT_EQ(snapshot.size(), 3u);
    for (FakeRequest* request : requests) {
        EXPECT_EQ(request->references(), 2u);
        EXPECT_NE(std::find(snapshot.begin(), snapshot.end(), request), snapshot.end());
    }
    for (ORTAProxyMultiRequestBase* request : snapshot) {
        request->Release();
    }
    for (FakeRequest* request : requests) {
        EXPECT_EQ(request->references(), 1u);
        request->CancelAllSubRequests();
    }
    EXPECT_TRUE(proxy.SnapshotRequests().empty());
}

// Many RPC threads at once: each registers, looks up and removes its own requests while others
// take snapshots and look up ids that are never registered. Every count must come back.
TEST(ProxyRegistry, ConcurrentUseKeepsEveryCountBalanced) {
    // Eight threads with 16 requests each make 128 requests with ids 1 to 128; request 3 of thread
    // 2, for example, has id 1 + 2 * 16 + 3 = 36. No two threads share an id.
    constexpr int kThreads = 8;
    constexpr int kRequestsPerThread = 16;
    constexpr int kRounds = 200;
    TestProxy proxy;

    std::vector<FakeRequest*> requests;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRequestsPerThread; ++i) {
            auto* request = new FakeRequest(
                &proxy, static_cast<std::uint32_t>(1 + t * kRequestsPerThread + i), {1});
            // Without it, dropping the registry's reference at the end of a round could delete a
            // request that the next round registers again.
            request->AddRef();  // the test's, held throughout
            requests.push_back(request);
        }
    }

    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kRequestsPerThread; ++i) {
                    FakeRequest* request =
                        requests[static_cast<std::size_t>(t * kRequestsPerThread + i)];
                    const std::uint32_t id = request->GetContextId();
                    // The steps below presume a registered request whose registry reference is
                    // there to be given back, so a refusal skips them.
                    if (!request->registerIn(proxy)) {
                        ++failures;
                        continue;
                    }
                    ORTAProxyMultiRequestBase* found = proxy.FindRequest(id);
                    if (found != request) {
                        ++failures;
                    }
                    if (found != nullptr) {
                        found->Release();
                    }
                    // Removed first and released second. The other way round the registry would
                    // for a moment list a request without holding a reference for it.
                    proxy.RemoveRequest(request);
                    request->Release();  // the registry's
                    // Only this thread uses this id, so it must be gone whatever the others are
                    // doing.
                    if (proxy.ContainsRequest(id)) {
                        ++failures;
                    }
                }
            }
        });
    }
    // Its snapshots may hold a request while the owning thread removes it, so counts can be higher
    // for a while. They are only checked after this thread has ended.
    threads.emplace_back([&] {
        while (!stop.load()) {
            for (ORTAProxyMultiRequestBase* request : proxy.SnapshotRequests()) {
                request->Release();
            }
            // Ids beyond the registered ones are never found.
            if (proxy.FindRequest(100000) != nullptr) {
                ++failures;
            }
        }
    });
    // The workers are joined before stop is set, so snapshots are taken during all of their work.
    // The snapshot thread was added last and is therefore back().
    for (int t = 0; t < kThreads; ++t) {
        threads[static_cast<std::size_t>(t)].join();
    }
    stop.store(true);
    threads.back().join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(proxy.RequestCount(), 0u);
    for (FakeRequest* request : requests) {
        EXPECT_EQ(request->references(), 1u);
        request->Release();
    }
}

TEST(ProxyRegistry, SubscriptionsAreCountedLikeRequests) {
    TestProxy proxy;
    // Unlike a FakeRequest, a FakeSubscription starts with one reference for its creator, and
    // registering adds none.
    auto* subscription = new FakeSubscription(21, false);

    ASSERT_TRUE(proxy.AddSubscription(subscription));
    // The very same object is refused too while it is registered, and the refusal leaves its count
    // at one.
    EXPECT_FALSE(proxy.AddSubscription(subscription));
    EXPECT_FALSE(proxy.AddSubscription(nullptr));
    EXPECT_EQ(subscription->references(), 1u);
    EXPECT_TRUE(proxy.ContainsSubscription(21));

    ORTAProxyMultiSubscriptionBase* found = proxy.FindSubscription(21);
    ASSERT_EQ(found, subscription);
    EXPECT_EQ(subscription->references(), 2u);
    found->Release();
    EXPECT_EQ(proxy.FindSubscription(22), nullptr);

    proxy.RemoveSubscription(subscription);
    EXPECT_FALSE(proxy.ContainsSubscription(21));
    EXPECT_EQ(proxy.FindSubscription(21), nullptr);
    EXPECT_EQ(subscription->references(), 1u);
    subscription->Release();
}

// The second constructor argument marks a subscription as chained. One such entry is enough for a
// yes, and the answer returns to no when it leaves, although the plain one is still registered.
TEST(ProxyRegistry, ChainedSubscriptionsAreSeenWhileOneIsRegistered) {
    TestProxy proxy;
    auto* plain = new FakeSubscription(1, false);
    auto* chained = new FakeSubscription(2, true);

    EXPECT_FALSE(proxy.ContainsChainedSubscriptions());
    ASSERT_TRUE(proxy.AddSubscription(plain));
    EXPECT_FALSE(proxy.ContainsChainedSubscriptions());
    ASSERT_TRUE(proxy.AddSubscription(chained));
    EXPECT_TRUE(proxy.ContainsChainedSubscriptions());
    proxy.RemoveSubscription(chained);
    EXPECT_FALSE(proxy.ContainsChainedSubscriptions());

    EXPECT_EQ(plain->references(), 1u);
    EXPECT_EQ(chained->references(), 1u);
    // Both are taken out before their last reference goes, since the registry holds none and would
    // keep a pointer to a deleted object.
    proxy.RemoveSubscription(plain);
    plain->Release();
    chained->Release();
}

}  // namespace
