// hmi-host: a runtime simulator that loads the module through its two exports and runs
// hierarchy reads on a simulated plant.
#include <cstdio>
#include <exception>

#include "host/cli/command.h"
#include "host/cli/command_line.h"

int main(int argc, char** argv) {
    try {
        Hmi::Host::CommandLine commandLine;
        return commandLine.Run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "hmi-host: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "hmi-host: unexpected failure\n");
    }
    return Hmi::Host::kExitOther;
}
