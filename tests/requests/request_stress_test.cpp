// Many requests of two proxies at once: client threads create and send them, the runtime's
// threads answer every call in parts, and the framework cancels single systems or whole requests
// and holders abort them, all at the same time. Every callback is recorded, and afterwards each
// request must have ended its systems once each, with exactly one final callback and nothing
// after it, and every object must be gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hmi/velo_identifier_var.h"
#include "tests/requests/request_fixture.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

constexpr unsigned int kCallFailed = 0x81006166u;
constexpr int kClients = 4;
constexpr int kRequestsPerClient = 150;

const BlobVar kMorePart("M", 1);
const BlobVar kLastPart("L", 1);

// What the test knows of each request, by context id.
struct RequestFacts {
    std::vector<std::uint32_t> systems;
    std::uint32_t executeResult = 0;
    bool aborted = false;
};

class Journal final : public RequestJournal {
  public:
    void RequestDestroyed(std::uint32_t contextId, std::vector<DeliveredReply> replies) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_destroyed[contextId];
        m_replies[contextId] = std::move(replies);
    }

    std::map<std::uint32_t, int> destroyed() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_destroyed;
    }
    std::vector<DeliveredReply> replies(std::uint32_t contextId) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_replies.find(contextId);
        return it != m_replies.end() ? it->second : std::vector<DeliveredReply>();
    }

  private:
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, int> m_destroyed;
    std::map<std::uint32_t, std::vector<DeliveredReply>> m_replies;
};

bool Closes(const DeliveredReply& reply) {
    // A cancellation, or the part a system marked as its last.
    return reply.method == kHierarchyReadMethod ||
           (reply.method == kReplyMethod && reply.data == kLastPart);
}

class RequestStress : public RequestTest {
  protected:
    RequestStress() : second("Q", SecondSettings()) {
        m_secondSettings->Release();
        // Failures only: every dropped reply writes one, and nothing else is looked at.
        Tracing::SetModuleTrace("ITamHierarchy", 2, {});
    }

    TableConfigurationReader* SecondSettings() {
        m_secondSettings = new TableConfigurationReader();
        m_secondSettings->setText("Q", "ProxyServiceId",
                                  UuidVar(Uuid::createUuid()).toString().c_str());
        return m_secondSettings;
    }

    IRpcTargetCallback* CallbackFor(const RpcAddress& address) {
        return address.ProxyId == active.proxyId() ? active.callback() : second.callback();
    }
    TamHierarchyProxy* ProxyOf(int client) {
        return client % 2 == 0 ? active.proxy() : second.proxy();
    }

    // The runtime: every call of a request is answered by its system in parts, in order, on one
    // of the RPC threads; some calls fail instead.
    unsigned int AnswerCall(const RecordedRpcCall& call) {
        if (call.method != kHierarchyReadMethod) {
            return HMI_S_OK;  // aborts are taken in silently
        }
        const std::uint32_t contextId = call.address.ContextId;
        int callNumber = 0;
        {
            std::lock_guard<std::mutex> guard(m_factsMutex);
            callNumber = ++m_callsPerRequest[contextId];
        }
        if (contextId % 17 == 0 || (contextId % 11 == 0 && callNumber == 2)) {
            return kCallFailed;
        }
        const RpcAddress address = call.address;
        const std::uint32_t parts = (contextId * 7 + address.TargetSystemId) % 4;
        pool.post([this, address, parts] {
            IRpcTargetCallback* callback = CallbackFor(address);
            for (std::uint32_t part = 0; part < parts; ++part) {
                callback->OnRpcCallback(address, RPC_OP_READ, kReplyMethod, &kMorePart, nullptr, 0,
                                        1);
            }
            callback->OnRpcCallback(address, RPC_OP_READ, kReplyMethod, &kLastPart, nullptr, 0, 0);
        });
        return HMI_S_OK;
    }

