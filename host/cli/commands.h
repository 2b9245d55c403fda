// The commands of hmi-host, with their exit status: 0 when every callback reported success, 3
// when any reported a failure or a wait timed out, 2 for a usage or settings error, 1 for
// anything else. A load run also ends with 4 when a --fail-if threshold was breached, 5 when it
// held less than kRateHeldShare of the rate asked, and 128 + the signal's number when SIGINT or
// SIGTERM interrupted it (its reports written all the same); the first that applies of 128 + n,
// 1, 3, 4 and 5.
#pragma once

#include <string>
#include <vector>

#include "host/load/load_thresholds.h"
#include "host/report/summary_report.h"

#include "host/run/read_run.h"
#include "host/serve/remote_server.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitOther = 1,
    kExitUsage = 2,
    kExitFailure = 3,
    kExitThreshold = 4,
    kExitRateNotHeld = 5,
};

// A run at a rate that held less than this share of it was overloaded.
constexpr double kRateHeldShare = 0.9;

struct ReadCommand {
    std::string modulePath;  // empty: the module beside the program
    std::string instance = kDefaultInstanceName;
    ReadOptions options;
    bool json = false;
    // Where the reports go: empty for none, "-" for standard output (one of them at most).
    std::string jsonPath;  // with `json`; "-" unless given
    std::string csvPath;   // one row per call
    std::string htmlPath;  // the page of the run
    bool quiet = false;    // no progress line
    // With any, failed and timed-out calls alone no longer fail the run: the thresholds decide.
    std::vector<Threshold> thresholds;
    std::string comparePath;  // the JSON report of a run before, to print beside this one's
    std::string configPath;   // the settings file, for the reports and warnings; empty: demo
    RunParameters parameters;  // the command line and what was asked
};

// Whether a read command prints the summary of a load run rather than the tables of one call.
bool IsLoadRun(const ReadCommand& command);

// Loads the module, creates and activates a proxy on `plant`, runs the reads, prints what the
// callbacks delivered (the first call's tables or JSON, or the summary of a load run, with its
// reports), deactivates, releases and unloads.
int RunReadCommand(const PlantSettings& plant, const ReadCommand& command);

// Serves the plant of the settings file at `configPath` (empty: the demo plant) until SIGINT or
// SIGTERM; prints the bound address first (as a JSON line with `json`).
int RunServe(const std::string& configPath, const ServeSettings& settings, bool json);

// The demo through two processes: a `serve` child of this program on a free loopback port, the
// demo plant's system read through it, the child stopped.
int RunRemoteDemo(const ReadCommand& command);

// Validates a settings file and prints what each proxy will make of it.
int RunCheckConfig(const std::string& path);

// Merges the JSON reports of runs made at the same time into one: prints its summary and writes
// its JSON and HTML reports where asked ("-": standard output).
int RunMergeReports(const std::vector<std::string>& inputs, const std::string& jsonPath,
                    const std::string& htmlPath, const std::string& commandLine);

// The warnings about a plant that cannot serve the reads: the own system missing from it, or
// proxy settings for other instances only. One line each, without "hmi-host: ".
std::vector<std::string> PlantWarnings(const PlantSettings& plant, const std::string* instance);

}  // namespace Host
}  // namespace Hmi
