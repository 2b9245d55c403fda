// Deactivation: at once on the calling thread, or on the module's worker when asked on an RPC
// thread; callbacks are refused from the first moment on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "deactivation/proxy_deactivator.h"
#include "dispatch/rpc_thread_list.h"
#include "hmi/event.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "hmi/trace_control.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/trace_capture.h"
#include "tests/deactivation/worker_end.h"
#include "tests/dispatch/activated_proxy.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Marks the moment when the deactivation itself is carried out. The thread recorded with it tells
// whether that was the caller or the worker.
constexpr const char* kPerforming = "ORTAProxy P: Performing deactivation.";

class Deactivation : public ::testing::Test {
  protected:
    // No flags are switched on, so the success messages of the activation stay out and the capture
    // can be compared without clearing it first.
    Deactivation() { Tracing::SetModuleTrace("ITamHierarchy", 5, {}); }

    FakeRuntime runtime;
    TraceCapture capture;
    // One RPC thread is enough, as the tests care about which kind of thread calls and not about
    // several calls at once.
    RpcThreads threads{1};
};

}  // namespace

// The refusal comes before processing is disabled, so the failed call leaves no trace on the
// proxy.
TEST_F(Deactivation, ANeverActivatedProxyIsRefusedAndLeftAsItWas) {
    CreatedProxy created("P");
    EXPECT_EQ(created.proxy()->OnDeactivate(), HMI_E_WRONG_STATE);
    EXPECT_FALSE(created.proxy()->IsProcessingDisabled());
    EXPECT_TRUE(capture.empty());
}

TEST_F(Deactivation, OnAnOrdinaryThreadItRunsAtOnce) {
    ActivatedProxy active;
    ASSERT_EQ(active.activation, HMI_S_OK);
    // Taken after the activation, so it includes the two references held for the target and the
    // events.
    const int before = active.proxy()->RefCount();
    const std::size_t attached = ORTAEventHelper::AttachedCount();
    EXPECT_EQ(active.proxy()->Deactivate(), HMI_S_OK);
    EXPECT_TRUE(active.proxy()->IsProcessingDisabled());
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"ORTAProxy P: Synchronous deactivation", kPerforming}));
    EXPECT_EQ(runtime.registerTarget().operations(),
              (std::vector<std::string>{"RegisterService", "RegisterTarget", "UnregisterTarget",
                                        "UnregisterService"}));
    EXPECT_EQ(ORTAEventHelper::AttachedCount(), attached - 1);
    // The runtime's two references (target and events) are gone, ours are back.
    EXPECT_EQ(active.proxy()->RefCount(), before - 2);
}

TEST_F(Deactivation, OnAnRpcThreadItMovesToTheWorker) {
    ActivatedProxy active;
    const int before = active.proxy()->RefCount();
    // Starts with a failure code, so that a job that did not run cannot pass for a success.
    unsigned int result = HMI_E_WRONG_STATE;
    std::uint32_t caller = 0;
    threads.post([&] {
        caller = Platform::CurrentThreadId();
        // The thread has to be on the list before Deactivate is called, because that is how the
        // proxy tells an RPC thread from an ordinary one. Without it the deactivation would run at
        // once.
        RpcThreadList::AddRpcThread(caller);  // as a delivered callback would
        result = active.proxy()->Deactivate();
    });
    // The job writes result and caller by reference, so they may be read only after it has ended.
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_EQ(result, HMI_S_OK);
    ASSERT_TRUE(capture.waitFor(kPerforming, std::chrono::seconds(10)));
    // The message says that the work is being done, not that it is finished. The reference count
    // below is reliable only once the worker has ended.
    WaitForDeactivationWorkerEnd();
    EXPECT_EQ(
        capture.count(
            "ORTAProxy P: OnDeactivate called within RPC processing thread, deactivation will be "
            "invoked asynchronously in different thread"),
        1u);
    const auto performed = capture.find(kPerforming);
    EXPECT_NE(performed->threadId, caller);
    EXPECT_EQ(active.proxy()->RefCount(), before - 2);
}

// When the runtime is not running, the deactivation is not handed to the worker even on an RPC
// thread. The recorded thread must therefore be the caller.
TEST_F(Deactivation, WithoutTheRuntimeRunningItStaysOnTheRpcThread) {
    ActivatedProxy active;
    // Switched off after the activation, so the proxy was activated in the normal way.
    runtime.setRunning(false);
    std::uint32_t caller = 0;
    threads.post([&] {
        caller = Platform::CurrentThreadId();
        RpcThreadList::AddRpcThread(caller);
        active.proxy()->Deactivate();
    });
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_EQ(capture.count("ORTAProxy P: Deactivation without CHmiRuntime being running"), 1u);
    const auto performed = capture.find(kPerforming);
    ASSERT_TRUE(performed.has_value());
    EXPECT_EQ(performed->threadId, caller);
}

