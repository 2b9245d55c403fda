// hmi-host as a process on small plants: what it prints, in JSON, and how it exits. The host
// and the module are the built ones, loaded through the module's two exports only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hmi/platform.h"
#include "host_program.h"
#include "support/scratch_folder.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The codes are compared as unsigned numbers because those from 0x80000000 up do not fit a signed
// 32-bit integer, and the JSON holds them as positive decimals: 0x8000000E is printed as
// 2147483662.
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
    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // host sees the whole file. Binary mode keeps "\n" one byte on every platform. Writing the
    // same name again replaces the earlier text.
    fs::path Write(const std::string& file, const std::string& text) {
        const fs::path path = m_folder / file;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the host to its end and reads back what it wrote. Both streams go to fixed names in the
    // test's folder, so a test may call this repeatedly but not from two threads at once; each
    // Outcome keeps its own copy of the text. Standard error is a file and not a terminal, which
    // the progress-line check relies on.
    Outcome Host(const std::vector<std::string>& args) {
        std::vector<std::string> command = {HostProgram().string()};
        command.insert(command.end(), args.begin(), args.end());
        const fs::path out = m_folder / "stdout.txt";
        const fs::path err = m_folder / "stderr.txt";
        Outcome run;
        run.status = Hmi::Platform::RunProgram(command, out.string(), err.string());
        // EXPECT and not ASSERT, because the fatal macros return without a value and so cannot
        // stand in a function that returns an Outcome. A host that did not start therefore fails
        // the test here and again at the caller's own status check.
        EXPECT_NE(run.status, -1) << "cannot start " << command.front();
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        // A sanitizer's report is a failure whatever the exit status says.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        return run;
    }

    // The JSON document of a run; an empty object (and a failure) when it is none.
    Json Document(const Outcome& run) {
        // An empty output or text after the document makes the parser throw. Left uncaught, that
        // would end the test without showing what the host printed, so it becomes a recorded
        // failure with both streams attached.
        try {
            return Json::parse(run.out);
        } catch (const Json::exception& failure) {
            ADD_FAILURE() << "not JSON (" << failure.what() << "):\n"
                          << run.out << "\nstderr:\n"
                          << run.err;
            return Json::object();
        }
    }

    // Writes the plant as plant.toml, reads it with JSON on standard output, and parses that. The
    // options follow --json directly, and --json can also take a file name, so the first option
    // must start with dashes or it would be read as that file. Later code in a test may name
    // plant.toml again, as the file stays in the folder.
    Json Read(const std::string& plant, std::vector<std::string> options, Outcome* run = nullptr) {
        std::vector<std::string> args = {"get-hierarchies", "--config",
                                         Write("plant.toml", plant).string(), "--json"};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome done = Host(args);
        // The outcome is handed over before parsing, so the caller can still print status and
        // streams when the output is no JSON.
        if (run != nullptr) {
            *run = done;
        }
        return Document(done);
    }

    // The order of these two members matters: members are initialised as declared, and m_folder
    // takes its value from m_scratch. The scratch object also has to live as long as the test,
    // since the path names the folder it provides.
    Hmi::Testing::ScratchFolder m_scratch;
    const fs::path m_folder = m_scratch.path();
};

// A plant of one system (the own system, 1) with `count` records, "H1", "H2", ...
std::string Plant(std::size_t count, std::size_t partSize, const std::string& systemExtra = "",
                  const std::string& top = "") {
    // The top text stands before the first table, so it must hold complete tables and end with its
    // own newline. The extra system text lands inside [[system]], ahead of the first
    // [[system.hierarchy]], so plain keys such as a fault or a delay apply to system 1 and not to
    // a record.
    std::string text = top + "[[system]]\nid = 1\npart_size = " + std::to_string(partSize) + "\n" +
                       systemExtra + "\n";
    for (std::size_t i = 1; i <= count; ++i) {
        // Each value is derived from the record's number, so a test can work out what to expect:
        // record 3 has id [1, 0, 0, 0, 0, 3], name "H3", view ending in 103 and, as every third
        // record, the error 0x81006166, written in decimal. The others have error 0.
        text += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                "]\nname = \"H" + std::to_string(i) + "\"\nview = [1, 0, 0, 0, 0, " +
                std::to_string(100 + i) +
                "]\nerror = " + std::to_string(i % 3 == 0 ? 0x81006166u : 0u) + "\n";
    }
    return text;
}

// Streamed into most assertions, so that a failure shows the whole run; the scratch files are not
// needed to see what went wrong.
std::string Context(const Outcome& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// Seven records in parts of three must arrive as 3, 3 and 1, and only the last part may say that
// nothing follows. The counter runs on across the callbacks, so a record that is lost, doubled or
// out of order shifts the expected number and fails.
TEST_F(HostProcess, ReadsTheRecordsInOrderAcrossSeveralParts) {
    Outcome run;
    const Json document = Read(Plant(7, 3), {}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    // The default for a missing "result" is 1, which is not the success code, so a document
    // without the field fails instead of passing unnoticed.
    EXPECT_EQ(document.value("result", 1u), kOk) << Context(run);
    const Json& callbacks = document["callbacks"];
    // Fatal, because the loop below indexes three callbacks and must not run past a shorter array.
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
            // The braces build a JSON array of six numbers. The library compares integers by
            // value, so it does not matter that the first five are signed and the last is
            // unsigned.
            EXPECT_EQ(record["id"], Json({1, 0, 0, 0, 0, number}));
            EXPECT_EQ(record["name"], "H" + std::to_string(number));
            EXPECT_EQ(record["view"], Json({1, 0, 0, 0, 0, 100 + number}));
            // The same rule as in Plant: records 3 and 6 carry their own error inside a part whose
            // own code is still success.
            EXPECT_EQ(record["errorCode"], number % 3 == 0 ? kSystemNotAvailable : kOk);
        }
    }
}

// One way for a read to fail and how it must show. The code is expected in the single callback;
// the message is only a part of the trace text, so it leaves out whatever varies around it.
struct FaultCase {
    const char* name;
    std::string plant;
    unsigned code;
    const char* message;  // what the proxy traces for it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

// Deriving from both classes gives the parameterised tests the fixture's Host and Read along with
// GetParam.
class HostFaults : public HostProcess, public testing::WithParamInterface<FaultCase> {};

// All of these faults are reported through the callback and not through the call: the result of
// GetHierarchies stays success, then one final callback brings the code with null records. The
// exit status 3 comes from that callback.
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
    // The trace is read only now, after the host process has ended, so nothing is still waiting to
    // be written to it.
    const std::string traced = ReadFile(trace);
    EXPECT_NE(traced.find(fault.message), std::string::npos) << traced;
}

