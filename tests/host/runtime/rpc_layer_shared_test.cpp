// RPC layers on one shared pool, as serve's connections run: their services start no threads of
// their own, their answers are delivered on the shared pool's threads, and neither unregistering
// a service nor shutting a layer down stops the pool that the other layers still use.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "host/counted.h"
#include "host/runtime/rpc_layer.h"
#include "host/runtime/rpc_pool.h"

using namespace Hmi;
using namespace Hmi::Host;
using namespace std::chrono_literals;

namespace {

// Counts the answers and the threads they came on.
class CountingTarget final : public Counted<IRpcTargetCallback> {
  public:
    CountingTarget() : Counted<IRpcTargetCallback>(IID_IHmiUnknown) {}

    // Runs on whichever pool thread delivers the answer, and the pool has two, so the counter and
    // the set change together under the mutex.
    void OnRpcCallback(const RpcAddress&, std::uint32_t, std::uint32_t, const BlobVar*,
                       const BlobVar*, std::int32_t, std::uint32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answers;
        m_threads.insert(Platform::CurrentThreadId());
        m_changed.notify_all();
    }
    // Indications are ignored, so they neither count towards WaitFor nor add a thread to the set.
    void OnRpcIndication(const RpcAddress&, std::uint32_t, std::uint32_t, const BlobVar*,
                         const BlobVar*) override {}

    // The total is cumulative and never reset, so a caller passes the sum since construction.
    // Answers that came before the wait count too, and false means that the 10 seconds ran out.
    bool WaitFor(std::size_t answers) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_answers >= answers; });
    }
    // Returns a copy made under the lock, so the caller can iterate over it while further answers
    // still insert.
    std::set<std::uint32_t> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

  private:
    // Being private, it rules out a stack object or a direct delete. The test creates the target
    // with new and hands it to a Ref.
    ~CountingTarget() override = default;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_answers = 0;
    std::set<std::uint32_t> m_threads;
};

// Only these three fields are set. The context is what tells apart the answers posted to one
// proxy.
RpcAddress Address(const UuidVar& proxy, std::uint32_t context) {
    RpcAddress address;
    address.ProxyId = proxy;
    address.ContextId = context;
    address.TargetSystemId = 1;
    return address;
}

