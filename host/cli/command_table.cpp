/*
 * Binds each subcommand's name to its summary, its exit-status text and the function that sets it
 * up, and sends complaints to standard error under the program's name. A setup function receives
 * the subcommand's CLI::App, registers the options on it and returns the CommandRun to call once
 * parsing has succeeded. A further command therefore takes a declaration here and a row in the
 * table.
 */
#include "host/cli/command.h"

#include <cstdio>

namespace Hmi {
namespace Host {

// Each defined in its own file, <name>_command.cpp.
CommandRun DemoCommand(CLI::App& command);
CommandRun GetHierarchiesCommand(CLI::App& command);
CommandRun CheckConfigCommand(CLI::App& command);
CommandRun ServeCommand(CLI::App& command);
CommandRun MergeReportsCommand(CLI::App& command);

namespace {

constexpr char kReadExits[] =
    "Exit status: 0 when every callback reported success, 3 when any reported a failure, a call "
    "timed out or a wait timed out, 2 for a usage or settings error, 1 for anything else (a "
    "report that cannot be written, too).";

// Has to keep step with the chain of tests at the end of RunReadCommand, which sets these numbers
// in this order: 130 is 128 + 2 for SIGINT, 143 is 128 + 15 for SIGTERM.
constexpr char kGetHierarchiesExits[] =
    "Exit status: 0 when every callback reported success, 3 when any reported a failure, a call "
    "timed out or a wait timed out (with --fail-if: a wait only), 2 for a usage or settings "
    "error, 1 for anything else (a report that cannot be written, a load run that measured no "
    "calls). A load run also: 4 when a --fail-if threshold was breached, 5 when it held less "
    "than 90 % of its --rate, 130 or 143 when SIGINT or SIGTERM interrupted it (its reports "
    "written); the first that applies of 130/143, 1, 3, 4, 5.";

}  // namespace

const std::vector<Command>& Commands() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    static const std::vector<Command> commands = {
        {"demo", "Read the hierarchies of the built-in demo plant and print them", kReadExits,
         DemoCommand},
        {"get-hierarchies", "Read the hierarchies of a configured plant (default: the demo plant)",
         kGetHierarchiesExits, GetHierarchiesCommand},
        {"serve", "Serve the hierarchy services of a plant over gRPC until SIGINT or SIGTERM",
         "Exit status: 0 once stopped by SIGINT or SIGTERM, 2 for a usage or settings error, 1 "
         "when it cannot serve or for anything else.",
         ServeCommand},
        {"check-config", "Validate a settings file and show its settings",
         "Exit status: 0 when the file is valid, 2 when it is not, cannot be read or for a usage "
         "error.",
         CheckConfigCommand},
        {"merge-reports", "Merge the JSON reports of load runs made side by side into one",
         "Exit status: 0 when merged, 2 when a report cannot be read or is none of a load run, or "
         "a file cannot be created, 1 when one cannot be written.",
         MergeReportsCommand},
    };
    return commands;
}

void Complain(const std::string& text) {
    // The text goes through %s, so a percent sign in it, as in "90 %", is printed as it stands.
    std::fprintf(stderr, "hmi-host: %s\n", text.c_str());
}

}  // namespace Host
}  // namespace Hmi
