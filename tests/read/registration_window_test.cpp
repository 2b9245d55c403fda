// A read that is ended as a whole between its registration and its sending: by a disconnect of
// its system or by a deactivation on the worker. The client gets one final callback, the call
// reports the failure, nothing is sent and every count comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deactivation/proxy_deactivator.h"
#include "dispatch/rpc_thread_list.h"
#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/event.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "hmi/trace_control.h"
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

constexpr std::uint32_t kSystem = 5;
constexpr std::uint32_t kReply = kHierarchyReadReplyMethod;

// Runs `action` once, on the writing thread, when the message that a request has just been
// registered is written: the moment before the request is sent.
class RegistrationHook final : public Tracing::TraceSink {
  public:
    explicit RegistrationHook(std::function<void()> action) : m_action(std::move(action)) {}
    void Write(const Tracing::TraceRecord& record) override {
        if (record.text.rfind("Proxy P: Created request ", 0) == 0 && !m_fired.exchange(true)) {
            m_action();
        }
    }
    bool fired() const { return m_fired.load(); }

  private:
    std::function<void()> m_action;
    std::atomic<bool> m_fired{false};
};

class InstalledHook {
  public:
    explicit InstalledHook(std::function<void()> action)
        : m_hook(std::make_shared<RegistrationHook>(std::move(action))) {
        Tracing::ResetAllTraceSettings();
        Tracing::SetModuleTrace("ITamHierarchy", 3, {"RPCDetails"});
        Tracing::SetTraceSink(m_hook);
    }
    ~InstalledHook() {
        Tracing::SetTraceSink(nullptr);
        Tracing::ResetAllTraceSettings();
    }
    bool fired() const { return m_hook->fired(); }

  private:
    std::shared_ptr<RegistrationHook> m_hook;
};

struct WindowCase {
    const char* name;
    unsigned int finalCode;
    // Ends every read of the proxy from inside the window; `reply` is the read's client.
    std::function<void(TamHierarchyProxy*, ReadReplyRecorder*)> end;
};

}  // namespace

TEST(RegistrationWindow, AReadEndedBeforeItIsSentGetsOneFinalCallbackAndIsNotSent) {
    const std::vector<WindowCase> cases = {
        {"disconnect of its system on the reading thread", HMI_E_SYSTEM_NOT_AVAILABLE,
         [](TamHierarchyProxy*, ReadReplyRecorder*) {
             ORTAEventHelper::RaiseEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, kSystem, DynVar());
         }},
        {"deactivation handed to the worker", HMI_E_REQUEST_CANCELLED,
         [](TamHierarchyProxy* proxy, ReadReplyRecorder* reply) {
             // Asked for on an RPC thread of the module, the deactivation moves to the worker;
             // the window stays open until the worker has ended the read.
             std::thread rpcThread([proxy] {
                 RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
                 proxy->Deactivate();
             });
             rpcThread.join();
             EXPECT_TRUE(reply->waitForFinal());
             WaitForDeactivationWorkerEnd();
         }},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        LiveObjectCheck objects;
        {
            FakeRuntime runtime(kSystem);
            auto reply = MakeCounted<ReadReplyRecorder>();
            {
                ActivatedProxy active;
                ASSERT_EQ(active.activation, HMI_S_OK);
                TamHierarchyProxy* proxy = active.proxy();
                InstalledHook hook([&] { c.end(proxy, reply.get()); });
                // A thread of its own: the event and the deactivation record their thread as an
                // RPC thread, which the test's main thread must not become.
                unsigned int result = 0;
                std::thread client([&] { result = proxy->GetHierarchies(reply.get()); });
                client.join();
                EXPECT_TRUE(hook.fired());
                EXPECT_EQ(result, HMI_E_HIERARCHY_READ);
                EXPECT_TRUE(runtime.rpcCall().calls().empty());
                EXPECT_EQ(proxy->RequestCount(), 0u);
                // Only the creator's reference is left once the proxy is deactivated.
                if (!proxy->IsActivated()) {
                    EXPECT_EQ(proxy->RefCount(), 1);
                }
            }
            const auto callbacks = reply->callbacks();
            ASSERT_EQ(callbacks.size(), 1u);
            EXPECT_EQ(static_cast<unsigned int>(callbacks[0].code), c.finalCode);
            EXPECT_EQ(callbacks[0].systemId, kSystem);
            EXPECT_EQ(callbacks[0].moreFollows, 0u);
            EXPECT_EQ(reply->references(), 1);
        }
        EXPECT_EQ(objects.leaked(), 0);
    }
}

