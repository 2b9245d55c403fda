// A plant served by `hmi-host serve` in another process and read through it: the same callbacks
// as the same plant in-process, the serve's own life, and the faults of a real link.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote_fixture.h"
#include "remote_peers.h"

namespace Hmi {
namespace RemoteTest {
namespace {

// The records "H1", "H2", ... of system `id`, one [[system]] table.
std::string System(std::uint32_t id, std::size_t count, std::size_t partSize,
                   const std::string& extra = "", const std::string& firstName = "") {
    // `extra` goes in before the first [[system.hierarchy]] header, since TOML would give a key
    // written after that header to the record and not to the system.
    std::string text = "[[system]]\nid = " + std::to_string(id) +
                       "\npart_size = " + std::to_string(partSize) + "\n" + extra + "\n";
    // A `count` of 0 skips the loop and leaves a system without records, which is the "empty
    // hierarchy" case below.
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string name = i == 1 && !firstName.empty() ? firstName : "H" + std::to_string(i);
        // Each record can be told from the others: record 2 of system 7 has an id ending in 2 and
        // a view ending in 102. Every third record carries an error of its own, so with a count of
        // 7 records 3 and 6 do, and error values are compared as well as names.
        text += "[[system.hierarchy]]\nid = [" + std::to_string(id) + ", 0, 0, 0, 0, " +
                std::to_string(i) + "]\nname = \"" + name + "\"\nview = [" + std::to_string(id) +
                ", 0, 0, 0, 0, " + std::to_string(100 + i) +
                "]\nerror = " + std::to_string(i % 3 == 0 ? 0x81006166u : 0u) + "\n";
    }
    return text;
}

// `id` must be the id written in `system`: the in-process run and the remote client both name
// their own system by it.
struct PlantCase {
    const char* name;
    std::string system;  // the [[system]] table of system `id`
    std::uint32_t id;
};

TEST_F(RemoteProcess, AReadThroughServeGivesWhatTheSamePlantGivesInProcess) {
    // The ids must differ, because all the tables end up in one plant file and a client picks its
    // case by id alone. Counts and part sizes are chosen together: 7 records by 2 need four parts,
    // the last one not full, and 5 records by 1 leave parts outstanding when the limit of 2 is
    // reached.
    const std::vector<PlantCase> cases = {
        {"one part", System(1, 3, 10), 1},
        {"many parts", System(2, 7, 2), 2},
        {"unreachable", System(3, 2, 1, "fault = \"unreachable\""), 3},
        {"distman down", System(4, 2, 1, "fault = \"distman-down\""), 4},
        {"service unavailable", System(5, 2, 1, "fault = \"service-unavailable\""), 5},
        {"redundant dummy", System(6, 2, 1, "fault = \"redundant-dummy\""), 6},
        {"garbage", System(7, 2, 1, "fault = \"garbage\""), 7},
        {"empty hierarchy", System(8, 0, 4), 8},
        {"non-ASCII name", System(9, 2, 1, "", "Halle Süd/Förderband 3 — 東京"), 9},
        {"disconnects", System(10, 5, 1, "disconnect_after_parts = 2"), 10},
        {"delayed parts", System(11, 3, 1, "delay_ms = 15"), 11},
        {"another service",
         System(12, 1, 1, "service_id = \"11111111-2222-3333-4444-555555555555\""), 12},
    };
    // One serve holds all the systems, so a faulty system also has to leave its neighbours
    // readable for the cases that follow.
    std::string plant;
    for (const PlantCase& plantCase : cases) {
        plant += plantCase.system;
    }
    const std::unique_ptr<Serve> serve = StartServe(plant);
    ASSERT_FALSE(serve->Address().empty());

    for (const PlantCase& plantCase : cases) {
        SCOPED_TRACE(plantCase.name);
        // The in-process run gets the very table that serve got, with only [runtime] put before
        // it; the remote client gets an endpoint and none of the plant's data.
        const std::string runtime =
            "[runtime]\nown_system = " + std::to_string(plantCase.id) + "\n";
        Outcome local;
        const Json expected = Read(runtime + plantCase.system, {}, local);
        Outcome remote;
        const Json got = Read(RemoteClient(plantCase.id, serve->Address()), {}, remote);
        // The status is compared with the local one and not with 0, since the plants with a fault
        // may rightly end in a failure.
        EXPECT_EQ(remote.status, local.status) << Context(remote);
        EXPECT_EQ(got, expected) << "in-process:\n"
                                 << Context(local) << "\nremote:\n"
                                 << Context(remote);
        // Two documents without callbacks would be equal and prove nothing, so the local run must
        // have delivered at least one. A missing "callbacks" key counts as empty here.
        ASSERT_FALSE(expected.value("callbacks", Json::array()).empty()) << Context(local);
    }
    EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
}

TEST_F(RemoteProcess, ManyClientsAndRepeatsShareOneConnection) {
    const std::unique_ptr<Serve> serve = StartServe(System(1, 5, 2));
    ASSERT_FALSE(serve->Address().empty());
    Outcome run;
    // Four clients with 25 repeats make 100 calls. Five records by 2 come as three parts (2, 2,
    // 1), each its own callback, hence the 300 below.
    const Json summary = Read(RemoteClient(1, serve->Address()) +
                                  "[settings.HierarchyProxy]\nThreadingModel = \"MTAPLUS\"\n",
                              {"--clients", "4", "--repeat", "25"}, run);
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(summary["calls"], 100) << Context(run);
    EXPECT_EQ(summary["callbacks"], 300) << Context(run);
    EXPECT_EQ(summary["failures"], 0) << Context(run);
    // Serve is stopped before its log is read, so that the log is complete, with the call count it
    // gives for the connection.
    EXPECT_EQ(serve->Stop(false), 0);
    const std::string log = serve->Errors();
    const std::size_t opened = log.find("connection opened");
    ASSERT_NE(opened, std::string::npos) << log;
    // A second search starting just past the first hit finds nothing only if a single connection
    // was opened for all 100 calls.
    EXPECT_EQ(log.find("connection opened", opened + 1), std::string::npos) << log;
    EXPECT_NE(log.find("(100 call(s))"), std::string::npos) << log;
}

TEST_F(RemoteProcess, ServeTellsItsAddressAndStopsCleanly) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool json;
        bool quiet;
    };
    const Case cases[] = {{"text", {}, false, false},
                          {"json", {"--json"}, true, false},
                          {"quiet", {"--quiet", "--listen", "127.0.0.1:0"}, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options change how the address is told and what is logged, but each variant must
        // still serve a client.
        const std::unique_ptr<Serve> serve = StartServe(System(1, 1, 1), c.options);
        std::string address = serve->Address();
        if (c.json) {
            // With --json the line read from serve is an object, and the address has to be taken
            // out of its "listening" member before a client can use it.
            address = Json::parse(address).at("listening").get<std::string>();
        }
        ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
        // Port 0 asks the system for a free port; the address told must hold the port that was
        // given, as nobody can connect to port 0.
        EXPECT_NE(address, "127.0.0.1:0");
        Outcome run;
        Read(RemoteClient(1, address), {}, run);
        EXPECT_EQ(run.status, 0) << Context(run);
        EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
        // Both sides are booleans: the connection line has to be absent exactly when the case is
        // quiet, so a missing line fails the other two cases as well.
        EXPECT_EQ(serve->Errors().find("connection opened") == std::string::npos, c.quiet)
            << serve->Errors();
    }
}

TEST_F(RemoteProcess, ServeRefusesWhatItCannotDo) {
    const fs::path plant = Write("plant.toml", System(1, 1, 1));
    // The fault stands on the fourth line of this text, from its first column, which is where the
    // "4:1" expected below comes from. Adding a line before it moves that position.
    const fs::path bad =
        Write("bad.toml", "[[system]]\nid = 1\nendpoint = \"h:1\"\nfault = \"silent\"\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 is expected for a bad settings file or option value, 1 for a start that fails
    // later. 256 is no valid IPv4 octet, so that address can't be listened on with any machine's
    // setup, and plant.toml serves as a file that exists but holds no PEM.
    const Case cases[] = {
        {{"serve", "--config", bad.string()}, 2, "bad.toml:4:1: "},
        {{"serve", "--config", plant.string(), "--listen", "256.1.1.1:0"}, 1, "cannot listen on"},
        {{"serve", "--config", plant.string(), "--tls-cert", plant.string()},
         1,
         "--tls-cert and --tls-key go together"},
        {{"serve", "--config", plant.string(), "--tls-cert", plant.string(), "--tls-key",
          plant.string()},
         1,
         "not a PEM file"},
        {{"serve", "--config", plant.string(), "--max-message-bytes", "10"},
         2,
         "max-message-bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome run = Host(c.args);
        EXPECT_EQ(run.status, c.status) << Context(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << Context(run);
    }
}

TEST_F(RemoteProcess, AnEndpointThatGivesNoServiceFailsTheCallAtOnceSayingWhy) {
    GarbageListener garbage;
    struct Case {
        std::string endpoint;
        const char* says;
    };
    // The two ways to get no service: nobody listens on the port, or somebody accepts and answers
    // with something other than gRPC.
    const Case cases[] = {{ClosedPortAddress(), "cannot connect: connection refused"},
                          {garbage.Address(), "cannot connect: the peer does not speak gRPC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // `m_runs` grows with each run, so each case writes a trace file of its own and can't find
        // the text of the one before.
        const fs::path trace = m_folder / ("trace" + std::to_string(m_runs) + ".txt");
        Outcome run;
        // Five calls at once, each with a connect timeout of 20 s: none waits for it.
        const auto start = std::chrono::steady_clock::now();
        const Json summary = Read(
            RemoteClient(1, c.endpoint),
            {"--clients", "5", "--trace", "ITamHierarchy=5", "--trace-file", trace.string()}, run);
        // The bound lies well under the 20 s connect timeout that RemoteClient() writes by
        // default, so a single call that sat it out would break it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(run.status, 3) << Context(run);
        EXPECT_EQ(summary["calls"], 5) << Context(run);
        EXPECT_EQ(summary["callbacks"], 5) << Context(run);
        EXPECT_EQ(summary["failures"], 5) << Context(run);
        const std::size_t said = run.err.find(c.says);
        ASSERT_NE(said, std::string::npos) << Context(run);
        // All five calls fail for the same reason, yet the reason may stand only once in the
        // output.
        EXPECT_EQ(run.err.find(c.says, said + 1), std::string::npos) << Context(run);
        EXPECT_NE(run.err.find("hmi-host: " + c.endpoint + ": "), std::string::npos);
        EXPECT_NE(ReadFile(trace).find("Remote system 1 not available."), std::string::npos);
    }
}

// Many clients meet a dead endpoint together, not one connect timeout after another, and what
// the run says of it is said once, not once a call.
TEST_F(RemoteProcess, ADeadEndpointIsMetByAllClientsAtOnceAndToldOnce) {
    Outcome run;
    const auto began = std::chrono::steady_clock::now();
    // Setting connect_timeout_ms here keeps RemoteClient() from adding its own 20 s line, which
    // would define the key twice.
    const Json summary = Read(RemoteClient(1, ClosedPortAddress(), "connect_timeout_ms = 400"),
                              {"--clients", "16", "--duration", "1", "--quiet"}, run);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.status, 3) << Context(run);
    // One client after another, the first sixteen calls alone would take 6.4 s.
    EXPECT_LT(took, 6.0) << Context(run);
    // Each of the 16 clients makes at least one call; how many more fit into the second depends on
    // the machine.
    EXPECT_GE(summary["calls"].get<int>(), 16) << Context(run);
    EXPECT_EQ(summary["failed"], summary["calls"]) << Context(run);
    std::istringstream lines(run.err);
    std::string line;
    std::set<std::string> seen;
    while (std::getline(lines, line)) {
        // insert() reports false for a line already in the set, so any line that comes twice word
        // for word fails, whatever it says.
        EXPECT_TRUE(seen.insert(line).second) << "said twice: " << line << "\n" << run.err;
    }
    EXPECT_LT(seen.size(), 10u) << run.err;
}

TEST_F(RemoteProcess, AnAnswerOverTheBoundFailsItsCallOnEitherSide) {
    // 40 records with long names: one part of some 6 kB, over a bound of 4 kB.
    const std::string longName(120, 'x');
    std::string plant = "[[system]]\nid = 1\npart_size = 40\n";
    for (int i = 1; i <= 40; ++i) {
        plant += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                 "]\nname = \"" + longName + "\"\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> serveOptions;
        std::string clientExtra;
        bool serveSays;  // the bound is the server's: it says so; else the client does
    };
    // The bound is set on one side at a time, which shows that either side enforces it without
    // help from the other.
    const Case cases[] = {
        {"client bound", {}, "max_message_bytes = 4096", false},
        {"server bound", {"--max-message-bytes", "4096"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Serve> serve = StartServe(plant, c.serveOptions);
        Outcome run;
        const Json document = Read(RemoteClient(1, serve->Address(), c.clientExtra), {}, run);
        EXPECT_EQ(run.status, 3) << Context(run);
        // The oversized part is replaced by a single failing callback that also ends the call, as
        // its moreFollows of 0 shows. The size is asserted first because the next lines index into
        // the array.
        ASSERT_EQ(document["callbacks"].size(), 1u) << Context(run);
        EXPECT_EQ(document["callbacks"][0]["hmiErrorCode"], kParameter);
        EXPECT_EQ(document["callbacks"][0]["moreFollows"], 0);
        EXPECT_EQ(serve->Stop(false), 0);
        const std::string said = c.serveSays ? serve->Errors() : run.err;
        EXPECT_NE(said.find("is over the bound of 4096 bytes"), std::string::npos) << said;
    }
    // The same plant in smaller parts stays within the bound.
    std::string smaller = plant;
    // 14 is the length of "part_size = 40". Ten records a part make four parts of roughly 1.5 kB,
    // each under 4096 bytes, so the bound applies to a message and not to the whole answer.
    smaller.replace(smaller.find("part_size = 40"), 14, "part_size = 10");
    const std::unique_ptr<Serve> serve = StartServe(smaller, {"--max-message-bytes", "4096"});
    Outcome run;
    const Json document =
        Read(RemoteClient(1, serve->Address(), "max_message_bytes = 4096"), {}, run);
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(document["callbacks"].size(), 4u) << Context(run);
}

TEST_F(RemoteProcess, CheckConfigShowsRemoteSystemsWithTheirEffectiveTimeouts) {
    // Each system sets only some of the keys, so the text expected below mixes given values (call
    // timeout 900 ms) with defaults (connect timeout 2000 ms). A change of a default has to be
    // carried over here.
    const fs::path file =
        Write("client.toml",
              "[[system]]\nid = 5\nendpoint = \"plant.example:4000\"\ncall_timeout_ms = 900\n"
              "tls_ca = \"ca.pem\"\n"
              "[[system]]\nid = 6\nendpoint = \"plant.example:4000\"\nkeepalive_ms = 0\n"
              "reconnect_backoff_max_ms = 3000\n");
    const Outcome run = Host({"check-config", file.string()});
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_NE(
        run.out.find("system 5: service 08D0E730-93A9-4487-BFAF-59AF4767A73E, remote at "
                     "plant.example:4000, connect timeout 2000 ms, call timeout 900 ms, "
                     "messages up to 4194304 bytes, keepalive every 1000 ms (timeout 1000 ms), "
                     "reconnect backoff up to 1000 ms, TLS"),
        std::string::npos)
        << run.out;
    // A keepalive_ms of 0 turns keepalive off and is shown as such, not as an interval of 0 ms;
    // without a tls_ca the link is shown as not using TLS.
    EXPECT_NE(run.out.find("bytes, no keepalive, reconnect backoff up to 3000 ms, no TLS"),
              std::string::npos)
        << run.out;
}

TEST_F(RemoteProcess, TheRemoteDemoRunsTwoProcesses) {
    const Outcome local = Host({"demo", "--json"});
    const Outcome remote = Host({"demo", "--remote", "--json"});
    EXPECT_EQ(remote.status, 0) << Context(remote);
    // The parsed documents are compared, so spacing and the order of keys don't matter.
    EXPECT_EQ(Document(remote), Document(local)) << Context(remote);
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
