// The deactivation worker: queue order, its idle end, nested and waiting callers, and its end
// at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "deactivation/proxy_deactivator.h"
#include "hmi/platform.h"
#include "hmi/proxy_interface.h"
#include "hmi/trace_control.h"
#include "support/trace_capture.h"

using namespace Hmi;
using Deactivator = ProxyDeactivator<IHmiProxy>;

namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr const char* kStarting = "Starting deactivation thread";

class Worker : public ::testing::Test {
  protected:
    // The body runs after capture has been constructed, so the module's trace is set up with the
    // capture already in place.
    Worker() { Tracing::SetModuleTrace("ProxyDeactivator", 0, {"Work"}); }

    // Polls the worker's id until it reads 0. After kWait it returns without failing, so a worker
    // that hangs shows up in the checks that follow the call.
    static void WaitForEnd(Deactivator& deactivator) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (deactivator.WorkerThreadId() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Testing::TraceCapture capture;
};

}  // namespace

// The first item holds the worker until the second is queued, so both have to be run by one
// worker. The start message must then appear once and the closing message must count 2 proxies.
TEST_F(Worker, TwoItemsRunInQueueOrderOnOneWorkerThatEndsWhenIdle) {
    Deactivator deactivator;
    std::vector<int> order;
    std::mutex orderLock;
    std::atomic<std::uint32_t> workerThread{0};
    std::atomic<bool> release{false};
    DeactivationFunction first = [&]() -> unsigned int {
        workerThread = Platform::CurrentThreadId();
        while (!release.load()) {
            std::this_thread::yield();
        }
        std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(1);
        return 11;
    };
    DeactivationFunction second = [&]() -> unsigned int {
        EXPECT_EQ(Platform::CurrentThreadId(), workerThread.load());
        std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(2);
        return 22;
    };
    // Each enqueue is joined before the next begins, which fixes the queue order at 1, 2. A caller
    // that does not wait gets 0; the item's own 11 appears in the trace only.
    std::thread a([&] { EXPECT_EQ(deactivator.EnqueueDeactivate(first, false), 0u); });
    a.join();
    std::thread b([&] { EXPECT_EQ(deactivator.EnqueueDeactivate(second, false), 0u); });
    b.join();
    EXPECT_FALSE(first);  // moved into the queue
    // Set only after both enqueues: a first item that ended earlier could let the worker run idle
    // and end before the second arrived.
    release = true;
    ASSERT_TRUE(capture.waitFor(
        "Deactivator Workthread - Releasing the deactivation thread, deactivated 2 proxies",
        kWait));
    WaitForEnd(deactivator);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(capture.count(kStarting), 1u);
    EXPECT_TRUE(capture.contains("Deactivator Workthread - Deactivation finished 1, result 11") ||
                capture.containsSubstring(", result 11"));
    EXPECT_TRUE(capture.containsSubstring(", result 22"));
    // It waited for work once more, ran out of time, and said so.
    EXPECT_TRUE(capture.contains("Deactivator Workthread - wait_for result 1"));
}

TEST_F(Worker, WorkAfterTheIdleEndStartsANewWorker) {
    Deactivator deactivator;
    DeactivationFunction one = [] { return 0u; };
    // Returning from a waiting enqueue proves only that the item ran; the worker may still be in
    // its idle wait. Its id has to reach 0 first, or the second item could be taken by the same
    // worker and the start count would stay at 1.
    deactivator.EnqueueDeactivate(one, true);
    WaitForEnd(deactivator);
    DeactivationFunction two = [] { return 0u; };
    deactivator.EnqueueDeactivate(two, true);
    WaitForEnd(deactivator);
    EXPECT_EQ(capture.count(kStarting), 2u);
}

