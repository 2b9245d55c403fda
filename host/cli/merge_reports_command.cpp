// hmi-host merge-reports: the JSON reports of runs made side by side (a load spread over several
// machines) as one.
#include <memory>
#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/cli/read_command.h"

namespace Hmi {
namespace Host {

namespace {

struct MergeOptions {
    std::vector<std::string> inputs;
    std::string jsonPath;
    std::string htmlPath;
};

}  // namespace

CommandRun MergeReportsCommand(CLI::App& command) {
    const auto given = std::make_shared<MergeOptions>();
    command.add_option("REPORTS", given->inputs, "The JSON reports of get-hierarchies --json FILE")
        ->required()
        ->type_name("FILE...");
    command
        .add_option("--json", given->jsonPath, "Write the merged JSON report to FILE (-: stdout)")
        ->type_name("FILE");
    command.add_option("--html", given->htmlPath, "Write the merged page to FILE (-: stdout)")
        ->type_name("FILE");
    return [given](const GlobalOptions& globals) {
        if (given->jsonPath == "-" && given->htmlPath == "-") {
            Complain("--json and --html cannot both go to standard output");
            return int{kExitUsage};
        }
        return RunMergeReports(given->inputs, given->jsonPath, given->htmlPath,
                               globals.commandLine);
    };
}

}  // namespace Host
}  // namespace Hmi
