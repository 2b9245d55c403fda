// Peers that a client's link meets on a real network and that are no good serve: one that ends
// every stream at once (a server without our service among them), one that takes the stream and
// never reads. Each call ends once, the link is not hammered, the log does not flood, and a serve
// that reaches such a peer for its own systems survives it and stops when told.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "remote_fixture.h"
#include "remote_peers.h"

namespace Hmi {
namespace RemoteTest {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::size_t Lines(const std::string& text) {
    return Count(text, "\n");
}

// The lines that hold `part`, but not those that count its repeats.
std::size_t LinesSaying(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        count +=
            line.find(part) != std::string::npos && line.find("more time(s)") == std::string::npos
                ? 1
                : 0;
    }
    return count;
}

// A serve whose system 1 answers at `upstream`, with `extra` lines for it.
std::string Forwarding(const std::string& upstream, const std::string& extra = "") {
    return "[[system]]\nid = 1\nendpoint = \"" + upstream + "\"\nconnect_timeout_ms = 20000\n" +
           extra + "\n";
}

TEST_F(RemoteProcess, APeerThatEndsEveryStreamFailsEachCallOnceWithoutAFloodOrAStorm) {
    struct Case {
        const char* name;
        grpc::StatusCode code;
        const char* says;
    };
    const Case cases[] = {
        {"unavailable", grpc::StatusCode::UNAVAILABLE, "(status 14: every stream ends at once"},
        {"no such service", grpc::StatusCode::UNIMPLEMENTED,
         "the peer does not offer the remote plant service"},
        // Not a message over this side's bound: the peer's own limit, in its words.
        {"at a limit of its own", grpc::StatusCode::RESOURCE_EXHAUSTED,
         "the peer is at a limit of its own (status 8: every stream ends at once here)"},
    };
    for (const Case& c : cases) {
        for (const bool throughServe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughServe ? ", through serve" : ", direct"));
            EndingPeer peer(c.code);
            std::unique_ptr<Serve> serve;
            std::string endpoint = peer.Address();
            if (throughServe) {
                serve = StartServe(Forwarding(peer.Address()), {"--quiet"});
                ASSERT_FALSE(serve->Address().empty());
                endpoint = serve->Address();
            }
            const auto start = Clock::now();
            Outcome run;
            const Json summary =
                Read(RemoteClient(1, endpoint), {"--clients", "4", "--repeat", "100"}, run);
            const auto elapsed = Clock::now() - start;
            // No crash: every call answered, each with a failure.
            EXPECT_EQ(run.status, 3) << Context(run);
            EXPECT_EQ(summary["calls"], 400) << Context(run);
            EXPECT_EQ(summary["callbacks"], 400) << Context(run);
            EXPECT_EQ(summary["failures"], 400) << Context(run);
            // Streams at most one per backoff pause of 100 ms and more.
            const auto pauses =
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
            EXPECT_LE(peer.Streams(), static_cast<std::size_t>(pauses) + 2) << Context(run);
            EXPECT_GE(peer.Streams(), 1u);
            // Said once, then counted; a handful of lines for 400 calls.
            const std::string said = throughServe ? serve->Errors() : run.err;
            EXPECT_EQ(LinesSaying(said, c.says), 1u) << said;
            EXPECT_LE(Lines(said), 10u) << said;
            if (throughServe) {
                EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
            }
        }
    }
}

