// The in-process runtime, as a client's own tests use it, reaching a serve child: a serve killed
// in the middle of a multi-part answer ends the read with one final failure, a serve that is gone
// fails the next read as unreachable, and one that comes back on the same port is used again.
// Every count is back where it started at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hmi/result_codes.h"
#include "host/run/hosted_proxy.h"
#include "host/run/reply_collector.h"
#include "host/runtime/module_loader.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"
#include "host/station/simulated_runtime.h"
#include "remote_fixture.h"

namespace Hmi {
namespace RemoteTest {
namespace {

using namespace Hmi::Host;

constexpr std::size_t kRecords = 20;

std::string SlowPlant() {
    std::string text = "[[system]]\nid = 1\npart_size = 1\ndelay_ms = 30\n";
    for (std::size_t i = 1; i <= kRecords; ++i) {
        text += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                "]\nname = \"R" + std::to_string(i) + "\"\n";
    }
    return text;
}

Ref<ReplyCollector> Collector() {
    return Ref<ReplyCollector>::adopt(new ReplyCollector(true));
}

bool WaitForCallbacks(ReplyCollector& collector, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (collector.CallbackCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::size_t Finals(const std::vector<CallbackRecord>& callbacks) {
    std::size_t finals = 0;
    for (const CallbackRecord& callback : callbacks) {
        finals += callback.moreFollows == 0 ? 1 : 0;
    }
    return finals;
}

TEST_F(RemoteProcess, AServeKilledMidAnswerEndsTheReadAndOneThatComesBackIsUsedAgain) {
    std::unique_ptr<Serve> serve = StartServe(SlowPlant());
    ASSERT_FALSE(serve->Address().empty());
    const std::string port = serve->Port();

    PlantSettings settings;
    std::string error;
    ASSERT_TRUE(ParseSettings(
        RemoteClient(1, serve->Address(), "connect_timeout_ms = 2000\ncall_timeout_ms = 20000"),
        "client.toml", PlantSettingKeys(), settings, error))
        << error;
    LoadedModule module;
    ASSERT_TRUE(module.Load(DefaultModulePath(), error)) << error;
    const Ref<ReplyCollector> killed = Collector();
    const Ref<ReplyCollector> unreachable = Collector();
    Ref<ReplyCollector> again = Collector();
    {
        SimulatedRuntime runtime(settings);
        runtime.Start();
        HostedProxy proxy;
        ASSERT_EQ(proxy.Create(module, runtime, kDefaultInstanceName, error), HMI_S_OK) << error;
        ASSERT_EQ(proxy.Activate(), HMI_S_OK);

        // Killed in the middle of its answer: one last callback, a failure, and no wait for the
        // call timeout.
        ASSERT_EQ(proxy.GetHierarchies(killed.get()), HMI_S_OK);
        ASSERT_TRUE(WaitForCallbacks(*killed, 3)) << serve->Errors();
        const auto killedAt = std::chrono::steady_clock::now();
        EXPECT_EQ(serve->Stop(true), 128 + 9);
        ASSERT_TRUE(killed->WaitFinal(killedAt + std::chrono::seconds(10)));
        EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(10));
        std::vector<CallbackRecord> callbacks = killed->Callbacks();
        ASSERT_GE(callbacks.size(), 4u);
        EXPECT_LT(callbacks.size(), kRecords);
        EXPECT_EQ(Finals(callbacks), 1u);
        EXPECT_EQ(static_cast<unsigned>(callbacks.back().hmiErrorCode), HMI_E_SYSTEM_NOT_AVAILABLE);
        EXPECT_EQ(callbacks.back().moreFollows, 0u);
        for (std::size_t i = 0; i + 1 < callbacks.size(); ++i) {
            EXPECT_EQ(callbacks[i].hmiErrorCode, 0) << i;
            ASSERT_EQ(callbacks[i].records.size(), 1u) << i;
            EXPECT_EQ(callbacks[i].records[0].name, "R" + std::to_string(i + 1));
        }

        // Gone: the link knows it, and the next read fails at once, without waiting for its
        // connect timeout of 2 s.
        const auto goneAt = std::chrono::steady_clock::now();
        ASSERT_EQ(proxy.GetHierarchies(unreachable.get()), HMI_S_OK);
        ASSERT_TRUE(
            unreachable->WaitFinal(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        EXPECT_LT(std::chrono::steady_clock::now() - goneAt, std::chrono::milliseconds(1500));
        callbacks = unreachable->Callbacks();
        ASSERT_EQ(callbacks.size(), 1u);
        EXPECT_EQ(static_cast<unsigned>(callbacks[0].hmiErrorCode), HMI_E_SYSTEM_NOT_AVAILABLE);

        // Back on the same port: the link finds it on its backoff (at most a second apart), and
        // a read soon gets every record; those before fail at once.
        serve = StartServe(SlowPlant(), {"--listen", "127.0.0.1:" + port});
        ASSERT_EQ(serve->Port(), port);
        const auto restartedAt = std::chrono::steady_clock::now();
        for (;;) {
            again = Collector();
            ASSERT_EQ(proxy.GetHierarchies(again.get()), HMI_S_OK);
            ASSERT_TRUE(
                again->WaitFinal(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
            callbacks = again->Callbacks();
            if (callbacks.back().hmiErrorCode == 0 ||
                std::chrono::steady_clock::now() - restartedAt > std::chrono::seconds(10)) {
                break;
            }
            ASSERT_EQ(callbacks.size(), 1u);
            EXPECT_EQ(static_cast<unsigned>(callbacks[0].hmiErrorCode), HMI_E_SYSTEM_NOT_AVAILABLE);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(callbacks.size(), kRecords);
        EXPECT_EQ(Finals(callbacks), 1u);
        EXPECT_EQ(callbacks.back().hmiErrorCode, 0);

        // A request leaves the registry right after its last callback returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (proxy.RegisteredRequests() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(proxy.RegisteredRequests(), 0u);
        EXPECT_EQ(proxy.Deactivate(), HMI_S_OK);
        EXPECT_TRUE(proxy.WaitDeactivated(std::chrono::seconds(10)));
        proxy.Release();
        EXPECT_TRUE(runtime.Stop());
    }
    EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
    EXPECT_EQ(killed->References(), 1);
    EXPECT_EQ(unreachable->References(), 1);
    EXPECT_EQ(again->References(), 1);
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