// Without a fault, three records in parts of one would make three callbacks, so the single
// callback also shows that no part slipped through. NoSuchSystem writes its plant by hand because
// Plant always includes system 1; it must look the same as an unreachable system. The lambda turns
// each name into a test name suffix, so names must be unique and made of letters, digits or
// underscores.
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

// Twenty parts of one record leave plenty outstanding when the abort comes after the third
// callback. None of the remaining 17 may be delivered: the fourth callback is the final one, with
// the abort code and no records.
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
    // Both states of the runtime must give the same callbacks. The second pass overwrites
    // plant.toml and the stream files of the first, so the trace line is what tells the passes
    // apart in a failure.
    for (const char* running : {"true", "false"}) {
        SCOPED_TRACE(std::string("runtime running = ") + running);
        Outcome run;
        // Twenty parts 2 ms apart put the deactivation well inside the read. The bound of 20 s is
        // far longer than the read needs; the check for "timed out" below shows that the final
        // callback came by itself and was not forced by that bound.
        const Json document = Read(
            Plant(20, 1, "delay_ms = 2", std::string("[runtime]\nrunning = ") + running + "\n"),
            {"--deactivate-after", "3", "--timeout", "20"}, &run);
        EXPECT_EQ(run.status, 3) << Context(run);
        const Json& callbacks = document["callbacks"];
        ASSERT_EQ(callbacks.size(), 4u) << Context(run);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(callbacks[i]["moreFollows"], 1);
        }
        // A deactivation ends the read with the cancelled code, where an abort ends it with the
        // aborted one; a client can tell the two apart.
        EXPECT_EQ(callbacks[3]["hmiErrorCode"], kCancelled);
        EXPECT_EQ(callbacks[3]["moreFollows"], 0);
        EXPECT_EQ(run.err.find("timed out"), std::string::npos) << run.err;
    }
}

// Four clients making two reads each are 8 calls, with up to four proxy threads delivering at
// once. The deactivation after 10 callbacks falls early, since one read alone would bring 30
// parts.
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
    // Lower bounds only: other threads may deliver further callbacks between the tenth one and the
    // moment the deactivation takes hold, so exact counts would make the test depend on
    // scheduling.
    EXPECT_GE(summary["callbacks"].get<int>(), 10) << Context(run);
    EXPECT_EQ(run.err.find("timed out"), std::string::npos) << run.err;
}

// The system never answers, so nothing but the run's own bound of 0.3 s can end the read. The host
// then deactivates the proxy, which still brings the client its one final callback, and standard
// error says why the run ended.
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

// Two of six parts arrive, then the disconnect produces the final callback. Its code is that of an
// unavailable system and not the one a deactivation gives, although both cut off a running read.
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

// Three clients with four reads each make 12 calls. Five records in parts of two need three
// callbacks (2, 2 and 1), hence 36 callbacks and 60 records in all. With more than one call the
// document is a summary, and "callbacks" is a count instead of an array.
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
    // Each field is looked up with contains first, because reading a missing key of a const
    // document is undefined in this JSON library. The unsigned check also rejects a count printed
    // as -1 or as 3.0.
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
    // Only its presence is checked, since the rate is null for a run without --rate and an object
    // with "asked" and "held" for one that has it.
    EXPECT_TRUE(summary.contains("rate")) << context;
    for (const char* field : {"notSent"}) {
        EXPECT_TRUE(summary.contains(field) && summary[field].is_number_unsigned()) << field;
    }
    EXPECT_TRUE(summary["interrupted"].is_boolean()) << context;
    EXPECT_TRUE(summary["errorPercent"].is_number()) << context;
    EXPECT_TRUE(summary["thresholds"].is_array()) << context;
    const Json& parameters = summary["parameters"];
    for (const char* field : {"commandLine", "plant", "date", "version"}) {
        EXPECT_TRUE(parameters[field].is_string()) << field << "\n" << context;
    }
    for (const char* field : {"clients", "warmupS", "repeat"}) {
        EXPECT_TRUE(parameters[field].is_number()) << field << "\n" << context;
    }
    // These have to be present, but their type is left open here, unlike the fields in the two
    // loops above.
    for (const char* field : {"config", "rate", "durationS", "callTimeoutS"}) {
        EXPECT_TRUE(parameters.contains(field)) << field << "\n" << context;
    }
    EXPECT_TRUE(parameters["machine"]["host"].is_string() &&
                parameters["machine"]["cores"].is_number_unsigned())
        << context;
    // All three latency blocks share one set of fields and must have them even when nothing was
    // counted, as for the succeeded calls of a run that only timed out. A fatal failure returns
    // from this helper only; the calling test goes on.
    for (const char* latency : {"latencyUs", "latencySucceededUs", "firstCallbackUs"}) {
        ASSERT_TRUE(summary.contains(latency) && summary[latency].is_object()) << context;
        for (const char* field :
             {"count", "min", "mean", "p50", "p90", "p99", "p99.9", "p99.99", "max"}) {
            EXPECT_TRUE(summary[latency].contains(field) && summary[latency][field].is_number())
                << latency << "." << field << "\n"
                << context;
        }
    }
    ASSERT_TRUE(summary["histogram"].is_array()) << context;
    // Every call counted in latencyUs belongs to exactly one bucket, timed-out calls included, so
    // the bucket counts must add up to the latency count. A call dropped at the edge between two
    // buckets would show here.
    std::uint64_t inBuckets = 0;
    for (const Json& bucket : summary["histogram"]) {
        EXPECT_LE(bucket["lowUs"].get<double>(), bucket["highUs"].get<double>()) << context;
        inBuckets += bucket["count"].get<std::uint64_t>();
    }
    EXPECT_EQ(inBuckets, summary["latencyUs"]["count"].get<std::uint64_t>()) << context;
    // The spectrum from p 0 to 0.99999, rising, for every call and the succeeded ones.
    EXPECT_EQ(summary["spectrum"].contains("succeeded"),
              summary["latencySucceededUs"]["count"].get<std::uint64_t>() != 0)
        << context;
    // A run without a single success has no "succeeded" spectrum, which the check above ties to
    // the count; that entry is skipped here and is not a second failure.
    for (const char* which : {"all", "succeeded"}) {
        if (!summary["spectrum"].contains(which)) {
            continue;
        }
        const Json& spectrum = summary["spectrum"][which];
        ASSERT_TRUE(spectrum.is_array()) << which << "\n" << context;
        if (spectrum.empty()) {
            continue;
        }
        // The probability must rise strictly from point to point, while the latency may stay the
        // same: with few calls, many percentiles fall on the same one.
        EXPECT_GE(spectrum.size(), 100u) << context;
        EXPECT_EQ(spectrum.front()["p"], 0.0) << context;
        EXPECT_NEAR(spectrum.back()["p"].get<double>(), 0.99999, 1e-9) << context;
        for (std::size_t i = 1; i < spectrum.size(); ++i) {
            EXPECT_GT(spectrum[i]["p"].get<double>(), spectrum[i - 1]["p"].get<double>());
            EXPECT_GE(spectrum[i]["us"].get<double>(), spectrum[i - 1]["us"].get<double>());
        }
    }
    // The series cuts the run into points in time. Its calls and its calls not sent must add up to
    // the totals, so that a call on the border between two points is counted once and in one of
    // them.
    std::uint64_t inSeries = 0;
    std::uint64_t notSentInSeries = 0;
    for (const Json& point : summary["series"]) {
        for (const char* field : {"t", "wallClock", "calls", "completed", "failed", "timedOut",
                                  "notSent", "p50Us", "p99Us", "maxUs"}) {
            EXPECT_TRUE(point[field].is_number()) << field << "\n" << context;
        }
        inSeries += point["calls"].get<std::uint64_t>();
        notSentInSeries += point["notSent"].get<std::uint64_t>();
    }
    EXPECT_EQ(inSeries, summary.value("calls", std::uint64_t{0})) << context;
    EXPECT_EQ(notSentInSeries, summary.value("notSent", std::uint64_t{0})) << context;
    ASSERT_TRUE(summary["failuresByCode"].is_array()) << context;
    std::uint64_t byCode = 0;
    for (const Json& failure : summary["failuresByCode"]) {
        EXPECT_TRUE(failure["code"].is_string() && failure["name"].is_string()) << context;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; find would also accept "0x" further on.
        EXPECT_EQ(failure["code"].get<std::string>().rfind("0x", 0), 0u) << context;
        byCode += failure["count"].get<std::uint64_t>();
    }
    std::uint64_t bySystem = 0;
    for (const Json& failure : summary["failuresBySystem"]) {
        // The system may be null, so a reader of the report must not assume a number here.
        EXPECT_TRUE(failure["system"].is_null() || failure["system"].is_number_unsigned())
            << context;
        bySystem += failure["count"].get<std::uint64_t>();
    }
    // The typed default makes each count a 64-bit unsigned number, so the sums below neither mix
    // signs nor narrow. A missing field counts as 0.
    const auto count = [&](const char* field) { return summary.value(field, std::uint64_t{0}); };
    // Every call ends in exactly one of three ways, so these add up to the calls. Aborted calls
    // are not a fourth way but a part of the timed-out ones: three calls that time out and are
    // aborted count as timedOut 3 and aborted 3, not as 6.
    EXPECT_EQ(count("completed") + count("failed") + count("timedOut"), count("calls")) << context;
    // Timed-out calls are failures of their own code.
    EXPECT_EQ(byCode, count("failed") + count("timedOut")) << context;
    // The same failures are split once by code and once by system, so both sums must come to the
    // same number.
    EXPECT_EQ(bySystem, count("failed") + count("timedOut")) << context;
    EXPECT_LE(count("aborted"), count("timedOut")) << context;
}