TEST_F(RemoteProcess, AnUpstreamThatNeverReadsFailsCallsInTimeOnNewConnectionsAndServeStops) {
    DeafPeer deaf;
    const std::string timeout = "call_timeout_ms = 400\n";

    // Direct: every call ends after its call timeout, and a later one goes onto a new
    // connection, not the one that said nothing (a call every 2.5 s: time to connect again).
    Outcome run;
    Json summary =
        Read(RemoteClient(1, deaf.Address(), timeout), {"--rate", "0.4", "--duration", "7"}, run);
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_GE(summary["calls"], 3) << Context(run);
    EXPECT_EQ(summary["callbacks"], summary["calls"]) << Context(run);
    EXPECT_EQ(summary["failures"], summary["calls"]) << Context(run);
    EXPECT_NE(run.err.find("within 400 ms; the call fails"), std::string::npos) << Context(run);
    EXPECT_NE(run.err.find("nothing came over it for 400 ms"), std::string::npos) << Context(run);
    EXPECT_GE(deaf.Clients().size(), 2u) << Context(run);
    EXPECT_EQ(deaf.Streams(), deaf.Clients().size()) << Context(run);

    // Through serve, whose link to the peer is the one that fails: the client's calls end, and
    // SIGTERM ends serve at once with calls still open upstream.
    const std::unique_ptr<Serve> serve = StartServe(Forwarding(deaf.Address(), timeout));
    ASSERT_FALSE(serve->Address().empty());
    summary = Read(RemoteClient(1, serve->Address()), {"--clients", "4", "--repeat", "3"}, run);
    EXPECT_EQ(summary["calls"], 12) << Context(run);
    EXPECT_EQ(summary["callbacks"], 12) << Context(run);
    EXPECT_EQ(summary["failures"], 12) << Context(run);

    EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();

    // A serve whose calls upstream wait for good (its call timeout is 30 s) stops at once on
    // SIGTERM, and its client's open calls end with it.
    const std::unique_ptr<Serve> stuck = StartServe(Forwarding(deaf.Address()));
    ASSERT_FALSE(stuck->Address().empty());
    const std::size_t before = deaf.Clients().size();
    Platform::BackgroundProgram client;
    std::string error;
    ASSERT_TRUE(client.Start(
        {HostProgram().string(), "get-hierarchies", "--config",
         Write("stuck.toml", RemoteClient(1, stuck->Address())).string(), "--clients", "4"},
        (m_folder / "stuck.err").string(), error))
        << error;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (deaf.Clients().size() == before && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(deaf.Clients().size(), before) << stuck->Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopping = Clock::now();
    EXPECT_EQ(stuck->Stop(false), 0) << stuck->Errors();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(10));
    EXPECT_EQ(client.Wait(std::chrono::seconds(20)), 3) << ReadFile(m_folder / "stuck.err");
}

TEST_F(RemoteProcess, ALinkThatGarblesWhatItCarriesEndsEveryCallAndIsUsedAgain) {
    std::string plant = "[[system]]\nid = 1\npart_size = 1\ndelay_ms = 5\n";
    for (int i = 1; i <= 5; ++i) {
        plant += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                 "]\nname = \"G" + std::to_string(i) + "\"\n";
    }
    const std::unique_ptr<Serve> serve = StartServe(plant, {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    Relay relay(serve->Address());
    std::atomic<bool> running{true};
    std::thread garbler([&] {
        // A burst of garbage every half second, the last well before the run's end.
        const auto end = Clock::now() + std::chrono::milliseconds(2500);
        while (running.load() && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            relay.Garble(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            relay.Garble(false);
        }
    });
    Outcome run;
    const Json summary = Read(RemoteClient(1, relay.Address(), "call_timeout_ms = 5000\n"),
                              {"--clients", "4", "--duration", "5"}, run);
    running = false;
    garbler.join();
    // Every call ended, none by the run's own timeout; some failed, and the link was used again
    // after the bursts. Each burst is said in two lines: how the link was lost, and its return.
    EXPECT_GT(summary["calls"].get<long long>(), 0) << Context(run);
    EXPECT_EQ(summary["completed"].get<long long>() + summary["failed"].get<long long>(),
              summary["calls"].get<long long>())
        << Context(run);
    EXPECT_EQ(summary["timedOut"], 0) << Context(run);
    EXPECT_GT(summary["failed"].get<long long>(), 0) << Context(run);
    EXPECT_GT(summary["completed"].get<long long>(), 0) << Context(run);
    EXPECT_GT(relay.Connections(), 1u) << Context(run);
    EXPECT_LE(Lines(run.err), 40u) << Context(run);
    EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