TEST(RpcLayerOnASharedPool, ServicesUseThePoolAndLeaveItRunning) {
    auto count = std::make_shared<RpcThreadCount>();
    PoolLimits limits;
    // Minimum and maximum are equal, so the pool can't grow under load and the later checks can
    // demand exactly two threads.
    limits.minThreads = 2;
    limits.maxThreads = 2;
    const std::shared_ptr<RpcPool> shared = RpcPool::Start(limits, count);
    const auto target = Ref<IRpcTargetCallback>::adopt(new CountingTarget());
    // Borrowed access to the counting methods; target holds the reference that keeps the object
    // alive through the test.
    auto* counting = static_cast<CountingTarget*>(target.get());

    constexpr int kLayers = 3;
    constexpr int kProxies = 20;
    std::vector<std::shared_ptr<RpcLayer>> layers;
    for (int l = 0; l < kLayers; ++l) {
        layers.push_back(std::make_shared<RpcLayer>(shared));
        for (int p = 0; p < kProxies; ++p) {
            const UuidVar proxy(Uuid::createUuid());
            ASSERT_EQ(layers.back()->RegisterService(proxy, TMD_MTA, 1, 0), HMI_S_OK);
            ASSERT_EQ(layers.back()->RegisterTarget(proxy, UuidVar(), target.get()), HMI_S_OK);
            EXPECT_EQ(layers.back()->Pool(proxy.value()), shared);
            ASSERT_TRUE(
                layers.back()->PostAnswer(Address(proxy, 1), RPC_OP_READ, RpcAnswer(), nullptr));
            // A service that goes does not take the shared pool with it.
            if (p % 2 == 0) {
                // Even p only, so 10 of each layer's 20 services go right behind their own post,
                // while the other 10 stay registered.
                layers.back()->UnregisterTarget(proxy, UuidVar());
                EXPECT_EQ(layers.back()->UnregisterService(proxy), HMI_S_OK);
            }
        }
    }
    // One answer shows that delivery works. How many of the 60 posts arrive is left open, because
    // half of the services are unregistered right after their post.
    ASSERT_TRUE(counting->WaitFor(1));
    // No layer started a thread; the pool has its own two.
    EXPECT_EQ(shared->ThreadCount(), 2u);
    // The counter was handed to this pool at its start, so it must agree with the pool's own
    // figure.
    EXPECT_EQ(count->Count(), 2u);
    // One layer shuts down; the others still deliver on the pool.
    EXPECT_TRUE(layers.front()->Shutdown(1s));
    // With three layers, back() is a different layer from the one just shut down. The new service
    // asks for TMD_STA, unlike the earlier ones, and is served by the same two-thread pool.
    const UuidVar proxy(Uuid::createUuid());
    ASSERT_EQ(layers.back()->RegisterService(proxy, TMD_STA, 0, 0), HMI_S_OK);
    ASSERT_EQ(layers.back()->RegisterTarget(proxy, UuidVar(), target.get()), HMI_S_OK);
    for (std::uint32_t context = 1; context <= 50; ++context) {
        ASSERT_TRUE(
            layers.back()->PostAnswer(Address(proxy, context), RPC_OP_READ, RpcAnswer(), nullptr));
    }
    // The total includes answers from the first loop, so 51 is reached by those and the 50 posted
    // here together.
    ASSERT_TRUE(counting->WaitFor(51));
    const std::vector<std::uint32_t> ids = shared->ThreadIds();
    const std::set<std::uint32_t> poolThreads(ids.begin(), ids.end());
    // The pool's size is fixed, so the ids read above cover each thread that it may deliver on.
    for (const std::uint32_t thread : counting->Threads()) {
        EXPECT_EQ(poolThreads.count(thread), 1u) << "an answer on a thread not of the pool";
    }
    // Dropping the last layers must leave the pool alone too; it ends only with the explicit Stop
    // below, after which the counter has to fall to zero.
    layers.clear();
    EXPECT_EQ(shared->ThreadCount(), 2u);
    shared->Stop(5s);
    EXPECT_TRUE(count->WaitNone(5s));
}

TEST(RpcLayerOnASharedPool, ARegistrationHistoryKeepsOnlyTheLatest) {
    auto count = std::make_shared<RpcThreadCount>();
    const std::shared_ptr<RpcPool> shared = RpcPool::Start(PoolLimits(), count);
    const auto layer = std::make_shared<RpcLayer>(shared);
    UuidVar last;
    // Each round registers and unregisters a fresh id, 6000 calls in all, to push the history
    // against its limit.
    for (int i = 0; i < 3000; ++i) {
        last = UuidVar(Uuid::createUuid());
        ASSERT_EQ(layer->RegisterService(last, TMD_STA, 0, 0), HMI_S_OK);
        ASSERT_EQ(layer->UnregisterService(last), HMI_S_OK);
    }
    const std::vector<RegistrationEvent> events = layer->Registrations();
    EXPECT_LE(events.size(), RpcLayer::kKeptRegistrations);
    ASSERT_FALSE(events.empty());
    // The newest event sits at the back, so trimming must take the oldest ones. The last call of
    // the loop unregistered the id kept in last.
    EXPECT_EQ(events.back().kind, RegistrationEvent::Kind::UnregisterService);
    EXPECT_EQ(events.back().serviceId, last.value());
    // The service went before this call, so the wait has to recognise a past unregistration and
    // not only a coming one.
    EXPECT_TRUE(layer->WaitServiceUnregistered(last.value(), 1s));
    layer->Shutdown(1s);
    shared->Stop(5s);
}

}  // namespace
