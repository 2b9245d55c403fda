// The link of an in-process runtime to a serve child across a relay whose cable is pulled and put
// back: the open reads end through the disconnect event within the keepalive bound, with one
// line that names the endpoint and how the end was seen; reads during the cut fail at once; once
// healed the connect event is raised and a read soon succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "host/counted.h"
#include "host/plant/plant.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"
#include "host/station/station.h"
#include "remote_fixture.h"
#include "remote_peers.h"
#include "support/read_parameters.h"

namespace Hmi {
namespace RemoteTest {
namespace {

using namespace Hmi::Host;
using Clock = std::chrono::steady_clock;

struct Part {
    std::int32_t result = 0;
    std::uint32_t moreFollows = 0;
    Clock::time_point at;
};

// A station as the module sees it: reads go in through the RPC layer, their parts and the
// runtime's events are recorded with the time they came.
class LinkProbe final : public Counted<IRpcTargetCallback> {
  public:
    LinkProbe() : Counted<IRpcTargetCallback>(IID_IHmiUnknown) {}

    void Start(const std::string& settingsText) {
        PlantSettings settings;
        std::string error;
        ASSERT_TRUE(ParseSettings(settingsText, "client.toml", PlantSettingKeys(), settings, error))
            << error;
        m_station = std::make_unique<Station>(settings, [this](std::uint32_t id, std::uint32_t v) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({id, v, Clock::now()});
            m_changed.notify_all();
        });
        ASSERT_EQ(m_station->Rpc().RegisterService(m_proxy, TMD_MTA, 2, 4), HMI_S_OK);
        ASSERT_EQ(m_station->Rpc().RegisterTarget(m_proxy, UuidVar(), this), HMI_S_OK);
    }

    void Stop() {
        if (m_station != nullptr) {
            m_station->Shutdown(std::chrono::seconds(10));
            m_station.reset();
        }
    }

    // A new read of `system`; its context.
    std::uint32_t Read(std::uint32_t system = 1) {
        RpcAddress address;
        address.ServiceId = UuidVar(DefaultServiceId());
        address.InterfaceId = UuidVar(Uuid::createUuid());
        address.TargetSystemId = system;
        address.ProxyId = m_proxy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            address.ContextId = ++m_context;
            m_sent[address.ContextId] = Clock::now();
        }
        EXPECT_EQ(m_station->Rpc().Call(address, RPC_OP_READ, Plant::kReadMethod,
                                        Testing::ReadParameters(1), BlobVar()),
                  HMI_S_OK);
        return address.ContextId;
    }

    // When the read ended, as the module sees it: its last part, or the disconnect event of its
    // system raised after it was sent. Empty when it did not end within `timeout`.
    std::optional<Clock::time_point> WaitEnd(std::uint32_t context, std::chrono::seconds timeout,
                                             std::int32_t* result = nullptr) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<Clock::time_point> end;
        m_changed.wait_for(lock, timeout, [&] {
            for (const Part& part : m_parts[context]) {
                if (part.moreFollows == 0) {
                    end = part.at;
                    if (result != nullptr) {
                        *result = part.result;
                    }
                    return true;
                }
            }
            for (const Event& event : m_events) {
                if (event.id == HMI_EVENT_REMOTE_SYS_DISCONNECT && event.at >= m_sent[context]) {
                    end = event.at;
                    if (result != nullptr) {
                        *result = static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE);
                    }
                    return true;
                }
            }
            return false;
        });
        return end;
    }

    // The first part of the read, once it came.
    std::optional<Part> WaitFirstPart(std::uint32_t context, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_parts[context].empty(); })) {
            return std::nullopt;
        }
        return m_parts[context].front();
    }

    // When event `id` was first raised for system 1 at `since` or later.
    std::optional<Clock::time_point> WaitEvent(std::uint32_t id, Clock::time_point since,
                                               std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<Clock::time_point> at;
        m_changed.wait_for(lock, timeout, [&] {
            for (const Event& event : m_events) {
                if (event.id == id && event.value == 1 && event.at >= since) {
                    at = event.at;
                    return true;
                }
            }
            return false;
        });
        return at;
    }

    // Answer parts that came, of every read.
    std::size_t Answers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t count = 0;
        for (const auto& entry : m_parts) {
            count += entry.second.size();
        }
        return count;
    }

    std::size_t Events(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t count = 0;
        for (const Event& event : m_events) {
            count += event.id == id ? 1 : 0;
        }
        return count;
    }

    void OnRpcCallback(const RpcAddress& address, std::uint32_t /*operationType*/,
                       std::uint32_t /*method*/, const BlobVar* /*data*/,
                       const BlobVar* /*metaInfo*/, std::int32_t result,
                       std::uint32_t moreFollows) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parts[address.ContextId].push_back({result, moreFollows, Clock::now()});
        m_changed.notify_all();
    }
    void OnRpcIndication(const RpcAddress&, std::uint32_t, std::uint32_t, const BlobVar*,
                         const BlobVar*) override {}

  private:
    struct Event {
        std::uint32_t id;
        std::uint32_t value;
        Clock::time_point at;
    };

    const UuidVar m_proxy{Uuid::createUuid()};
    std::unique_ptr<Station> m_station;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint32_t m_context = 0;
    std::map<std::uint32_t, Clock::time_point> m_sent;
    std::map<std::uint32_t, std::vector<Part>> m_parts;
    std::vector<Event> m_events;
};

