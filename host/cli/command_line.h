// hmi-host's command line: the global options and one subcommand per row of the command table.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/cli/command.h"

namespace Hmi {
namespace Host {

class CommandLine {
  public:
    CommandLine();

    // Parses the arguments and runs the command they name; returns the exit status.
    int Run(int argc, char** argv);

    // Every command as the README lists it: its summary as a comment line, then its usage with
    // each option and placeholder (continued, indented, beyond 100 columns).
    std::string UsageList() const;

  private:
    // A clearer message than the parser's for an unknown command or option; none for the rest.
    // `args` are the arguments after the program's name.
    std::optional<std::string> Explain(const CLI::ParseError& failure,
                                       const std::vector<std::string>& args) const;

    CLI::App m_app;
    GlobalOptions m_globals;
    std::string m_traceSpec;
    std::string m_traceFile;
    // Each command's subcommand with what runs it, in the table's order.
    std::vector<std::pair<CLI::App*, CommandRun>> m_commands;
};

}  // namespace Host
}  // namespace Hmi