// Two clients with five reads make 10 calls. Six records in parts of three give two callbacks per
// call, so 20 callbacks and 60 records.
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
    // Even the minimum must hold the full delay: a latency taken at the first part, or started
    // after the request had left, would fall below 40 ms. There is no upper bound, because a busy
    // machine may be much slower.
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
    // 500 calls a second for 1.5 s make about 750 intended calls. One due at the start of the
    // stall waits some 300 ms, one due halfway about 150 ms. So some 75 calls, a tenth of the run,
    // wait 150 ms or longer, which leaves the p99 limit below a wide margin.
    const Json summary = Read(Plant(1, 1, "stall_after_reads = 100\nstall_ms = 300"),
                              {"--rate", "500", "--duration", "1.5", "--quiet"}, &run);
    // Sending stops on time: a slow machine (Wine) that cannot work off the stall's backlog
    // before the end says so with the status of a rate not held.
    EXPECT_TRUE(run.status == 0 || run.status == 5) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    // The stall begins only after 100 reads, so a run with no more calls than that would never
    // have met it and the tail checks would say nothing.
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
    // Three calls one after another, each given up after 0.2 s, end the run in well under a second
    // of waiting. The bound of 60 s for the whole run is far away, so only the bound per call can
    // have ended them.
    const Json summary = Read(Plant(3, 1, "fault = \"silent\""),
                              {"--repeat", "3", "--call-timeout", "0.2", "--timeout", "60"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    EXPECT_EQ(summary["calls"], 3) << Context(run);
    EXPECT_EQ(summary["timedOut"], 3) << Context(run);
    EXPECT_EQ(summary["aborted"], 3) << Context(run);
    EXPECT_EQ(summary["completed"], 0) << Context(run);
    // Each counted with the time it was waited for, under the code of a timeout.
    EXPECT_EQ(summary["latencyUs"]["count"], 3) << Context(run);
    EXPECT_GE(summary["latencyUs"]["min"].get<double>(), 200000.0) << Context(run);
    // The succeeded latencies stay empty, while the overall ones count all three: timeouts are
    // kept in the picture and do not make the run look faster than it was.
    EXPECT_EQ(summary["latencySucceededUs"]["count"], 0) << Context(run);
    EXPECT_EQ(summary["errorPercent"], 100.0) << Context(run);
    ASSERT_EQ(summary["failuresByCode"].size(), 1u) << Context(run);
    // In the failure table the code is text in hexadecimal with capital digits, unlike the plain
    // numbers in the callbacks of a single read.
    EXPECT_EQ(summary["failuresByCode"][0]["code"], "0x800705B4");
    EXPECT_EQ(summary["failuresByCode"][0]["name"], "HOST_CALL_TIMED_OUT");
    EXPECT_EQ(summary["failuresBySystem"][0]["system"], 1);
    EXPECT_NE(run.err.find("3 call(s) timed out"), std::string::npos) << run.err;
    // Ended by the calls' own bound, not by the run's.
    EXPECT_EQ(run.err.find("did not end within"), std::string::npos) << run.err;
}

// Four failing reads must collapse into one row by code and one by system, each with its count,
// and not into four rows.
TEST_F(HostProcess, FailuresAreCountedByCodeAndBySystem) {
    Outcome run;
    const Json summary = Read(Plant(3, 1, "fault = \"unreachable\""), {"--repeat", "4"}, &run);
    EXPECT_EQ(run.status, 3) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    EXPECT_EQ(summary["failed"], 4) << Context(run);
    ASSERT_EQ(summary["failuresByCode"].size(), 1u) << Context(run);
    EXPECT_EQ(summary["failuresByCode"][0]["code"], "0x81006166");
    EXPECT_EQ(summary["failuresByCode"][0]["count"], 4);
    EXPECT_FALSE(summary["failuresByCode"][0]["name"].get<std::string>().empty());
    ASSERT_EQ(summary["failuresBySystem"].size(), 1u) << Context(run);
    EXPECT_EQ(summary["failuresBySystem"][0]["system"], 1);

    // The table names the code as the tables of one read do.
    const Outcome table = Host(
        {"get-hierarchies", "--config",
         Write("plant.toml", Plant(3, 1, "fault = \"unreachable\"")).string(), "--repeat", "4"});
    EXPECT_EQ(table.status, 3) << Context(table);
    // Without --json the same run prints tables. They are checked by fragments, so their layout
    // may change as long as the figures and the code remain.
    for (const char* expected : {"4 calls: 0 completed, 4 failed, 0 timed out", "Failures by code:",
                                 "(0x81006166)", "Failures by system:", "system 1"}) {
        EXPECT_NE(table.out.find(expected), std::string::npos) << expected << "\n" << table.out;
    }
}

// The measured part lasts 0.3 s after 0.2 s of warm-up, and calls of the warm-up must not be
// counted. If they were, two clients could reach about 200 calls, beyond the limit of 122 below.
TEST_F(HostProcess, ADurationRunsForItsTimeAndTheWarmUpIsLeftOut) {
    Outcome run;
    const Json summary = Read(Plant(2, 2, "delay_ms = 5"),
                              {"--clients", "2", "--duration", "0.3", "--warmup", "0.2"}, &run);
    EXPECT_EQ(run.status, 0) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    // Each call takes at least 5 ms: at most 60 per client fit into 0.3 s.
    EXPECT_GT(summary["calls"].get<int>(), 0) << Context(run);
    // The 61st call per client allows for one that is under way at the border of the measured
    // time.
    EXPECT_LE(summary["calls"].get<int>(), 2 * 61) << Context(run);
    EXPECT_EQ(summary["completed"], summary["calls"]) << Context(run);
    EXPECT_GE(summary["seconds"].get<double>(), 0.3) << Context(run);
    // Standard error is a file here: no progress line.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

// Splits at every newline and comma and knows no quoting, so it suits only reports whose cells
// hold neither. Empty cells are kept: "a,,b" gives three. A last line without its newline still
// counts as a row, and an empty text gives no rows, which the loops waiting for a file rely on.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::size_t begin = 0;
        for (;;) {
            const std::size_t comma = line.find(',', begin);
            // In the last cell the comma is npos, so the length is huge; substr cuts it to what is
            // left of the line. The loop then ends after storing the cell, so a line always gives
            // at least one.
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

// Two clients with three reads each give six rows and a header. The extra system 2 stands first in
// the plant, yet the reads must go to system 1: all rows show its five records in three callbacks.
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
        // The first column numbers the clients from 0, so it serves as the index.
        ++perClient[std::stoul(row[0])];
        // The rows are in order of start across both clients, not grouped by client. Equal starts
        // are allowed, since two clients can begin in the same instant.
        EXPECT_GE(std::stod(row[1]), lastStart) << "by start";
        lastStart = std::stod(row[1]);
        // Both times are counted from the start of the same call, so the first callback can never
        // come later than the end.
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

// --instance selects which [settings.<name>] table the proxy uses. The values are checked in the
// proxy's own trace and not in the host's output, so the test shows that they reached the
// registration: "mta" in small letters arrives as TMD_MTA, with 2 and 8 as thread limits.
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

// The demo needs no settings file. The record count is summed over the callbacks, so the test does
// not depend on how the demo plant divides its seven records into parts.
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

// A settings text that must be refused. The expected message starts with the position, so a case
// also checks that the error points at the right place.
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
    // Both commands read settings and must report the same error for the same file. Only the way
    // to name it differs: get-hierarchies takes it through --config, check-config as a bare
    // argument.
    for (const char* command : {"get-hierarchies", "check-config"}) {
        std::vector<std::string> args = {command};
        if (std::string(command) == "get-hierarchies") {
            args.push_back("--config");
        }
        args.push_back(file.string());
        const Outcome run = Host(args);
        EXPECT_EQ(run.status, 2) << command << "\n" << Context(run);
        // Nothing may reach standard output, so a program that reads the JSON never gets half a
        // document; the error goes to standard error alone.
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(run.err.rfind("hmi-host: " + file.string() + ":", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
    }
}

// Positions are line and column, both from 1, and point at what is wrong: 3:1 at an unknown key,
// but 2:14 at the value, because "MinThreads = " takes up 13 columns. The binary case passes its
// length of 12, since its first byte is zero and the text would otherwise end up empty.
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

// A file that is not there counts as bad settings, with the same exit status 2 as one with wrong
// contents.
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
    // None of these files exists, and none needs to: the host repeats the path in its error, so
    // the message shows exactly what arrived. That also allows names a file system might not
    // accept. The comparison starts at the first character, so an altered path cannot pass.
    for (const std::string& path : paths) {
        const Outcome run = Host({"check-config", path});
        EXPECT_EQ(run.status, 2) << path << "\n" << Context(run);
        EXPECT_EQ(run.err.rfind("hmi-host: " + path + ": cannot read the settings file", 0), 0u)
            << path << "\n"
            << run.err;
    }
}

TEST_F(HostProcess, UsageErrorsExitTwo) {
    // The list covers a missing or unknown command, unknown options, values outside their range,
    // options that exclude each other and missing arguments. The empty entry runs the host with no
    // argument at all. All of them share exit status 2 with the settings errors.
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
        {"get-hierarchies", "--fail-if", "p99>5"},
        {"get-hierarchies", "--fail-if", "nonsense"},
        {"merge-reports"},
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

// For messages only: the arguments are joined with single blanks and no quoting, so the result is
// not a command line to paste when an argument holds blanks.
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
        // A reference to one of the three texts above, so those must stay declared before the
        // table and outlive it.
        const std::string& says;
    };
    // Each value aims at one way of misreading a number. 18446744073709551616 is one more than 64
    // bits hold and would wrap to 0; "5x" and "2s" would pass if reading stopped at the first
    // wrong character; 1e400 is beyond a double; 1025 and 1000000.5 lie just above their limits;
    // nan slips through a plain comparison with a limit.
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
            // The message repeats the value as it was typed, in quotes, so a trailing blank as in
            // "3 " can be seen.
            EXPECT_NE(run.err.find(std::string(c.option) + ": \"" + c.value + "\" " + c.says),
                      std::string::npos)
                << run.err;
        }
    }
}

