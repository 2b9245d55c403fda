// hmi-host as a process on small plants: what it prints, in JSON, and how it exits. The host
// and the module are the built ones, loaded through the module's two exports only.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hmi/platform.h"
#include "host_program.h"
#include "support/scratch_folder.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr unsigned kOk = 0;
constexpr unsigned kAborted = 0x8000000Eu;
constexpr unsigned kCancelled = 0x8040900Eu;
constexpr unsigned kParameter = 0x8060900Bu;
constexpr unsigned kDummyRedu = 0x8100602Au;
constexpr unsigned kServiceNotAvailable = 0x81006164u;
constexpr unsigned kDistManDown = 0x81006165u;
constexpr unsigned kSystemNotAvailable = 0x81006166u;
constexpr unsigned kServiceNotRegistered = 0x81006167u;

using Hmi::HostTest::HostProgram;
using Hmi::HostTest::Outcome;
using Hmi::HostTest::ReadFile;

// A fresh folder of its own per test, so tests and whole runs may go on side by side.
class HostProcess : public testing::Test {
  protected:
    fs::path Write(const std::string& file, const std::string& text) {
        const fs::path path = m_folder / file;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Outcome Host(const std::vector<std::string>& args) {
        std::vector<std::string> command = {HostProgram().string()};
        command.insert(command.end(), args.begin(), args.end());
        const fs::path out = m_folder / "stdout.txt";
        const fs::path err = m_folder / "stderr.txt";
        Outcome run;
        run.status = Hmi::Platform::RunProgram(command, out.string(), err.string());
        EXPECT_NE(run.status, -1) << "cannot start " << command.front();
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        // A sanitizer's report is a failure whatever the exit status says.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        return run;
    }

    // The JSON document of a run; an empty object (and a failure) when it is none.
    Json Document(const Outcome& run) {
        try {
            return Json::parse(run.out);
        } catch (const Json::exception& failure) {
            ADD_FAILURE() << "not JSON (" << failure.what() << "):\n"
                          << run.out << "\nstderr:\n"
                          << run.err;
            return Json::object();
        }
    }

    Json Read(const std::string& plant, std::vector<std::string> options, Outcome* run = nullptr) {
        std::vector<std::string> args = {"get-hierarchies", "--config",
                                         Write("plant.toml", plant).string(), "--json"};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome done = Host(args);
        if (run != nullptr) {
            *run = done;
        }
        return Document(done);
    }

    Hmi::Testing::ScratchFolder m_scratch;
    const fs::path m_folder = m_scratch.path();
};

// A plant of one system (the own system, 1) with `count` records, "H1", "H2", ...
std::string Plant(std::size_t count, std::size_t partSize, const std::string& systemExtra = "",
                  const std::string& top = "") {
    std::string text = top + "[[system]]\nid = 1\npart_size = " + std::to_string(partSize) + "\n" +
                       systemExtra + "\n";
    for (std::size_t i = 1; i <= count; ++i) {
        text += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                "]\nname = \"H" + std::to_string(i) + "\"\nview = [1, 0, 0, 0, 0, " +
                std::to_string(100 + i) +
                "]\nerror = " + std::to_string(i % 3 == 0 ? 0x81006166u : 0u) + "\n";
    }
    return text;
}

std::string Context(const Outcome& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

TEST_F(HostProcess, ReadsTheRecordsInOrderAcrossSeveralParts) {
    Outcome run;
    const Json document = Read(Plant(7, 3), {}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(document.value("result", 1u), kOk) << Context(run);
    const Json& callbacks = document["callbacks"];
    ASSERT_EQ(callbacks.size(), 3u) << Context(run);
    const unsigned moreFollows[] = {1, 1, 0};
    const std::size_t sizes[] = {3, 3, 1};
    std::size_t number = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& callback = callbacks[i];
        EXPECT_EQ(callback["hmiErrorCode"], kOk);
        EXPECT_EQ(callback["error"], "HMI_S_OK");
        EXPECT_EQ(callback["systemId"], 1);
        EXPECT_EQ(callback["moreFollows"], moreFollows[i]);
        ASSERT_TRUE(callback["records"].is_array());
        ASSERT_EQ(callback["records"].size(), sizes[i]);
        for (const Json& record : callback["records"]) {
            ++number;
            EXPECT_EQ(record["id"], Json({1, 0, 0, 0, 0, number}));
            EXPECT_EQ(record["name"], "H" + std::to_string(number));
            EXPECT_EQ(record["view"], Json({1, 0, 0, 0, 0, 100 + number}));
            EXPECT_EQ(record["errorCode"], number % 3 == 0 ? kSystemNotAvailable : kOk);
        }
    }
}

struct FaultCase {
    const char* name;
    std::string plant;
    unsigned code;
    const char* message;  // what the proxy traces for it
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class HostFaults : public HostProcess, public testing::WithParamInterface<FaultCase> {};

TEST_P(HostFaults, GiveTheirCodeAndTheirTraceMessage) {
    const FaultCase& fault = GetParam();
    const fs::path trace = m_folder / "trace.txt";
    Outcome run;
    const Json document =
        Read(fault.plant, {"--trace", "ITamHierarchy=5", "--trace-file", trace.string()}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_EQ(document.value("result", 1u), kOk) << Context(run);
    ASSERT_EQ(document["callbacks"].size(), 1u) << Context(run);
    const Json& callback = document["callbacks"][0];
    EXPECT_EQ(callback["hmiErrorCode"], fault.code);
    EXPECT_EQ(callback["systemId"], 1);
    EXPECT_EQ(callback["moreFollows"], 0);
    EXPECT_TRUE(callback["records"].is_null());
    const std::string traced = ReadFile(trace);
    EXPECT_NE(traced.find(fault.message), std::string::npos) << traced;
}

INSTANTIATE_TEST_SUITE_P(
    Plants, HostFaults,
    testing::Values(FaultCase{"Unreachable", Plant(3, 1, "fault = \"unreachable\""),
                              kSystemNotAvailable, "Remote system 1 not available."},
                    FaultCase{"DistManDown", Plant(3, 1, "fault = \"distman-down\""), kDistManDown,
                              "DistMan not running, cannot access remote system 1."},
                    FaultCase{"ServiceUnavailable", Plant(3, 1, "fault = \"service-unavailable\""),
                              kServiceNotAvailable, "is not available."},
                    FaultCase{"RedundantDummy", Plant(3, 1, "fault = \"redundant-dummy\""),
                              kDummyRedu, "Dummy passive redundant reply (DUMMY_REDU_ANSWER)"},
                    FaultCase{"Garbage", Plant(3, 1, "fault = \"garbage\""), kParameter,
                              "Cannot deserialize parameter 1 in OnReadReply."},
                    FaultCase{"NoSuchSystem", "[runtime]\nown_system = 1\n[[system]]\nid = 2\n",
                              kSystemNotAvailable, "Remote system 1 not available."},
                    FaultCase{"NoSuchService",
                              Plant(2, 1, "service_id = \"00000000-0000-0000-0000-000000000001\""),
                              kServiceNotRegistered, "is not available."}),
    [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

TEST_F(HostProcess, AbortsALongReadInTheMiddle) {
    Outcome run;
    const Json document = Read(Plant(20, 1), {"--abort-after", "3"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    const Json& callbacks = document["callbacks"];
    // Three parts, then only the answer that ends the aborted read.
    ASSERT_EQ(callbacks.size(), 4u) << Context(run);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(callbacks[i]["hmiErrorCode"], kOk);
        EXPECT_EQ(callbacks[i]["moreFollows"], 1);
        EXPECT_EQ(callbacks[i]["records"][0]["name"], "H" + std::to_string(i + 1));
    }
    EXPECT_EQ(callbacks[3]["hmiErrorCode"], kAborted);
    EXPECT_EQ(callbacks[3]["error"], "IHmiRequest_ABORTED");
    EXPECT_EQ(callbacks[3]["moreFollows"], 0);
    EXPECT_TRUE(callbacks[3]["records"].is_null());
}

// A client that deactivates the proxy from inside a callback, on the RPC thread, while parts
// are still coming: the read still gets its final callback.
TEST_F(HostProcess, DeactivationWhileAnswersAreStillArriving) {
    for (const char* running : {"true", "false"}) {
        SCOPED_TRACE(std::string("runtime running = ") + running);
        Outcome run;
        const Json document = Read(
            Plant(20, 1, "delay_ms = 2", std::string("[runtime]\nrunning = ") + running + "\n"),
            {"--deactivate-after", "3", "--timeout", "20"}, &run);
        EXPECT_EQ(run.status, 3) << Context(run);
        const Json& callbacks = document["callbacks"];
        ASSERT_EQ(callbacks.size(), 4u) << Context(run);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(callbacks[i]["moreFollows"], 1);
        }
        EXPECT_EQ(callbacks[3]["hmiErrorCode"], kCancelled);
        EXPECT_EQ(callbacks[3]["moreFollows"], 0);
        EXPECT_EQ(run.err.find("timed out"), std::string::npos) << run.err;
    }
}

TEST_F(HostProcess, DeactivationInTheMiddleOfManyClientsEndsEveryCall) {
    Outcome run;
    const Json summary = Read(
        Plant(30, 1, "delay_ms = 1",
              "[settings.HierarchyProxy]\n"
              "ThreadingModel = \"MTA\"\n"
              "MinThreads = 2\nMaxThreads = 4\n"),
        {"--clients", "4", "--repeat", "2", "--deactivate-after", "10", "--timeout", "20"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_EQ(summary["calls"], 8) << Context(run);
    // Each client's first read was cancelled and its second call refused.
    EXPECT_GE(summary["failures"].get<int>(), 8) << Context(run);
    EXPECT_GE(summary["callbacks"].get<int>(), 10) << Context(run);
    EXPECT_EQ(run.err.find("timed out"), std::string::npos) << run.err;
}

TEST_F(HostProcess, ASilentSystemIsEndedByDeactivationAtTheTimeout) {
    Outcome run;
    const Json document = Read(Plant(3, 1, "fault = \"silent\""), {"--timeout", "0.3"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_EQ(document.value("result", 1u), kOk) << Context(run);
    ASSERT_EQ(document["callbacks"].size(), 1u) << Context(run);
    EXPECT_EQ(document["callbacks"][0]["hmiErrorCode"], kCancelled);
    EXPECT_EQ(document["callbacks"][0]["moreFollows"], 0);
    EXPECT_NE(run.err.find("did not end within 0.3 s"), std::string::npos) << run.err;
}

TEST_F(HostProcess, ADisconnectEventCancelsTheRead) {
    Outcome run;
    const Json document = Read(Plant(6, 1, "disconnect_after_parts = 2"), {}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    const Json& callbacks = document["callbacks"];
    ASSERT_EQ(callbacks.size(), 3u) << Context(run);
    EXPECT_EQ(callbacks[0]["moreFollows"], 1);
    EXPECT_EQ(callbacks[1]["moreFollows"], 1);
    EXPECT_EQ(callbacks[2]["hmiErrorCode"], kSystemNotAvailable);
    EXPECT_EQ(callbacks[2]["moreFollows"], 0);
}

TEST_F(HostProcess, ManyClientsPrintASummary) {
    Outcome run;
    const Json summary =
        Read(Plant(5, 2, "", "[settings.HierarchyProxy]\nThreadingModel = \"MTAPLUS\"\n"),
             {"--clients", "3", "--repeat", "4"}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(summary["calls"], 12) << Context(run);
    EXPECT_EQ(summary["callbacks"], 36) << Context(run);
    EXPECT_EQ(summary["failures"], 0) << Context(run);
    EXPECT_TRUE(summary["seconds"].is_number()) << Context(run);
    EXPECT_EQ(summary["completed"], 12) << Context(run);
    EXPECT_EQ(summary["records"], 60) << Context(run);
}

// Every field the README documents for the summary, with its type; and the counts add up.
void ExpectSummaryFields(const Json& summary, const std::string& context) {
    for (const char* field : {"calls", "completed", "failed", "timedOut", "aborted", "callbacks",
                              "records", "failures"}) {
        EXPECT_TRUE(summary.contains(field) && summary[field].is_number_unsigned()) << field << "\n"
                                                                                    << context;
    }
    for (const char* field :
         {"seconds", "callsPerSecond", "callbacksPerSecond", "recordsPerSecond"}) {
        EXPECT_TRUE(summary.contains(field) && summary[field].is_number()) << field << "\n"
                                                                           << context;
    }
    EXPECT_TRUE(summary.contains("rate")) << context;
    for (const char* latency : {"latencyUs", "firstCallbackUs"}) {
        ASSERT_TRUE(summary.contains(latency) && summary[latency].is_object()) << context;
        for (const char* field : {"count", "min", "mean", "p50", "p90", "p99", "p99.9", "max"}) {
            EXPECT_TRUE(summary[latency].contains(field) && summary[latency][field].is_number())
                << latency << "." << field << "\n"
                << context;
        }
    }
    ASSERT_TRUE(summary["histogram"].is_array()) << context;
    std::uint64_t inBuckets = 0;
    for (const Json& bucket : summary["histogram"]) {
        EXPECT_LE(bucket["lowUs"].get<double>(), bucket["highUs"].get<double>()) << context;
        inBuckets += bucket["count"].get<std::uint64_t>();
    }
    EXPECT_EQ(inBuckets, summary["latencyUs"]["count"].get<std::uint64_t>()) << context;
    ASSERT_TRUE(summary["failuresByCode"].is_array()) << context;
    std::uint64_t byCode = 0;
    for (const Json& failure : summary["failuresByCode"]) {
        EXPECT_TRUE(failure["code"].is_number_unsigned() && failure["name"].is_string()) << context;
        byCode += failure["count"].get<std::uint64_t>();
    }
    std::uint64_t bySystem = 0;
    for (const Json& failure : summary["failuresBySystem"]) {
        EXPECT_TRUE(failure["system"].is_null() || failure["system"].is_number_unsigned())
            << context;
        bySystem += failure["count"].get<std::uint64_t>();
    }
    const auto count = [&](const char* field) { return summary.value(field, std::uint64_t{0}); };
    EXPECT_EQ(count("completed") + count("failed") + count("timedOut"), count("calls")) << context;
    EXPECT_EQ(byCode, count("failed")) << context;
    EXPECT_EQ(bySystem, count("failed")) << context;
    EXPECT_LE(count("aborted"), count("timedOut")) << context;
}

TEST_F(HostProcess, ADelayedPlantShowsItsDelayInEveryPercentile) {
    Outcome run;
    const Json summary =
        Read(Plant(6, 3, "delay_ms = 20"), {"--clients", "2", "--repeat", "5"}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    EXPECT_EQ(summary["calls"], 10) << Context(run);
    EXPECT_EQ(summary["completed"], 10) << Context(run);
    EXPECT_EQ(summary["callbacks"], 20) << Context(run);
    EXPECT_EQ(summary["records"], 60) << Context(run);
    EXPECT_TRUE(summary["rate"].is_null()) << Context(run);
    // Two parts, each 20 ms after the one before: the last comes at least 40 ms after the call.
    const Json& latency = summary["latencyUs"];
    EXPECT_EQ(latency["count"], 10) << Context(run);
    EXPECT_GE(latency["min"].get<double>(), 40000.0) << Context(run);
    EXPECT_GE(latency["p50"].get<double>(), 40000.0) << Context(run);
    EXPECT_GE(summary["firstCallbackUs"]["p50"].get<double>(), 20000.0) << Context(run);
    EXPECT_LE(summary["firstCallbackUs"]["p50"].get<double>(), latency["p50"].get<double>())
        << Context(run);
    for (const char* field : {"p90", "p99", "p99.9", "max"}) {
        EXPECT_GE(latency[field].get<double>(), latency["p50"].get<double>()) << field;
    }
}

TEST_F(HostProcess, AStallAtAFixedRateShowsInTheTail) {
    // After 100 reads the system holds its answers for 300 ms. At 500 calls a second about 150
    // calls were meant to start during the stall; counted from their intended start, they make
    // the top percent. Counted from when they actually left, only the one call caught in the
    // stall would be slow.
    Outcome run;
    const Json summary = Read(Plant(1, 1, "stall_after_reads = 100\nstall_ms = 300"),
                              {"--rate", "500", "--duration", "1.5", "--quiet"}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    EXPECT_GT(summary["calls"].get<int>(), 100) << Context(run);
    EXPECT_EQ(summary["completed"], summary["calls"]) << Context(run);
    EXPECT_EQ(summary["rate"]["asked"], 500.0) << Context(run);
    EXPECT_GT(summary["rate"]["held"].get<double>(), 0.0) << Context(run);
    const Json& latency = summary["latencyUs"];
    EXPECT_GE(latency["max"].get<double>(), 300000.0) << Context(run);
    EXPECT_GE(latency["p99"].get<double>(), 150000.0) << Context(run);
}

TEST_F(HostProcess, CallsToASilentSystemTimeOutAreAbortedAndTheRunEnds) {
    Outcome run;
    const Json summary = Read(Plant(3, 1, "fault = \"silent\""),
                              {"--repeat", "3", "--call-timeout", "0.2", "--timeout", "60"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    EXPECT_EQ(summary["calls"], 3) << Context(run);
    EXPECT_EQ(summary["timedOut"], 3) << Context(run);
    EXPECT_EQ(summary["aborted"], 3) << Context(run);
    EXPECT_EQ(summary["completed"], 0) << Context(run);
    EXPECT_EQ(summary["latencyUs"]["count"], 0) << Context(run);
    EXPECT_NE(run.err.find("3 call(s) timed out"), std::string::npos) << run.err;
    // Ended by the calls' own bound, not by the run's.
    EXPECT_EQ(run.err.find("did not end within"), std::string::npos) << run.err;
}

TEST_F(HostProcess, FailuresAreCountedByCodeAndBySystem) {
    Outcome run;
    const Json summary = Read(Plant(3, 1, "fault = \"unreachable\""), {"--repeat", "4"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    EXPECT_EQ(summary["failed"], 4) << Context(run);
    ASSERT_EQ(summary["failuresByCode"].size(), 1u) << Context(run);
    EXPECT_EQ(summary["failuresByCode"][0]["code"], kSystemNotAvailable);
    EXPECT_EQ(summary["failuresByCode"][0]["count"], 4);
    EXPECT_FALSE(summary["failuresByCode"][0]["name"].get<std::string>().empty());
    ASSERT_EQ(summary["failuresBySystem"].size(), 1u) << Context(run);
    EXPECT_EQ(summary["failuresBySystem"][0]["system"], 1);

    // The table names the code as the tables of one read do.
    const Outcome table = Host(
        {"get-hierarchies", "--config",
         Write("plant.toml", Plant(3, 1, "fault = \"unreachable\"")).string(), "--repeat", "4"});
    EXPECT_EQ(table.status, 3) << Context(table);
    for (const char* expected : {"4 calls: 0 completed, 4 failed, 0 timed out", "Failures by code:",
                                 "(0x81006166)", "Failures by system:", "system 1"}) {
        EXPECT_NE(table.out.find(expected), std::string::npos) << expected << "\n" << table.out;
    }
}

TEST_F(HostProcess, ADurationRunsForItsTimeAndTheWarmUpIsLeftOut) {
    Outcome run;
    const Json summary = Read(Plant(2, 2, "delay_ms = 5"),
                              {"--clients", "2", "--duration", "0.3", "--warmup", "0.2"}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    // Each call takes at least 5 ms: at most 60 per client fit into 0.3 s.
    EXPECT_GT(summary["calls"].get<int>(), 0) << Context(run);
    EXPECT_LE(summary["calls"].get<int>(), 2 * 61) << Context(run);
    EXPECT_EQ(summary["completed"], summary["calls"]) << Context(run);
    EXPECT_GE(summary["seconds"].get<double>(), 0.3) << Context(run);
    // Standard error is a file here: no progress line.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::size_t begin = 0;
        for (;;) {
            const std::size_t comma = line.find(',', begin);
            cells.push_back(line.substr(begin, comma - begin));
            if (comma == std::string::npos) {
                break;
            }
            begin = comma + 1;
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

TEST_F(HostProcess, TheCsvReportHasOneRowPerCall) {
    const fs::path csv = m_folder / "calls.csv";
    Outcome run;
    const Json summary = Read(Plant(5, 2, "", "[[system]]\nid = 2\n"),
                              {"--clients", "2", "--repeat", "3", "--csv", csv.string()}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    const std::vector<std::vector<std::string>> rows = CsvRows(ReadFile(csv));
    ASSERT_EQ(rows.size(), 7u) << ReadFile(csv);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"client", "start_us", "first_callback_us", "latency_us",
                                        "callbacks", "records", "code", "outcome"}));
    std::size_t completed = 0;
    std::size_t perClient[2] = {0, 0};
    double lastStart = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        ASSERT_EQ(row.size(), 8u) << i;
        ++perClient[std::stoul(row[0])];
        EXPECT_GE(std::stod(row[1]), lastStart) << "by start";
        lastStart = std::stod(row[1]);
        EXPECT_LE(std::stod(row[2]), std::stod(row[3]));
        EXPECT_EQ(row[4], "3");
        EXPECT_EQ(row[5], "5");
        EXPECT_EQ(row[6], "0x00000000");
        completed += row[7] == "completed" ? 1 : 0;
    }
    EXPECT_EQ(perClient[0], 3u);
    EXPECT_EQ(perClient[1], 3u);
    EXPECT_EQ(completed, summary.value("completed", std::size_t{0})) << Context(run);
}

TEST_F(HostProcess, TheProxySettingsReachTheRegistration) {
    const fs::path trace = m_folder / "trace.txt";
    Outcome run;
    Read(Plant(1, 1, "",
               "[settings.Reader]\nThreadingModel = \"mta\"\nMinThreads = 2\nMaxThreads = 8\n"),
         {"--instance", "Reader", "--trace", "ITamHierarchy=0+Activation", "--trace-file",
          trace.string()},
         &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    const std::string traced = ReadFile(trace);
    EXPECT_NE(
        traced.find("ORTAProxy Reader: Register service succeeded Threading cfg[TMD_MTA, 2, 8]"),
        std::string::npos)
        << traced;
}

TEST_F(HostProcess, TheDemoPrintsTheDemoPlant) {
    const Outcome table = Host({"demo"});
    EXPECT_EQ(table.status, 0) << Context(table);
    EXPECT_NE(table.out.find("Building A/Production Line 1"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("GetHierarchies returned HMI_S_OK"), std::string::npos) << table.out;

    const Outcome json = Host({"demo", "--json"});
    EXPECT_EQ(json.status, 0) << Context(json);
    const Json document = Document(json);
    std::size_t records = 0;
    for (const Json& callback : document["callbacks"]) {
        records += callback["records"].size();
    }
    EXPECT_EQ(records, 7u) << json.out;
}

struct BadSettings {
    const char* name;
    std::string text;
    const char* says;  // after "hmi-host: <file>:"
};

void PrintTo(const BadSettings& bad, std::ostream* out) {
    *out << bad.name;
}

class HostBadSettings : public HostProcess, public testing::WithParamInterface<BadSettings> {};

TEST_P(HostBadSettings, AreAClearErrorAndExitTwo) {
    const BadSettings& bad = GetParam();
    const fs::path file = Write("bad.toml", bad.text);
    for (const char* command : {"get-hierarchies", "check-config"}) {
        std::vector<std::string> args = {command};
        if (std::string(command) == "get-hierarchies") {
            args.push_back("--config");
        }
        args.push_back(file.string());
        const Outcome run = Host(args);
        EXPECT_EQ(run.status, 2) << command << "\n" << Context(run);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(run.err.rfind("hmi-host: " + file.string() + ":", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostBadSettings,
    testing::Values(BadSettings{"Syntax", "[runtime\nown_system = 1\n", "1:"},
                    BadSettings{"UnknownKey", "[[system]]\nid = 1\nfaults = \"none\"\n",
                                "3:1: unknown key \"faults\" in [[system]]"},
                    BadSettings{"WrongType", "[settings.HierarchyProxy]\nMinThreads = \"two\"\n",
                                "2:14: MinThreads must be an integer"},
                    BadSettings{"UnknownFault", "[[system]]\nid = 1\nfault = \"sometimes\"\n",
                                "3:9: fault \"sometimes\""},
                    BadSettings{"Binary", std::string("\x00\xff\xfe\x01garbage\x7f", 12), "1:"},
                    BadSettings{
                        "BadIdentifier",
                        "[[system]]\nid = 1\n[[system.hierarchy]]\nid = [1, 2, 3]\nname = \"x\"\n",
                        "4:6: id must have six components"}),
    [](const testing::TestParamInfo<BadSettings>& param) { return param.param.name; });

TEST_F(HostProcess, AMissingSettingsFileIsASettingsError) {
    const Outcome run = Host({"get-hierarchies", "--config", (m_folder / "none.toml").string()});
    EXPECT_EQ(run.status, 2) << Context(run);
    EXPECT_NE(run.err.find("none.toml: cannot read the settings file"), std::string::npos)
        << run.err;
}

// Each argument arrives whole and unchanged, without a shell on the way: blanks, quotes,
// backslashes, what a shell would expand, and a leading "/", which is no option on Windows either.
TEST_F(HostProcess, ArgumentsArriveAsTheyWereGiven) {
    const std::vector<std::string> paths = {
        (m_folder / "blanks  and\ta tab.toml").string(),
        (m_folder / "a \"quoted\" name.toml").string(),
        (m_folder / "backslashes \\\\\" before a quote").string(),
        (m_folder / "ends in backslashes\\\\").string(),
        (m_folder / "%PATH% $HOME 'single' *").string(),
        "/no/such/folder/plant.toml",
    };
    for (const std::string& path : paths) {
        const Outcome run = Host({"check-config", path});
        EXPECT_EQ(run.status, 2) << path << "\n" << Context(run);
        EXPECT_EQ(run.err.rfind("hmi-host: " + path + ": cannot read the settings file", 0), 0u)
            << path << "\n"
            << run.err;
    }
}

TEST_F(HostProcess, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> usages = {
        {},
        {"no-such-command"},
        {"get-hierarchies", "--no-such-option"},
        {"get-hierarchies", "--repeat", "0"},
        {"get-hierarchies", "--clients", "2", "--abort-after", "1"},
        {"get-hierarchies", "--duration", "1", "--repeat", "2"},
        {"get-hierarchies", "--duration", "0"},
        {"get-hierarchies", "--rate", "0"},
        {"get-hierarchies", "--rate", "-5"},
        {"get-hierarchies", "--warmup", "-1"},
        {"get-hierarchies", "--call-timeout", "0"},
        {"get-hierarchies", "--call-timeout", "nan"},
        {"--trace", "ITamHierarchy", "demo"},
        {"check-config"},
    };
    for (const std::vector<std::string>& args : usages) {
        const Outcome run = Host(args);
        std::string joined;
        for (const std::string& arg : args) {
            joined += arg + " ";
        }
        EXPECT_EQ(run.status, 2) << joined << "\n" << Context(run);
        EXPECT_FALSE(run.err.empty()) << joined;
    }
}

std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args) {
        joined += (joined.empty() ? "" : " ") + arg;
    }
    return joined;
}

// A number that its option cannot hold is a usage error naming the option and its range, never
// wrapped, cut or read as far as it goes.
TEST_F(HostProcess, NumbersOutOfRangeAreUsageErrorsThatNameTheOptionAndItsRange) {
    const std::string counts = "is not a whole number from 1 to 18446744073709551615";
    const std::string seconds = "is not a number of seconds above 0 and up to 1000000";
    const std::string clients = "is not a whole number from 1 to 1024";
    struct Case {
        const char* option;
        const char* value;
        const std::string& says;
    };
    const Case cases[] = {
        {"--repeat", "99999999999999999999999", counts},
        {"--repeat", "18446744073709551616", counts},
        {"--repeat", "-1", counts},
        {"--repeat", "0", counts},
        {"--repeat", "5x", counts},
        {"--repeat", "0x10", counts},
        {"--clients", "18446744073709551616", clients},
        {"--clients", "1025", clients},
        {"--clients", "-2", clients},
        {"--clients", "1e3", clients},
        {"--abort-after", "18446744073709551616", counts},
        {"--abort-after", "+3", counts},
        {"--deactivate-after", "18446744073709551616", counts},
        {"--deactivate-after", "3 ", counts},
        {"--timeout", "1e400", seconds},
        {"--timeout", "1000000.5", seconds},
        {"--timeout", "0", seconds},
        {"--timeout", "-1", seconds},
        {"--timeout", "nan", seconds},
        {"--timeout", "inf", seconds},
        {"--timeout", "0x10", seconds},
        {"--timeout", "2s", seconds},
    };
    for (const Case& c : cases) {
        // Both spellings: CLI11 might take "-1" for an option of its own in the first.
        for (const bool joined : {false, true}) {
            std::vector<std::string> args = {"get-hierarchies"};
            if (joined) {
                args.push_back(std::string(c.option) + "=" + c.value);
            } else {
                args.push_back(c.option);
                args.push_back(c.value);
            }
            SCOPED_TRACE(Joined(args));
            const Outcome run = Host(args);
            EXPECT_EQ(run.status, 2) << Context(run);
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_NE(run.err.find(std::string(c.option) + ": \"" + c.value + "\" " + c.says),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST_F(HostProcess, NumbersAtTheTopOfTheirRangeAreTaken) {
    Outcome run;
    const Json document =
        Read(Plant(3, 1, ""),
             {"--repeat", "1", "--abort-after", "18446744073709551615", "--deactivate-after",
              "18446744073709551615", "--timeout", "1000000"},
             &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    ASSERT_EQ(document["callbacks"].size(), 3u) << Context(run);
    EXPECT_EQ(document["callbacks"][2]["moreFollows"], 0) << Context(run);
    EXPECT_EQ(Host({"get-hierarchies", "--clients", "1", "--timeout", ".5e1"}).status, 0);
}

// A settings file is opened only when it is a regular file no larger than the bound, so a path
// to something endless ends with a settings error instead of a host that reads forever.
TEST_F(HostProcess, SettingsFilesThatAreEndlessOrTooLargeAreRefusedBeforeTheyAreRead) {
    constexpr std::uintmax_t kBound = 4 * 1024 * 1024;
    struct Case {
        std::string path;
        const char* says;
    };
    std::vector<Case> cases;
    cases.push_back({m_folder.string(), "it is a directory, not a regular file"});
    const fs::path sparse = m_folder / "sparse.toml";
    std::ofstream(sparse, std::ios::binary) << "# a plant\n";
    fs::resize_file(sparse, kBound + 1);
    cases.push_back({sparse.string(), "it is larger than 4194304 bytes, the most it may have"});
    const fs::path huge = m_folder / "huge.toml";
    std::ofstream(huge, std::ios::binary) << "# a plant\n";
    fs::resize_file(huge, std::uintmax_t{5} << 30);  // beyond what 32 bits count
    cases.push_back({huge.string(), "it is larger than 4194304 bytes"});
    // Windows has neither FIFOs in its file system nor /dev.
    if (HMI_PLATFORM_WINDOWS == 0) {
        const fs::path fifo = m_folder / "plant.fifo";
        ASSERT_TRUE(Hmi::Testing::MakeFifo(fifo));
        cases.push_back({fifo.string(), "it is a FIFO, not a regular file"});
        cases.push_back({"/dev/zero", "it is a device, not a regular file"});
    }
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"check-config", c.path},
              std::vector<std::string>{"get-hierarchies", "--config", c.path}}) {
            SCOPED_TRACE(Joined(args));
            const Outcome run = Host(args);
            EXPECT_EQ(run.status, 2) << Context(run);
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_EQ(run.err.rfind("hmi-host: " + c.path + ": cannot read the settings file: ", 0),
                      0u)
                << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }

    // Exactly as large as the bound is still a settings file.
    std::string text = "[[system]]\nid = 7\n# ";
    text.resize(kBound - 1, ' ');
    text += '\n';
    const Outcome run = Host({"check-config", Write("large.toml", text).string()});
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_NE(run.out.find("system 7:"), std::string::npos) << run.out;
}

TEST_F(HostProcess, CheckConfigShowsWhatEachProxyWillMakeOfItsSettings) {
    const fs::path file = Write(
        "plant.toml",
        "[settings.A]\nThreadingModel = \"mtaplus\"\n[settings.B]\nThreadingModel = \"fast\"\n"
        "MinThreads = 4\nMaxThreads = 2\nProxyInstanceId = "
        "\"12345678-1234-1234-1234-123456789ABC\"\n"
        "[[system]]\nid = 1\nfault = \"garbage\"\n");
    const Outcome run = Host({"check-config", file.string()});
    EXPECT_EQ(run.status, 0) << Context(run);
    for (const char* expected :
         {"Proxy \"A\"", "TMD_MTAPLUS", "Proxy \"B\"", "\"fast\" is unknown", "MinThreads       4",
          "MaxThreads       4", "12345678-1234-1234-1234-123456789ABC",
          "a new unique id for every proxy", "08D0E730-93A9-4487-BFAF-59AF4767A73E (default",
          "fault garbage"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

TEST_F(HostProcess, AModuleThatCannotBeLoadedExitsOne) {
    const Outcome run =
        Host({"--module",
              (m_folder / (std::string("missing") + Hmi::Platform::SharedLibrarySuffix())).string(),
              "demo"});
    EXPECT_EQ(run.status, 1) << Context(run);
    EXPECT_NE(run.err.find("cannot load the module"), std::string::npos) << run.err;
}

}  // namespace