// Long reads: a part every 50 ms.
std::string SlowPlant() {
    std::string text = "[[system]]\nid = 1\npart_size = 1\ndelay_ms = 50\n";
    for (int i = 1; i <= 400; ++i) {
        text += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                "]\nname = \"R" + std::to_string(i) + "\"\n";
    }
    return text;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

TEST_F(RemoteProcess, APulledCableIsFoundWithinTheKeepaliveAndAHealedOneIsUsedAgainSoon) {
    const std::unique_ptr<Serve> serve = StartServe(SlowPlant(), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    Relay relay(serve->Address());
    const Ref<LinkProbe> probe = Ref<LinkProbe>::adopt(new LinkProbe());
    // The defaults: keepalive every second, a second to answer it; a connect timeout of 20 s
    // that no call waits for once the link is known down.
    testing::internal::CaptureStderr();
    probe->Start(RemoteClient(1, relay.Address()));

    std::vector<std::uint32_t> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(probe->Read());
    }
    for (const std::uint32_t context : open) {
        const std::optional<Part> first = probe->WaitFirstPart(context, std::chrono::seconds(20));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->result, 0);
    }

    relay.Cut();
    const auto cutAt = Clock::now();
    const std::optional<Clock::time_point> noticed =
        probe->WaitEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, cutAt, std::chrono::seconds(20));
    ASSERT_TRUE(noticed.has_value());
    // Within keepalive + timeout (2 s) and a little; a wide margin for a loaded machine.
    EXPECT_LT(*noticed - cutAt, std::chrono::seconds(8));
    for (const std::uint32_t context : open) {
        EXPECT_TRUE(probe->WaitEnd(context, std::chrono::seconds(1)).has_value()) << context;
    }

    // Known down: a read fails at once, not after its connect timeout.
    const auto askedAt = Clock::now();
    const std::uint32_t during = probe->Read();
    std::int32_t result = 0;
    const std::optional<Clock::time_point> failed =
        probe->WaitEnd(during, std::chrono::seconds(20), &result);
    ASSERT_TRUE(failed.has_value());
    EXPECT_LT(*failed - askedAt, std::chrono::seconds(5));
    EXPECT_EQ(static_cast<unsigned>(result), HMI_E_SYSTEM_NOT_AVAILABLE);

    relay.Heal();
    const auto healedAt = Clock::now();
    std::optional<Clock::time_point> firstRead;
    while (!firstRead.has_value() && Clock::now() - healedAt < std::chrono::seconds(20)) {
        const std::uint32_t context = probe->Read();
        const std::optional<Part> first = probe->WaitFirstPart(context, std::chrono::seconds(20));
        ASSERT_TRUE(first.has_value());
        if (first->result == 0) {
            firstRead = first->at;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(firstRead.has_value());
    // Within the backoff cap (1 s) and a round trip; a wide margin again.
    EXPECT_LT(*firstRead - healedAt, std::chrono::seconds(8));
    const std::optional<Clock::time_point> connected =
        probe->WaitEvent(HMI_EVENT_REMOTE_SYS_CONNECT, healedAt, std::chrono::seconds(5));
    ASSERT_TRUE(connected.has_value());
    EXPECT_LE(*connected, *firstRead);
    probe->Stop();
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("noticed after %lld ms, first read %lld ms after the heal\n", Ms(*noticed - cutAt),
                Ms(*firstRead - healedAt));

    // One line for the death, naming the endpoint and how it was seen.
    EXPECT_EQ(Count(said, "the connection was lost"), 1u) << said;
    EXPECT_NE(said.find("hmi-host: " + relay.Address() +
                        ": the connection was lost with 3 call(s) open: a keepalive ping was not "
                        "answered within 1000 ms"),
              std::string::npos)
        << said;
    EXPECT_EQ(probe->Events(HMI_EVENT_REMOTE_SYS_DISCONNECT), 1u);
    EXPECT_EQ(probe->Events(HMI_EVENT_REMOTE_SYS_CONNECT), 1u);
    EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
}

// Two systems on one link, the later call's timeout far shorter than the earlier one's: the short
// one fails by its own timeout, not held back behind the long one.
TEST_F(RemoteProcess, EachCallOfALinkFailsByItsOwnTimeoutWhateverWasSentBefore) {
    ScriptedPeer silent(
        [](const hmi::remote::Call& /*call*/, PeerFrames& /*stream*/) { return true; });
    const std::string endpoint = "endpoint = \"" + silent.Address() + "\"\n";
    const Ref<LinkProbe> probe = Ref<LinkProbe>::adopt(new LinkProbe());
    testing::internal::CaptureStderr();
    probe->Start("[runtime]\nown_system = 1\n\n[[system]]\nid = 1\n" + endpoint +
                 "connect_timeout_ms = 20000\ncall_timeout_ms = 20000\n\n[[system]]\nid = 2\n" +
                 endpoint + "connect_timeout_ms = 20000\ncall_timeout_ms = 300\n");
    // The first call opens the connection; the second goes out once it is up.
    const std::uint32_t slow = probe->Read(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto askedAt = Clock::now();
    const std::uint32_t quick = probe->Read(2);
    std::int32_t result = 0;
    const std::optional<Clock::time_point> failed =
        probe->WaitEnd(quick, std::chrono::seconds(15), &result);
    ASSERT_TRUE(failed.has_value());
    // 300 ms and a little; far from the other call's 20 s, with a wide margin for a loaded machine.
    EXPECT_LT(*failed - askedAt, std::chrono::seconds(8));
    EXPECT_GE(*failed - askedAt, std::chrono::milliseconds(300));
    EXPECT_EQ(static_cast<unsigned>(result), HMI_E_SYSTEM_NOT_AVAILABLE);
    // A silent stream is taken for dead after a call timeout: the long call ends with it, then.
    const std::optional<Clock::time_point> slowEnd = probe->WaitEnd(slow, std::chrono::seconds(15));
    // The stream's end and the short call's failure race each other on their way to the module.
    EXPECT_TRUE(slowEnd.has_value());
    probe->Stop();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("of system 2 within 300 ms; the call fails"), std::string::npos) << said;
}

// A peer that takes several frames in one message gets them so from a link with calls waiting, and
// one that does not say so never does; either way what the peer sends in one message reaches the
// module whole and in order: every answer once, the event after the answers before it.
TEST_F(RemoteProcess, ALinkSendsSeveralFramesInOneMessageOnlyToAPeerThatTakesThemAndReadsThemAll) {
    constexpr std::size_t kPer = 50;
    constexpr std::size_t kReads = 10 * kPer;
    for (const std::size_t bound : {std::size_t{65536}, std::size_t{0}}) {
        SCOPED_TRACE("the peer takes " + std::to_string(bound) + " bytes");
        BatchingPeer peer(bound, kPer, HMI_EVENT_REMOTE_SYS_CONNECT);
        const Ref<LinkProbe> probe = Ref<LinkProbe>::adopt(new LinkProbe());
        probe->Start("[runtime]\nown_system = 1\n\n[[system]]\nid = 1\nendpoint = \"" +
                     peer.Address() + "\"\n");
        std::vector<std::uint32_t> contexts;
        // The first answers tell the link what the peer takes; the calls after them are made
        // back to back, faster than one message a call leaves.
        for (std::size_t i = 0; i < kReads; ++i) {
            contexts.push_back(probe->Read());
            if (i + 1 == kPer) {
                ASSERT_TRUE(probe->WaitEnd(contexts.back(), std::chrono::seconds(30)).has_value());
            }
        }
        Clock::time_point lastOfFirstMessage;
        for (std::size_t i = 0; i < kReads; ++i) {
            std::int32_t result = -1;
            const std::optional<Clock::time_point> end =
                probe->WaitEnd(contexts[i], std::chrono::seconds(30), &result);
            ASSERT_TRUE(end.has_value()) << "read " << i;
            EXPECT_EQ(result, 0) << "read " << i;
            if (i < kPer) {
                lastOfFirstMessage = std::max(lastOfFirstMessage, *end);
            }
        }
        const std::optional<Clock::time_point> event = probe->WaitEvent(
            HMI_EVENT_REMOTE_SYS_CONNECT, Clock::time_point(), std::chrono::seconds(30));
        ASSERT_TRUE(event.has_value());
        EXPECT_GE(*event, lastOfFirstMessage);
        probe->Stop();
        EXPECT_EQ(probe->Events(HMI_EVENT_REMOTE_SYS_CONNECT), 1u);
        EXPECT_EQ(probe->Answers(), kReads);
        // The link tells the largest message it takes: twice the default bound and 64 KiB.
        EXPECT_EQ(peer.ClientBound(),
                  std::to_string(2 * Host::RemoteSettings::kDefaultMaxMessageBytes + 65536));
        if (bound != 0) {
            EXPECT_GT(peer.BatchedMessages(), 0u);
        } else {
            EXPECT_EQ(peer.BatchedMessages(), 0u);
        }
    }
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