// The counterpart of the refusals: the largest values must be accepted and do no harm. Three
// callbacks never reach a limit of 18446744073709551615, so neither the abort nor the deactivation
// happens and the read ends normally. With --repeat 1 the document still lists the callbacks of a
// single read.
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
    // ".5e1" is 5 seconds: a number without a leading digit and with an exponent is a valid time,
    // although counts refuse "1e3". This run names no settings file and must still succeed.
    EXPECT_EQ(Host({"get-hierarchies", "--clients", "1", "--timeout", ".5e1"}).status, 0);
}

// A settings file is opened only when it is a regular file no larger than the bound, so a path
// to something endless ends with a settings error instead of a host that reads forever.
TEST_F(HostProcess, SettingsFilesThatAreEndlessOrTooLargeAreRefusedBeforeTheyAreRead) {
    // 4 * 1024 * 1024 is the 4194304 that the message names, so the bound and the texts below have
    // to change together.
    constexpr std::uintmax_t kBound = 4 * 1024 * 1024;
    struct Case {
        std::string path;
        const char* says;
    };
    std::vector<Case> cases;
    cases.push_back({m_folder.string(), "it is a directory, not a regular file"});
    const fs::path sparse = m_folder / "sparse.toml";
    std::ofstream(sparse, std::ios::binary) << "# a plant\n";
    // One byte over the bound is the smallest size that must be refused. resize_file pads with
    // zero bytes, and the check is on the size alone, so the contents do not matter.
    fs::resize_file(sparse, kBound + 1);
    cases.push_back({sparse.string(), "it is larger than 4194304 bytes, the most it may have"});
    const fs::path huge = m_folder / "huge.toml";
    std::ofstream(huge, std::ios::binary) << "# a plant\n";
    // The shift is done in uintmax_t because 5 << 30 is 5368709120, more than a 32-bit int can
    // hold.
    fs::resize_file(huge, std::uintmax_t{5} << 30);  // beyond what 32 bits count
    cases.push_back({huge.string(), "it is larger than 4194304 bytes"});
    // Windows has neither FIFOs in its file system nor /dev.
    if (HMI_PLATFORM_WINDOWS == 0) {
        const fs::path fifo = m_folder / "plant.fifo";
        // Nothing ever writes to this FIFO, so opening it for reading would block. A host that
        // opened the path before looking at its kind would hang here instead of failing.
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
    // Padding to one byte less than the bound and adding the newline gives exactly 4194304 bytes.
    // The blanks belong to the comment begun by "# ", so the file stays valid and its system 7
    // must be read.
    text.resize(kBound - 1, ' ');
    text += '\n';
    const Outcome run = Host({"check-config", Write("large.toml", text).string()});
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_NE(run.out.find("system 7:"), std::string::npos) << run.out;
}

// check-config shows the values the proxy will end up with, not just those in the file. Proxy B
// asks for at least 4 threads and at most 2, and both must be shown as 4. An unknown threading
// model is reported but is no error, so the status stays 0.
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

// Status 1 and not 2: the command line is right, but the run could not be carried out. The suffix
// of the platform makes this a plausible module name everywhere, so only the missing file can be
// the reason.
TEST_F(HostProcess, AModuleThatCannotBeLoadedExitsOne) {
    const Outcome run =
        Host({"--module",
              (m_folder / (std::string("missing") + Hmi::Platform::SharedLibrarySuffix())).string(),
              "demo"});
    EXPECT_EQ(run.status, 1) << Context(run);
    EXPECT_NE(run.err.find("cannot load the module"), std::string::npos) << run.err;
}

// The command lines of a load run that contradict themselves or name what cannot be used are
// refused before anything runs, with a message that says why.
TEST_F(HostProcess, LoadRunOptionsThatCannotHoldAreRefusedWithTheirReason) {
    const std::string missing = (m_folder / "no" / "such" / "folder" / "calls.csv").string();
    // Valid JSON with a "calls" field of the wrong type, so it has to be refused for its shape and
    // not for its syntax.
    const std::string notAReport = Write("plain.json", "{\"calls\": [3]}").string();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The second case sits on the border: 1 s of warm-up and 1 s of duration need 2 s, and a
    // timeout of exactly 2 s is already refused. The durations of 30 s would make a late check
    // obvious, because the host would work for half a minute before it complained about a report
    // it cannot write.
    const std::vector<Case> cases = {
        {{"--duration", "5", "--timeout", "1"}, "--timeout 1 ends the run before"},
        {{"--duration", "1", "--warmup", "1", "--timeout", "2"},
         "before its --warmup and --duration (2 s)"},
        {{"--warmup", "1"}, "--warmup needs --duration"},
        {{"--repeat", "5", "--warmup", "0.5"}, "--warmup needs --duration"},
        {{"--json", "--csv", "-"}, "only one of --json, --csv and --html"},
        {{"--csv", "-", "--html", "-"}, "only one of --json, --csv and --html"},
        {{"--fail-if", "p99>5"}, "a latency needs its unit"},
        {{"--fail-if", "wobble>5"}, "unknown metric \"wobble\""},
        {{"--duration", "30", "--csv", missing}, "No such file or directory"},
        {{"--duration", "30", "--html", m_folder.string()}, "--html: cannot write"},
        {{"--duration", "30", "--json", missing}, "--json: cannot write"},
        {{"--duration", "30", "--compare", missing}, "--compare: cannot read"},
        {{"--duration", "30", "--compare", notAReport}, "not the JSON report of a load run"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"get-hierarchies"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Joined(args));
        const Outcome run = Host(args);
        EXPECT_EQ(run.status, 2) << Context(run);
        EXPECT_TRUE(run.out.empty()) << "nothing ran:\n" << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(HostProcess, ARunThatMeasuredNoCallsIsAnError) {
    // One call a second: the first falls in the warm-up, the next after the end.
    Outcome run;
    // At one call a second, calls are due at 0 s and at 1 s. The warm-up lasts until 0.1 s and the
    // run ends at 0.15 s, so neither falls in the measured time. The summary is still printed,
    // with 0 calls, but the status is 1, so an empty measurement cannot pass as a good one.
    const Json summary =
        Read(Plant(1, 1), {"--rate", "1", "--duration", "0.05", "--warmup", "0.1"}, &run);
    EXPECT_EQ(run.status, 1) << Context(run);
    EXPECT_EQ(summary["calls"], 0) << Context(run);
    EXPECT_NE(run.err.find("the run measured no calls"), std::string::npos) << run.err;
}

// Above what the plant can take, the calls that were due but never left are counted and said,
// sending stops at the end of the duration, and the run exits with the status of its own.
TEST_F(HostProcess, AnOverloadedRunCountsWhatWasNotSentAndStopsOnTime) {
    const fs::path csv = m_folder / "calls.csv";
    Outcome run;
    // A steady clock, so that a change of the system time during the run cannot distort the
    // measured length.
    const auto began = std::chrono::steady_clock::now();
    // Two clients, each call 5 ms at least: some 400 calls a second where 5000 are asked.
    const Json summary =
        Read(Plant(1, 1, "delay_ms = 5"),
             {"--clients", "2", "--rate", "5000", "--duration", "1", "--csv", csv.string()}, &run);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(run.status, 5) << Context(run);
    ExpectSummaryFields(summary, Context(run));
    const auto calls = summary["calls"].get<std::uint64_t>();
    const auto notSent = summary["notSent"].get<std::uint64_t>();
    // About 4600 of the 5000 calls should be left over; the limit of 2000 leaves room for timing
    // while still proving the overload.
    EXPECT_GT(notSent, 2000u) << Context(run);
    // Every call that was due is either measured or not sent.
    EXPECT_NEAR(static_cast<double>(calls + notSent), 5000.0, 10.0) << Context(run);
    // Sending may overrun the duration of one second by at most 50 ms. The calls that are overdue
    // at that point are given up and not sent late.
    EXPECT_LE(summary["sendSeconds"].get<double>(), 1.05) << Context(run);
    // Sent one after another, 4600 calls would take twelve seconds.
    EXPECT_LT(took, 8.0) << Context(run);
    EXPECT_NE(run.err.find("the plant could not keep up with 5000 calls/s"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("of the 5000 asked (less than 90 %)"), std::string::npos) << run.err;
    // Calls that were never sent have no row, only the count in the summary.
    EXPECT_EQ(CsvRows(ReadFile(csv)).size(), calls + 1) << "one row per measured call";

    // Uses the plant.toml that Read left in the folder, so the second run meets the same plant,
    // now with tables as its output.
    const Outcome table = Host({"get-hierarchies", "--config", (m_folder / "plant.toml").string(),
                                "--clients", "2", "--rate", "5000", "--duration", "0.5"});
    EXPECT_EQ(table.status, 5) << Context(table);
    EXPECT_NE(table.out.find("not sent: "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(", the plant could not keep up with 5000 calls/s"), std::string::npos)
        << table.out;
}

// A timed-out call is a failure of its own kind in the CSV and the table as in the JSON.
TEST_F(HostProcess, TimedOutCallsHaveTheirOwnCodeInEveryReport) {
    const fs::path csv = m_folder / "calls.csv";
    const Outcome run = Host({"get-hierarchies", "--config",
                              Write("plant.toml", Plant(3, 1, "fault = \"silent\"")).string(),
                              "--repeat", "2", "--call-timeout", "0.2", "--csv", csv.string()});
    EXPECT_EQ(run.status, 3) << Context(run);
    const std::vector<std::vector<std::string>> rows = CsvRows(ReadFile(csv));
    ASSERT_EQ(rows.size(), 3u) << ReadFile(csv);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Columns 6, 7 and 3 are the code, the outcome and the latency in microseconds. The
        // waiting time of at least 200000 is the --call-timeout of 0.2 s.
        EXPECT_EQ(rows[i][6], "0x800705B4");
        EXPECT_EQ(rows[i][7], "timeout");
        EXPECT_GE(std::stod(rows[i][3]), 200000.0) << "waited for as long as its bound";
    }
    for (const char* expected :
         {"2 calls: 0 completed, 0 failed, 2 timed out", "Errors: 100.00 %",
          "HOST_CALL_TIMED_OUT (0x800705B4)", "  all calls ", "  succeeded ", "p99.99"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

TEST_F(HostProcess, ThresholdsDecideTheExitStatusAndNameWhatWasBreached) {
    // Two records in one part make a single callback 10 ms after the request, so each call of the
    // slow plant takes at least 10 ms: above the 5 ms threshold and far below the one of 2 s.
    const std::string slow = Write("slow.toml", Plant(2, 2, "delay_ms = 10")).string();
    const std::string failing =
        Write("failing.toml", Plant(2, 2, "fault = \"unreachable\"")).string();
    struct Case {
        std::string plant;
        std::vector<std::string> thresholds;
        int status;
        // One verdict per threshold, in the same order, so both lists of a case must have the same
        // length.
        std::vector<bool> breached;
    };
    // A single breached threshold is enough for status 4, as in the first case. Errors can be
    // limited as a share or as a count: all six calls of the failing plant fail, so both
    // "errors>0.1%" and "errors>=6" are breached. "calls<5" is not, since there are six calls.
    const std::vector<Case> cases = {
        {slow, {"p99>5ms", "errors>0.1%"}, 4, {true, false}},
        {slow, {"p99>2s", "errors>0.1%"}, 0, {false, false}},
        {slow, {"p50<1ms"}, 0, {false}},
        {slow, {"calls<5", "p99.99>=1ns"}, 4, {false, true}},
        // Failures within what the thresholds allow no longer fail the run by themselves.
        {failing, {"p99>2s"}, 0, {false}},
        {failing, {"errors>0.1%"}, 4, {true}},
        {failing, {"errors>=6"}, 4, {true}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--repeat", "6"};
        for (const std::string& threshold : c.thresholds) {
            args.push_back("--fail-if");
            args.push_back(threshold);
        }
        SCOPED_TRACE(c.plant + " " + Joined(args));
        std::vector<std::string> command = {"get-hierarchies", "--config", c.plant, "--json"};
        command.insert(command.end(), args.begin(), args.end());
        const Outcome run = Host(command);
        EXPECT_EQ(run.status, c.status) << Context(run);
        const Json summary = Document(run);
        ASSERT_EQ(summary["thresholds"].size(), c.thresholds.size()) << Context(run);
        for (std::size_t i = 0; i < c.thresholds.size(); ++i) {
            const Json& verdict = summary["thresholds"][i];
            EXPECT_EQ(verdict["expression"], c.thresholds[i]);
            EXPECT_TRUE(verdict["value"].is_number());
            EXPECT_EQ(verdict["breached"], c.breached[i]) << verdict.dump();
            // Checked in both directions: a breached threshold must be named on standard error,
            // and one that held must not be.
            EXPECT_EQ(run.err.find("threshold breached: " + c.thresholds[i]) != std::string::npos,
                      c.breached[i])
                << run.err;
        }
    }
}

// One report at a time may go to standard output, and then no table goes there with it.
TEST_F(HostProcess, DashSendsOneReportToStandardOutput) {
    const std::string plant = Write("plant.toml", Plant(2, 1)).string();
    const Outcome csv = Host({"get-hierarchies", "--config", plant, "--repeat", "4", "--csv", "-"});
    EXPECT_EQ(csv.status, 0) << Context(csv);
    const std::vector<std::vector<std::string>> rows = CsvRows(csv.out);
    // Four calls and the header. Any line of a table on the same stream would be counted as a
    // further row.
    ASSERT_EQ(rows.size(), 5u) << csv.out;
    EXPECT_EQ(rows[0][0], "client");
    EXPECT_FALSE(fs::exists(m_folder / "-"));
    const Outcome html =
        Host({"get-hierarchies", "--config", plant, "--repeat", "4", "--html", "-"});
    EXPECT_EQ(html.status, 0) << Context(html);
    EXPECT_EQ(html.out.rfind("<!DOCTYPE html>", 0), 0u) << html.out;
    const fs::path report = m_folder / "run.json";
    const Outcome json =
        Host({"get-hierarchies", "--config", plant, "--repeat", "4", "--json", report.string()});
    EXPECT_EQ(json.status, 0) << Context(json);
    // With a file name after --json the report goes there, which leaves standard output to the
    // table.
    EXPECT_NE(json.out.find("4 calls: 4 completed"), std::string::npos) << "the table, as well";
    EXPECT_EQ(Json::parse(ReadFile(report))["calls"], 4);
}

TEST_F(HostProcess, CompareShowsTheMainFiguresOfTwoRunsSideBySide) {
    const fs::path before = m_folder / "before.json";
    Outcome run;
    // The first run's standard output is saved unchanged as the report to compare with, so the
    // test also shows that the host can read back what it prints.
    Read(Plant(2, 1, "delay_ms = 2"), {"--repeat", "5"}, &run);
    std::ofstream(before, std::ios::binary) << run.out;
    const Outcome now = Host({"get-hierarchies", "--config",
                              Write("plant.toml", Plant(2, 1, "delay_ms = 8")).string(), "--repeat",
                              "5", "--compare", before.string()});
    EXPECT_EQ(now.status, 0) << Context(now);
    const std::size_t at = now.out.find("Compared with the run before:");
    ASSERT_NE(at, std::string::npos) << now.out;
    const std::string table = now.out.substr(at);
    for (const char* expected : {"before", "now", "change", "calls/s", "errors %", "not sent",
                                 "p99.99", "p99 succeeded"}) {
        EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
    }
    // The latency quadrupled or so: its change is a rise of some hundred percent.
    std::istringstream lines(table);
    std::string line;
    bool seen = false;
    while (std::getline(lines, line)) {
        // The row is found by how the line begins. The flag is needed because without any such row
        // the loop would check nothing and the test would pass. Two parts at 2 ms against two at 8
        // ms are about 4 ms against 16 ms, so the change must carry a plus sign.
        if (line.rfind("  p50 ", 0) == 0) {
            seen = true;
            EXPECT_NE(line.find("+"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(seen) << table;
}

// Reports of runs made side by side merge into one: counts summed, histograms bucket by bucket
// (so the merged percentiles are those of all the calls), failures by code and system.
TEST_F(HostProcess, MergedReportsAddUpBucketByBucket) {
    const fs::path a = m_folder / "a.json";
    const fs::path b = m_folder / "b.json";
    // The first run gives 2 * 20 = 40 completed calls, the second 7 failed ones, hence the 47
    // calls of the merged report. Status 3 of the second run is expected, and its report is
    // written all the same.
    Outcome run =
        Host({"get-hierarchies", "--config", Write("a.toml", Plant(2, 1, "delay_ms = 1")).string(),
              "--clients", "2", "--repeat", "20", "--json", a.string()});
    ASSERT_EQ(run.status, 0) << Context(run);
    run = Host({"get-hierarchies", "--config",
                Write("b.toml", Plant(2, 1, "fault = \"unreachable\"")).string(), "--repeat", "7",
                "--json", b.string()});
    ASSERT_EQ(run.status, 3) << Context(run);
    const Json first = Json::parse(ReadFile(a));
    const Json second = Json::parse(ReadFile(b));
    const fs::path merged = m_folder / "merged.json";
    const fs::path page = m_folder / "merged.html";
    const Outcome merge = Host({"merge-reports", a.string(), b.string(), "--json", merged.string(),
                                "--html", page.string()});
    ASSERT_EQ(merge.status, 0) << Context(merge);
    EXPECT_NE(merge.out.find("2 reports merged"), std::string::npos) << merge.out;
    EXPECT_NE(merge.out.find("47 calls: 40 completed, 7 failed"), std::string::npos) << merge.out;
    const Json document = Json::parse(ReadFile(merged));
    ExpectSummaryFields(document, merge.out);
    for (const char* field : {"calls", "completed", "failed", "timedOut", "callbacks", "records"}) {
        EXPECT_EQ(document[field].get<std::uint64_t>(),
                  first[field].get<std::uint64_t>() + second[field].get<std::uint64_t>())
            << field;
    }
    ASSERT_EQ(document["failuresByCode"].size(), 1u);
    EXPECT_EQ(document["failuresByCode"][0]["code"], "0x81006166");
    EXPECT_EQ(document["failuresByCode"][0]["count"], 7);
    // Two clients from the first run and the single default client of the second.
    EXPECT_EQ(document["parameters"]["clients"], 3);
    EXPECT_EQ(document["parameters"]["sources"].size(), 2u);
    // The buckets are the sums of the inputs', and the percentiles those of the summed buckets.
    std::map<std::uint64_t, std::uint64_t> summed;
    // Each bucket is an array whose first element identifies it, whose second is its upper end and
    // whose third is the count. Adding up by the first element joins the buckets that occur in
    // both inputs.
    for (const Json* input : {&first, &second}) {
        for (const Json& bucket : (*input)["histograms"]["all"]["buckets"]) {
            summed[bucket[0].get<std::uint64_t>()] += bucket[2].get<std::uint64_t>();
        }
    }
    std::map<std::uint64_t, std::uint64_t> got;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ordered;  // high, count
    for (const Json& bucket : document["histograms"]["all"]["buckets"]) {
        got[bucket[0].get<std::uint64_t>()] += bucket[2].get<std::uint64_t>();
        ordered.emplace_back(bucket[1].get<std::uint64_t>(), bucket[2].get<std::uint64_t>());
    }
    EXPECT_EQ(got, summed);
    // The integer division gives 4230 / 100 = 42, and the 1 added rounds up to 43. This holds only
    // because 4230 is no multiple of 100: with 50 calls the rank is exactly 45, and the same
    // formula would give 46.
    const std::uint64_t rank = 47 * 90 / 100 + 1;  // ceil(0.9 * 47) = 43
    std::uint64_t seen = 0;
    std::uint64_t p90 = 0;
    // Walks the buckets until 43 calls are covered; the upper end of that bucket is the
    // percentile. This relies on the report listing its buckets from low to high.
    for (const auto& [high, count] : ordered) {
        seen += count;
        if (seen >= rank) {
            p90 = high;
            break;
        }
    }
    // The upper end of a bucket can lie above the slowest call in it, so the percentile is capped
    // at the largest measured value. The buckets are in nanoseconds and the report's percentiles
    // in microseconds, hence the division by 1000.
    p90 = std::min(p90, document["histograms"]["all"]["maxNs"].get<std::uint64_t>());
    EXPECT_DOUBLE_EQ(document["latencyUs"]["p90"].get<double>(), static_cast<double>(p90) / 1000.0);
    EXPECT_EQ(ReadFile(page).rfind("<!DOCTYPE html>", 0), 0u);

    // What is not a report of a load run is named.
    const Outcome refused = Host({"merge-reports", a.string(), Write("x.json", "[1]").string()});
    EXPECT_EQ(refused.status, 2) << Context(refused);
    EXPECT_NE(refused.err.find("x.json: not the JSON report of a load run"), std::string::npos)
        << refused.err;
}

// The plant names system 3 as its own but describes only system 1, and its settings are for an
// instance nobody asked for. Both give warnings and not errors: check-config still ends with 0,
// while an actual read fails with 3 because its system is missing.
TEST_F(HostProcess, APlantWithoutTheOwnSystemOrTheInstanceIsWarnedOf) {
    const fs::path file =
        Write("plant.toml",
              "[runtime]\nown_system = 3\n[settings.Other]\nMinThreads = 2\n"
              "[[system]]\nid = 1\n[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, 1]\n"
              "name = \"H\"\n");
    const Outcome check = Host({"check-config", file.string()});
    EXPECT_EQ(check.status, 0) << Context(check);
    EXPECT_NE(check.err.find("warning: the plant has no system 3, the own system"),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("none for the instance HierarchyProxy"), std::string::npos)
        << check.err;
    EXPECT_NE(check.out.find("1 hierarchy,"), std::string::npos) << check.out;
    const Outcome run =
        Host({"get-hierarchies", "--config", file.string(), "--instance", "Reader"});
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_NE(run.err.find("warning: the plant has no system 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[settings.Other] but none for the instance Reader"), std::string::npos)
        << run.err;
    // A plant that has both says nothing.
    const Outcome quiet = Host({"check-config", Write("good.toml", Plant(1, 1)).string()});
    EXPECT_EQ(quiet.status, 0) << Context(quiet);
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
}

// A real hmi-host, a real signal: the first SIGINT or SIGTERM ends the run gently and every
// report is written for what was measured, marked so; a second SIGINT ends it at once.
TEST_F(HostProcess, AnInterruptKeepsTheRunAndItsReports) {
    if (HMI_PLATFORM_WINDOWS != 0) {
        GTEST_SKIP() << "no signals to send to a program on Windows";
    }
    const std::string plant = Write("plant.toml", Plant(2, 1, "delay_ms = 1")).string();
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "SIGTERM" : "SIGINT");
        const fs::path csv = m_folder / "calls.csv";
        const fs::path json = m_folder / "run.json";
        const fs::path html = m_folder / "run.html";
        // The first pass leaves its rows behind. Without this the wait below would find them at
        // once and signal the second host before it had started its run.
        fs::remove(csv);
        // Host waits for its program to end, so a program that is to be signalled while it runs
        // has to be started in the background.
        Hmi::Platform::BackgroundProgram host;
        std::string error;
        ASSERT_TRUE(host.Start({HostProgram().string(), "get-hierarchies", "--config", plant,
                                "--clients", "2", "--duration", "60", "--csv", csv.string(),
                                "--json", json.string(), "--html", html.string()},
                               (m_folder / "stderr.txt").string(), error))
            << error;
        // The rows reach the file as the run goes: once some are there, it runs.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A header and four rows prove that calls are being measured. The deadline keeps a host
        // that writes nothing from blocking the test for good; the checks after it then fail.
        while (CsvRows(ReadFile(csv)).size() < 5 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(host.Signal(terminate));
        const int status = host.Wait(std::chrono::seconds(30));
        // The usual shell convention of 128 plus the signal's number: 130 for SIGINT, which is 2,
        // and 143 for SIGTERM, which is 15.
        EXPECT_EQ(status, terminate ? 143 : 130) << ReadFile(m_folder / "stderr.txt");
        // Parsing without exceptions gives a discarded value for a broken file, which is no
        // object, so the next line fails with the file's text instead of an exception.
        const Json summary = Json::parse(ReadFile(json), nullptr, false);
        ASSERT_TRUE(summary.is_object()) << ReadFile(json);
        EXPECT_EQ(summary["interrupted"], true);
        // The run was asked to last 60 s, so anything under 50 shows that the signal cut it short.
        EXPECT_LT(summary["seconds"].get<double>(), 50.0);
        ExpectSummaryFields(summary, ReadFile(json));
        // The CSV and the summary must agree after an interrupt as well: one row per counted call
        // and a header, with no call left out or written twice.
        EXPECT_EQ(CsvRows(ReadFile(csv)).size(), summary["calls"].get<std::size_t>() + 1);
        EXPECT_NE(ReadFile(html).find("</html>"), std::string::npos);
        EXPECT_NE(ReadFile(m_folder / "stderr.txt").find("interrupted by"), std::string::npos);
    }

    // A call that never ends would keep the first interrupt waiting for a minute's grace.
    const fs::path json = m_folder / "silent.json";
    Hmi::Platform::BackgroundProgram host;
    std::string error;
    const fs::path csv = m_folder / "silent.csv";
    ASSERT_TRUE(
        host.Start({HostProgram().string(), "get-hierarchies", "--config",
                    Write("silent.toml", Plant(1, 1, "fault = \"silent\"")).string(), "--duration",
                    "60", "--call-timeout", "60", "--csv", csv.string(), "--json", json.string()},
                   (m_folder / "stderr.txt").string(), error))
        << error;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // No call can finish on this plant, so waiting for rows would be in vain. Any text in the file
    // is enough to show that the host has got as far as opening its reports.
    while (ReadFile(csv).empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Gives the host time to send its call, so that the first interrupt meets one that is still
    // waiting for its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(host.Signal(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A wait of zero only asks whether the program has ended, and -1 means that it is still
    // running: the first interrupt has not stopped it. If it had already ended, the second signal
    // would prove nothing.
    EXPECT_EQ(host.Wait(std::chrono::milliseconds(0)), -1) << "still in its grace";
    ASSERT_TRUE(host.Signal(false));
    EXPECT_EQ(host.Wait(std::chrono::seconds(30)), 130);
    // The exit status is 130 after one interrupt or two, so the missing report is what shows that
    // the second one skipped the gentle ending.
    EXPECT_TRUE(ReadFile(json).empty()) << "ended at once, without its reports";
}

}  // namespace