TEST(RegistrationWindow, AReadOnADeactivatedProxyEndsAtOnceInsteadOfWaiting) {
    LiveObjectCheck objects;
    {
        FakeRuntime runtime(kSystem);
        auto reply = MakeCounted<ReadReplyRecorder>();
        {
            ActivatedProxy active;
            ASSERT_EQ(active.proxy()->Deactivate(), HMI_S_OK);
            // Nothing would ever deliver an answer to it: the read ends before it is sent.
            EXPECT_EQ(active.proxy()->GetHierarchies(reply.get()), HMI_E_HIERARCHY_READ);
            EXPECT_TRUE(runtime.rpcCall().calls().empty());
            EXPECT_EQ(active.proxy()->RequestCount(), 0u);
            ASSERT_EQ(reply->finals(), 1);
            EXPECT_EQ(static_cast<unsigned int>(reply->callbacks()[0].code),
                      HMI_E_REQUEST_CANCELLED);
        }
        EXPECT_EQ(reply->references(), 1);
    }
    EXPECT_EQ(objects.leaked(), 0);
}

// Clients reading in a loop while a runtime thread raises disconnects of their system and
// another one deactivates the proxy through the worker at a random moment.
TEST(RegistrationWindow, DisconnectsAndDeactivationRaceReadsBeingRegistered) {
    constexpr int kRounds = 8;
    constexpr int kClients = 4;
    constexpr int kReadsPerClient = 40;
    const BlobVar part = EncodeCollection({SampleRecord(1, "Area")});
    std::mt19937 random(20261224);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LiveObjectCheck objects;
        {
            FakeRuntime runtime(kSystem);
            RpcThreads answers(2);
            std::vector<std::vector<CountedRef<ReadReplyRecorder>>> replies(kClients);
            std::vector<std::vector<unsigned int>> results(kClients);
            {
                ActivatedProxy active;
                ASSERT_EQ(active.activation, HMI_S_OK);
                TamHierarchyProxy* proxy = active.proxy();
                std::atomic<bool> reading{true};
                // Answers every call the runtime received, in one part.
                std::thread answerer([&] {
                    std::size_t answered = 0;
                    IRpcTargetCallback* callback = active.callback();
                    while (true) {
                        const auto calls = runtime.rpcCall().calls();
                        for (; answered < calls.size(); ++answered) {
                            answers.deliverAnswer(callback, calls[answered].address, 1, kReply,
                                                  &part, nullptr, 0, 0);
                        }
                        if (!reading.load() && answered == runtime.rpcCall().calls().size()) {
                            break;
                        }
                        std::this_thread::yield();
                    }
                });
                std::thread events([&] {
                    while (reading.load()) {
                        ORTAEventHelper::RaiseEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, kSystem,
                                                    DynVar());
                        std::this_thread::yield();
                    }
                });
                const auto delay = std::chrono::microseconds(random() % 3000);
                std::thread stopper([proxy, delay] {
                    std::this_thread::sleep_for(delay);
                    RpcThreadList::AddRpcThread(Platform::CurrentThreadId());
                    proxy->Deactivate();
                });
                std::vector<std::thread> clients;
                for (int client = 0; client < kClients; ++client) {
                    clients.emplace_back([&, client] {
                        for (int i = 0; i < kReadsPerClient; ++i) {
                            replies[client].push_back(MakeCounted<ReadReplyRecorder>());
                            results[client].push_back(
                                proxy->GetHierarchies(replies[client].back().get()));
                        }
                    });
                }
                for (std::thread& client : clients) {
                    client.join();
                }
                stopper.join();
                reading.store(false);
                events.join();
                answerer.join();
                ASSERT_TRUE(answers.waitIdle());
                WaitForDeactivationWorkerEnd();
                // Every read accepted has ended: nothing stays registered, and only the
                // creator's reference on the proxy is left.
                EXPECT_EQ(proxy->RequestCount(), 0u);
                EXPECT_EQ(proxy->RefCount(), 1);
            }
            for (int client = 0; client < kClients; ++client) {
                for (std::size_t i = 0; i < replies[client].size(); ++i) {
                    ReadReplyRecorder& reply = *replies[client][i];
                    // An accepted read ends with exactly one final callback; a refused one with
                    // at most one (it was ended before it could be sent).
                    if (results[client][i] == HMI_S_OK) {
                        EXPECT_EQ(reply.finals(), 1) << "client " << client << " read " << i;
                    } else {
                        EXPECT_EQ(results[client][i], HMI_E_HIERARCHY_READ);
                        EXPECT_LE(reply.finals(), 1) << "client " << client << " read " << i;
                    }
                    EXPECT_EQ(reply.afterFinal(), 0) << "client " << client << " read " << i;
                    EXPECT_EQ(reply.references(), 1);
                }
            }
        }
        EXPECT_EQ(objects.leaked(), 0);
    }
}
