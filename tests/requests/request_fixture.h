// The setting of the request tests: the fake runtime (own system 1), an activated proxy "P"
// created through Create, the runtime's RPC threads that deliver the answers, and every trace of
// the proxy's module captured at level 5 with all its flags on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/blob.h"
#include "hmi/component.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/trace_control.h"
#include "module/module_counters.h"
#include "requests/request_statics.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/trace_capture.h"
#include "tests/module/proxy_fixture.h"
#include "tests/requests/test_request.h"
#include "tracing/trace_flags.h"

namespace Hmi {
namespace Testing {

constexpr std::uint32_t kOwnSystem = 1;
constexpr std::uint32_t kReplyMethod = kHierarchyReadReplyMethod;

// Switches every trace of the proxy's module on.
inline void TraceEverything() {
    std::vector<std::string> flags(std::begin(kProxyTraceFlagNames),
                                   std::end(kProxyTraceFlagNames));
    Tracing::SetModuleTrace("ITamHierarchy", 5, flags);
}

// A proxy created through Create and activated against the fake runtime.
class TestProxy {
  public:
    explicit TestProxy(const char* name = "P", TableConfigurationReader* settings = nullptr)
        : m_created(name, settings) {
        activation = proxy()->Activate(nullptr);
    }
    ~TestProxy() {
        // Whatever a test left running ends here, before deactivation.
        for (ORTAProxyMultiRequestBase* request : proxy()->SnapshotRequests()) {
            request->CancelAllSubRequests();
            request->Release();
        }
        if (proxy()->IsActivated()) {
            proxy()->Deactivate();
        }
    }
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    TamHierarchyProxy* proxy() const { return m_created.proxy(); }
    IRpcTargetCallback* callback() const { return m_created.proxy(); }
    UuidVar serviceId() const {
        UuidVar id;
        proxy()->GetProxyServiceId(id);
        return id;
    }
    UuidVar proxyId() const {
        UuidVar id;
        proxy()->GetProxyId(id);
        return id;
    }

    unsigned int activation = HMI_E_WRONG_STATE;

  private:
    CreatedProxy m_created;
};

class RequestTest : public ::testing::Test {
  protected:
    RequestTest() {
        // The local system number is module-wide; every test fetches it afresh.
        s_localSystem.store(0);
        TraceEverything();
    }
    ~RequestTest() override { threads.waitIdle(); }

    // A request of the proxy, initialised with one key per system given.
    TestRequest* NewRequest(std::initializer_list<std::uint32_t> systems, bool sendKeys = false,
                            RecordingReply* client = nullptr) {
        auto* request = new TestRequest(active.proxy());
        const std::uint32_t result = request->InitializeRequest(Keys(systems), sendKeys, client);
        EXPECT_EQ(result, HMI_S_OK);
        return request;
    }

    // Answers a recorded call as the runtime would: on an RPC thread, through the proxy.
    void Answer(const RecordedRpcCall& call, std::uint32_t moreFollows, std::int32_t result = 0,
                const BlobVar* metaInfo = nullptr, std::uint32_t operationType = RPC_OP_READ,
                std::uint32_t method = kReplyMethod) {
        const BlobVar data("reply", 5);
        threads.deliverAnswer(active.callback(), call.address, operationType, method, &data,
                              metaInfo, result, moreFollows);
        ASSERT_TRUE(threads.waitIdle());
    }

    // The recorded call that went to `system` with the method of the request.
    RecordedRpcCall CallTo(std::uint32_t system, std::uint32_t method = kHierarchyReadMethod) {
        for (const RecordedRpcCall& call : runtime.rpcCall().calls()) {
            if (call.address.TargetSystemId == system && call.method == method) {
                return call;
            }
        }
        ADD_FAILURE() << "no call to system " << system;
        return RecordedRpcCall();
    }

    bool Registered(TestRequest* request) {
        return active.proxy()->ContainsRequest(request->GetContextId());
    }

    FakeRuntime runtime{kOwnSystem};
    TraceCapture capture;
    TestProxy active;
    RpcThreads threads{4};
    LiveObjectCheck objects;
};

}  // namespace Testing
}  // namespace Hmi
