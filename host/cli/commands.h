// The commands of hmi-host, with their exit status: 0 when every callback reported success, 3
// when any reported a failure or a wait timed out, 2 for a usage or settings error, 1 for
// anything else.
#pragma once

#include <string>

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
};

struct ReadCommand {
    std::string modulePath;  // empty: the module beside the program
    std::string instance = kDefaultInstanceName;
    ReadOptions options;
    bool json = false;
    std::string csvPath;   // one row per call
    std::string htmlPath;  // the page of the run
    bool quiet = false;    // no progress line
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

}  // namespace Host
}  // namespace Hmi