TEST_F(Worker, ANestedDeactivationOnTheWorkerRunsAtOnce) {
    Deactivator deactivator;
    unsigned int nestedResult = 0;
    std::uint32_t counterBefore = 0;
    std::uint32_t counterAfter = 0;
    DeactivationFunction outer = [&]() -> unsigned int {
        DeactivationFunction inner = [] { return 5u; };
        counterBefore = Deactivator::s_deactivationCounter;
        // Although the call asks not to wait, it returns the inner function's own 5, where a
        // queued item would have given 0.
        nestedResult = deactivator.EnqueueDeactivate(inner, false);
        counterAfter = Deactivator::s_deactivationCounter;
        return 7;
    };
    EXPECT_EQ(deactivator.EnqueueDeactivate(outer, true), 7u);
    EXPECT_EQ(nestedResult, 5u);
    // Both samples are taken inside the outer item, around the nested call, so the step of 1
    // belongs to that call and not to the outer item's completion.
    EXPECT_EQ(counterAfter, counterBefore + 1);
    EXPECT_EQ(capture.count("EnqueueDeactivate issued from deactivation thread, performing "
                            "synchronous deactivation"),
              1u);
}

TEST_F(Worker, AWaitingCallerReturnsOnlyAfterItsOwnItemRan) {
    // The nested call advances the counter without queueing; the waiting caller must still wait
    // for its own item, which comes after the item that nests.
    Deactivator deactivator;
    std::atomic<bool> release{false};
    std::atomic<bool> ownItemRan{false};
    DeactivationFunction blocker = [&]() -> unsigned int {
        while (!release.load()) {
            std::this_thread::yield();
        }
        DeactivationFunction nested = [] { return 0u; };
        deactivator.EnqueueDeactivate(nested, false);
        return 0;
    };
    deactivator.EnqueueDeactivate(blocker, false);
    std::thread waiter([&] {
        DeactivationFunction own = [&]() -> unsigned int {
            // The pause widens the gap in which a caller woken too early, by the nested call's
            // counter step, would return with ownItemRan still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ownItemRan = true;
            return 3;
        };
        EXPECT_EQ(deactivator.EnqueueDeactivate(own, true), 3u);
        EXPECT_TRUE(ownItemRan.load());
    });
    // Let the waiter queue its item behind the blocker, then let the blocker go on.
    while (deactivator.QueuedItems() < 2) {
        std::this_thread::yield();
    }
    release = true;
    waiter.join();
    WaitForEnd(deactivator);
}

TEST_F(Worker, AnEmptyFunctionIsErasedWithoutBeingCounted) {
    Deactivator deactivator;
    DeactivationFunction empty;
    // The caller waits for an item that has nothing to run, so the worker must still release it,
    // with result 0.
    EXPECT_EQ(deactivator.EnqueueDeactivate(empty, true), 0u);
    WaitForEnd(deactivator);
    // Matches by prefix, so an issuing line for any item would be counted, whatever follows in its
    // text.
    EXPECT_EQ(capture.countIf([](const Tracing::TraceRecord& r) {
        return r.text.rfind("Deactivator Workthread - Issuing deactivation call", 0) == 0;
    }),
              0u);
    EXPECT_TRUE(capture.contains(
        "Deactivator Workthread - Releasing the deactivation thread, deactivated 0 proxies"));
}

TEST_F(Worker, DestroyingWithoutAWorkerWritesNothing) {
    { Deactivator deactivator; }
    // The inner braces have already run the destructor, so an empty capture covers construction
    // and destruction together.
    EXPECT_TRUE(capture.empty());
}

TEST_F(Worker, DestroyingWaitsForTheRunningWorkerToEnd) {
    // Lives outside the block because the item writes it while the destructor is waiting, when the
    // locals declared after the deactivator are already gone. The item touches started only before
    // the spin loop below can end.
    std::atomic<bool> finished{false};
    {
        Deactivator deactivator;
        std::atomic<bool> started{false};
        DeactivationFunction slow = [&]() -> unsigned int {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
            return 0;
        };
        deactivator.EnqueueDeactivate(slow, false);
        // Without this wait the destructor could run before the worker has picked the item up, and
        // the test would not cover an item in progress. The item's 100 ms sleep then keeps it
        // running while the block ends.
        while (!started.load()) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(finished.load());
    // The first message comes from the destructor that found a worker, the second from the worker
    // as it lets that destructor go on.
    EXPECT_TRUE(capture.contains(
        "Deactivation thread possibly still running, when destructing ProxyDeactivator"));
    EXPECT_TRUE(capture.contains("Deactivator Workthread - Notify for the waiting destructor"));
}
