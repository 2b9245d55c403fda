#include "host/cli/command.h"

#include <cstdio>

namespace Hmi {
namespace Host {

// Each defined in its own file, <name>_command.cpp.
CommandRun DemoCommand(CLI::App& command);
CommandRun GetHierarchiesCommand(CLI::App& command);
CommandRun CheckConfigCommand(CLI::App& command);
CommandRun ServeCommand(CLI::App& command);

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"demo", "Read the hierarchies of the built-in demo plant and print them", DemoCommand},
        {"get-hierarchies", "Read the hierarchies of a configured plant (default: the demo plant)",
         GetHierarchiesCommand},
        {"serve", "Serve the hierarchy services of a plant over gRPC until SIGINT or SIGTERM",
         ServeCommand},
        {"check-config", "Validate a settings file and show its settings", CheckConfigCommand},
    };
    return commands;
}

void Complain(const std::string& text) {
    std::fprintf(stderr, "hmi-host: %s\n", text.c_str());
}

}  // namespace Host
}  // namespace Hmi