    // The framework and the holders of requests: cancellations and aborts, found by context id.
    void Disturb(TamHierarchyProxy* proxy, std::uint32_t contextId, std::uint32_t system,
                 unsigned what) {
        pool.post([this, proxy, contextId, system, what] {
            ORTAProxyMultiRequestBase* request = proxy->FindRequest(contextId);
            if (request == nullptr) {
                return;  // over already
            }
            switch (what) {
                case 0:
                    request->CancelSubRequest(
                        system, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE));
                    break;
                case 1:
                    request->CancelAllSubRequests();
                    break;
                default: {
                    IHmiUnknown* unknown = nullptr;
                    // Only test requests are registered: the view is always there.
                    auto* counted = static_cast<Hmi::Detail::CountedMultiRequest*>(request);
                    auto* whole = static_cast<TestRequest*>(counted);
                    ASSERT_EQ(whole->callContext()->QueryInterface(IID_IHmiRequest, &unknown),
                              HMI_S_OK);
                    auto* holder = static_cast<IHmiRequest*>(unknown);
                    holder->IsPending();
                    if (holder->Abort() == HMI_S_OK) {
                        std::lock_guard<std::mutex> guard(m_factsMutex);
                        m_facts[contextId].aborted = true;
                    }
                    holder->IsPending();
                    holder->Release();
                    break;
                }
            }
            request->Release();
        });
    }

    void Client(int client) {
        std::mt19937 random(1000u + static_cast<unsigned>(client));
        TamHierarchyProxy* proxy = ProxyOf(client);
        for (int i = 0; i < kRequestsPerClient; ++i) {
            std::vector<std::uint32_t> wanted;
            const int count = 1 + static_cast<int>(random() % 3);
            for (int s = 0; s < count; ++s) {
                wanted.push_back(random() % 5);  // 0 is the own system, 1
            }
            DynVar keys;
            for (std::uint32_t system : wanted) {
                keys.append(VeloIdentifierVar(system, static_cast<std::uint32_t>(i), 0, 0, 0, 0));
            }
            auto* request = new TestRequest(proxy, &journal);
            auto reply = MakeCounted<RecordingReply>();
            ASSERT_EQ(request->InitializeRequest(keys, true, reply.get()), HMI_S_OK);
            const std::uint32_t contextId = request->GetContextId();
            {
                std::lock_guard<std::mutex> guard(m_factsMutex);
                m_facts[contextId].systems = request->systems();
                m_replies[contextId] = reply;
            }
            const std::uint32_t result = request->Execute(BlobVar());
            {
                std::lock_guard<std::mutex> guard(m_factsMutex);
                m_facts[contextId].executeResult = result;
            }
            const unsigned disturbances = random() % 3;
            for (unsigned d = 0; d < disturbances; ++d) {
                std::uint32_t system = wanted[random() % wanted.size()];
                Disturb(proxy, contextId, system == 0 ? kOwnSystem : system, random() % 3);
            }
        }
    }

    Journal journal;
    TableConfigurationReader* m_secondSettings = nullptr;
    TestProxy second;
    RpcThreads pool{8};
    std::mutex m_factsMutex;
    std::map<std::uint32_t, RequestFacts> m_facts;
    std::map<std::uint32_t, int> m_callsPerRequest;
    std::map<std::uint32_t, CountedRef<RecordingReply>> m_replies;
};

TEST_F(RequestStress, EveryRequestEndsOnceWithOneFinalCallbackAndNothingAfterIt) {
    runtime.rpcCall().setResultFunction(
        [this](const RecordedRpcCall& call) { return AnswerCall(call); });
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([this, client] { Client(client); });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    ASSERT_TRUE(pool.waitIdle());
    // Systems whose call failed are still outstanding: the framework ends them, as at deactivation.
    for (TamHierarchyProxy* proxy : {active.proxy(), second.proxy()}) {
        for (ORTAProxyMultiRequestBase* request : proxy->SnapshotRequests()) {
            request->CancelAllSubRequests();
            request->Release();
        }
    }
    ASSERT_TRUE(pool.waitIdle());
    runtime.rpcCall().setResultFunction(nullptr);

    EXPECT_EQ(TestRequest::s_alive.load(), 0);
    const auto destroyed = journal.destroyed();
    std::lock_guard<std::mutex> guard(m_factsMutex);
    ASSERT_EQ(destroyed.size(), m_facts.size());
    int aborted = 0;
    int cancelledWhole = 0;
    for (const auto& [contextId, facts] : m_facts) {
        SCOPED_TRACE("request " + std::to_string(contextId));
        ASSERT_EQ(destroyed.at(contextId), 1);
        const std::vector<DeliveredReply> replies = journal.replies(contextId);
        EXPECT_EQ(m_replies.at(contextId)->calls().size(), replies.size());
        aborted += facts.aborted ? 1 : 0;

        if (contextId % 17 == 0) {
            // Nothing could be sent: removed at once, without a callback.
            EXPECT_TRUE(HmiFailed(facts.executeResult));
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_FALSE(replies.empty());
        // The final callback is the last one, and it ends a system.
        EXPECT_EQ(replies.back().moreFollows, 0u);
        EXPECT_TRUE(Closes(replies.back()));
        for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
            // A reply that says nothing follows is the final one.
            EXPECT_FALSE(replies[i].method == kReplyMethod && replies[i].moreFollows == 0) << i;
        }
        // Every system is ended once, and nothing arrives for it afterwards. After an abort a
        // system's last part is not delivered while others are outstanding.
        for (std::uint32_t system : facts.systems) {
            int closings = 0;
            bool closed = false;
            for (const DeliveredReply& reply : replies) {
                if (reply.systemId != system) {
                    continue;
                }
                EXPECT_FALSE(closed) << "a callback for system " << system << " after its end";
                if (Closes(reply)) {
                    ++closings;
                    closed = true;
                }
            }
            if (facts.aborted) {
                EXPECT_LE(closings, 1) << system;
            } else {
                EXPECT_EQ(closings, 1) << system;
            }
        }
        for (const DeliveredReply& reply : replies) {
            EXPECT_NE(std::find(facts.systems.begin(), facts.systems.end(), reply.systemId),
                      facts.systems.end());
            cancelledWhole +=
                reply.result == static_cast<std::int32_t>(HMI_E_REQUEST_CANCELLED) ? 1 : 0;
        }
    }
    // The mix did happen.
    EXPECT_GT(aborted, 0);
    EXPECT_GT(cancelledWhole, 0);
    EXPECT_EQ(capture.countFormat("Proxy %1: Unexpected value in m_abortLock: %2"), 0u);
    m_replies.clear();
    EXPECT_EQ(objects.leaked(), 0);
}

}  // namespace
