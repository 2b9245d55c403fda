// One hmi-host command: its name, its one-line summary and what declares its options. The table
// of them (command_table.cpp) is where --help, the dispatch and the README's command list come
// from; each command lives in a file of its own (<name>_command.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace Hmi {
namespace Host {

// 0 when every callback reported success, 3 when any reported a failure or a wait timed out, 2
// for a usage or settings error, 1 for anything else. A load run also ends with 4 when a --fail-if
// threshold was breached, 5 when it held less than kRateHeldShare of the rate asked, and 128 +
// the signal's number when SIGINT or SIGTERM interrupted it (its reports written all the same);
// the first that applies of 128 + n, 1, 3, 4 and 5.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitOther = 1,
    kExitUsage = 2,
    kExitFailure = 3,
    kExitThreshold = 4,
    kExitRateNotHeld = 5,
};

// The options every command takes, before or after its name.
struct GlobalOptions {
    std::string modulePath;   // empty: the module beside the program
    std::string commandLine;  // as given, for the reports
};

// Runs a command once its options are parsed; returns its exit status.
using CommandRun = std::function<int(const GlobalOptions& globals)>;

// Declares the command's options on its own (sub)command and returns what runs it, bound to
// where those options land.
using CommandSetup = CommandRun (*)(CLI::App& command);

struct Command {
    const char* name;
    const char* summary;
    const char* exits;  // its exit statuses, as --help ends
    CommandSetup setup;
};

// Every command, in the order --help and the README list them.
const std::vector<Command>& Commands();

// "hmi-host: <text>" on standard error.
void Complain(const std::string& text);

}  // namespace Host
}  // namespace Hmi
