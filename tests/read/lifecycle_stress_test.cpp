// Deactivation raced against answers and runtime events on many threads: every client still
// gets exactly one final callback and nothing after it, and nothing outlives the round.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "deactivation/proxy_deactivator.h"
#include "dispatch/rpc_thread_list.h"
#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/event.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "tests/deactivation/worker_end.h"
#include "tests/dispatch/activated_proxy.h"
#include "tests/hierarchy/hierarchy_test_data.h"
#include "tests/read/read_reply_recorder.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Runs several rounds in which one thread deactivates the proxy while others deliver answers and
// raise connect and disconnect events. Each round builds its own runtime, threads and proxy, sends
// one read per client and starts the three sources together. It then waits for them in turn:
// events, stopper, answers, final callbacks and last the deactivation worker. The replies outlive
// the proxy, so a callback made during its destruction is counted too.
constexpr std::uint32_t kSystem = 5;

}  // namespace

TEST(LifecycleStress, DeactivationRacesAnswersAndEvents) {
    constexpr int kRounds = 6;
    constexpr int kClients = 8;
    constexpr int kParts = 12;
    // Shared by reference among the answer tasks of all rounds. It is only read, and it outlives
    // the thread pools.
    const BlobVar part = EncodeCollection({SampleRecord(1, "Area"), SampleRecord(2, "Line")});
    // The fixed seed repeats the same delays in every run; how the threads interleave still
    // varies.
    std::mt19937 random(20261222);

    for (int round = 0; round < kRounds; ++round) {
        // Stands outside the inner block, so that the count is taken after runtime, pools, proxy
        // and replies of the round are destroyed.
        LiveObjectCheck objects;
        {
            FakeRuntime runtime(kSystem);
            RpcThreads answers(4);
            // A thread of its own: in the answer pool the deactivation would queue behind the
            // bursts and could miss the race.
            RpcThreads stopper(1);
            std::vector<CountedRef<ReadReplyRecorder>> replies;
            {
                ActivatedProxy active;
                ASSERT_EQ(active.activation, HMI_S_OK);
                for (int client = 0; client < kClients; ++client) {
                    replies.push_back(MakeCounted<ReadReplyRecorder>());
                    ASSERT_EQ(active.proxy()->GetHierarchies(replies.back().get()), HMI_S_OK);
                }
                ASSERT_TRUE(runtime.rpcCall().waitForCalls(kClients));
                IRpcTargetCallback* callback = active.callback();
                for (const RecordedRpcCall& call : runtime.rpcCall().calls()) {
                    callback->AddRef();
                    const RpcAddress address = call.address;
                    answers.post([callback, address, &part] {
                        for (int i = 0; i < kParts; ++i) {
                            callback->OnRpcCallback(address, 1, kHierarchyReadReplyMethod, &part,
                                                    nullptr, 0, i + 1 < kParts ? 1 : 0);
                        }
                        callback->Release();
                    });
                }
                // Events from the runtime's own thread, meanwhile.
                std::thread events([&] {
                    for (int i = 0; i < 20; ++i) {
                        // Even numbers connect, odd ones disconnect, and multiples of 3 name the
                        // proxy's own system. So 3, 9 and 15 disconnect system 5 and can end its
                        // reads, while 1 disconnects the unrelated system 9.
                        ORTAEventHelper::RaiseEvent(i % 2 == 0 ? HMI_EVENT_REMOTE_SYS_CONNECT
                                                               : HMI_EVENT_REMOTE_SYS_DISCONNECT,
                                                    i % 3 == 0 ? kSystem : 9, DynVar());
                    }
                });
                // The deactivation comes from an RPC thread of the module at a random moment.
                const auto delay = std::chrono::microseconds(random() % 2000);
                TamHierarchyProxy* proxy = active.proxy();
                stopper.post([proxy, delay] {
                    std::this_thread::sleep_for(delay);
                    // Entered before Deactivate, which then finds its caller in the list of RPC
                    // threads.
                    RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
                    proxy->Deactivate();
                });
                // Joined before the next ASSERT, because leaving the scope with a joinable
                // std::thread would terminate the process.
                events.join();
                ASSERT_TRUE(stopper.waitIdle());
                ASSERT_TRUE(answers.waitIdle());
                for (auto& reply : replies) {
                    ASSERT_TRUE(reply->waitForFinal()) << "round " << round;
                }
                // The worker must be done before the block ends and destroys the proxy.
                WaitForDeactivationWorkerEnd();
                EXPECT_EQ(proxy->RequestCount(), 0u);
            }
            for (auto& reply : replies) {
                EXPECT_EQ(reply->finals(), 1) << "round " << round;
                EXPECT_EQ(reply->afterFinal(), 0) << "round " << round;
                const auto last = static_cast<unsigned int>(reply->callbacks().back().code);
                // Which ending a read gets depends on who wins: all parts delivered, cancelled by
                // the deactivation, or ended by the disconnect of its own system.
                EXPECT_TRUE(last == HMI_S_OK || last == HMI_E_REQUEST_CANCELLED ||
                            last == HMI_E_SYSTEM_NOT_AVAILABLE)
                    << std::hex << last;
            }
        }
        EXPECT_EQ(objects.leaked(), 0) << "round " << round;
    }
}
