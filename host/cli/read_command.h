// What demo and get-hierarchies share: a read of the hierarchies through a proxy of the loaded
// module on a simulated runtime, printed as tables, JSON or the summary of a load run.
#pragma once

#include <string>

#include "host/cli/command.h"
#include "host/run/read_run.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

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

}  // namespace Host
}  // namespace Hmi