TEST_F(Deactivation, TheProxyOutlivesItsLastOutsideReferenceUntilTheWorkerIsDone) {
    // Declared before the proxy is created, so that the proxy counts as new and a leak would show.
    LiveObjectCheck objects;
    // On the heap, so that the test can let go of its own reference before the leak check and not
    // at the end of the scope.
    auto* active = new ActivatedProxy();
    IHmiUnknown* proxy = active->created.unknown();
    // This reference is meant for the job, which gives it back with Release right after asking for
    // the deactivation.
    proxy->AddRef();
    threads.post([&] {
        RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
        // The pointer goes down by way of IHmiComponent. Such casts are not checked at run time,
        // so the path must match the one by which the IHmiUnknown pointer was obtained.
        static_cast<TamHierarchyProxy*>(static_cast<IHmiComponent*>(proxy))->Deactivate();
        proxy->Release();  // the client lets go at once; the worker's reference keeps it alive
    });
    ASSERT_TRUE(threads.waitIdle());
    ASSERT_TRUE(capture.waitFor(kPerforming, std::chrono::seconds(10)));
    WaitForDeactivationWorkerEnd();
    delete active;  // releases the test's own reference: the proxy is gone now
    EXPECT_EQ(objects.leaked(), 0);
}

// Between the return of Deactivate and the worker's turn the proxy is no longer activated but is
// still registered. A new activation in that gap would be undone by the queued deactivation, so it
// is refused until that has run.
TEST_F(Deactivation, AnActivationWhileTheWorkerStillHoldsTheDeactivationIsRefused) {
    LiveObjectCheck objects;
    const std::size_t attached = ORTAEventHelper::AttachedCount();
    {
        ActivatedProxy active;
        ASSERT_EQ(active.activation, HMI_S_OK);
        const int before = active.proxy()->RefCount();
        // The worker is busy with another deactivation until the test lets it go, so the
        // proxy's own stays queued after Deactivate has returned.
        std::promise<void> go;
        // A future can only be moved, so share makes it copyable and the closure can be copied
        // along with it.
        DeactivationFunction blocker = [waitFor = go.get_future().share()] {
            waitFor.wait();
            return HMI_S_OK;
        };
        // The blocker has to be queued before the proxy's own deactivation, or the worker would
        // perform that one first and there would be no gap to test.
        ProxyDeactivator<IHmiProxy>::s_deactivator.EnqueueDeactivate(blocker, false);
        threads.post([&] {
            RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
            active.proxy()->Deactivate();
        });
        ASSERT_TRUE(threads.waitIdle());
        ASSERT_FALSE(active.proxy()->IsActivated());

        Tracing::SetModuleTrace("ITamHierarchy", 2, {});
        EXPECT_EQ(active.proxy()->Activate(nullptr), HMI_E_WRONG_STATE);
        EXPECT_EQ(capture.countAt(
                      "ITamHierarchy", 2,
                      "ORTAProxy P: Activation refused, the last deactivation is still pending"),
                  1u);
        EXPECT_FALSE(active.proxy()->IsActivated());
        // No unregistering yet and no second registration: the queued work has not started, and
        // the refused activation has added nothing.
        EXPECT_EQ(runtime.registerTarget().operations(),
                  (std::vector<std::string>{"RegisterService", "RegisterTarget"}));

        // Lets the blocker return, after which the worker comes to the proxy's deactivation. The
        // checks below need its end, hence the wait.
        go.set_value();
        WaitForDeactivationWorkerEnd();
        EXPECT_EQ(runtime.registerTarget().registeredTargets(), 0u);
        // The count was taken before the proxy existed, so being equal means that its attachment
        // is gone.
        EXPECT_EQ(ORTAEventHelper::AttachedCount(), attached);
        EXPECT_EQ(active.proxy()->RefCount(), before - 2);

        // Once it has been performed, the proxy activates again.
        EXPECT_EQ(active.proxy()->Activate(nullptr), HMI_S_OK);
        EXPECT_EQ(runtime.registerTarget().registeredTargets(), 1u);
        // Called on the test's own thread, so this one is complete on return and the counts can be
        // checked without waiting.
        EXPECT_EQ(active.proxy()->Deactivate(), HMI_S_OK);
        EXPECT_EQ(ORTAEventHelper::AttachedCount(), attached);
        EXPECT_EQ(active.proxy()->RefCount(), before - 2);
    }
    // Checked outside the inner block, since the proxy is released at its end.
    EXPECT_EQ(objects.leaked(), 0);
}
