// What demo and get-hierarchies share: a read of the hierarchies through a proxy of the loaded
// module on a simulated runtime, printed as tables, JSON or the summary of a load run.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/load/load_thresholds.h"
#include "host/report/summary_report.h"
#include "host/run/read_run.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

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
    std::string comparePath;   // the JSON report of a run before, to print beside this one's
    std::string configPath;    // the settings file, for the reports and warnings; empty: demo
    RunParameters parameters;  // the command line and what was asked
};

// A run at a rate that held less than this share of it was overloaded.
constexpr double kRateHeldShare = 0.9;

// Whether a read command prints the summary of a load run rather than the tables of one call.
bool IsLoadRun(const ReadCommand& command);

// Loads the module, creates and activates a proxy on `plant`, runs the reads, prints what the
// callbacks delivered (the first call's tables or JSON, or the summary of a load run, with its
// reports), deactivates, releases and unloads.
int RunReadCommand(const PlantSettings& plant, const ReadCommand& command);

// Merges the JSON reports of runs made at the same time into one: prints its summary and writes
// its JSON and HTML reports where asked ("-": standard output).
int RunMergeReports(const std::vector<std::string>& inputs, const std::string& jsonPath,
                    const std::string& htmlPath, const std::string& commandLine);

// The warnings about a plant that cannot serve the reads: the own system missing from it, or
// proxy settings for other instances only (`instance` null: the default instance name). One line
// each, without "hmi-host: ".
std::vector<std::string> PlantWarnings(const PlantSettings& plant, const std::string* instance);

}  // namespace Host
}  // namespace Hmi
