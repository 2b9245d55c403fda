// hmi-host demo: the built-in demo plant's hierarchies, in-process or through a serve child.
#include <chrono>
#include <memory>
#include <string>

#include "hmi/platform.h"
#include "host/cli/command.h"
#include "host/cli/read_command.h"
#include "host/remote/remote_systems.h"

namespace Hmi {
namespace Host {

namespace {

struct DemoOptions {
    bool json = false;
    bool remote = false;
};

// The demo through two processes: a `serve` child of this program on a free loopback port, the
// demo plant's system read through it, the child stopped.
int RunRemoteDemo(const ReadCommand& command) {
    if (!RemoteSystemsAvailable()) {
        Complain("demo --remote is not available in this build (it has no gRPC)");
        return kExitUsage;
    }
    const std::string self = Platform::ExecutablePath();
    Platform::BackgroundProgram server;
    std::string error;
    // Its standard error is ours: its complaints, if any, are seen.
    if (!server.Start({self, "serve", "--quiet", "--listen", "127.0.0.1:0"}, std::string(),
                      error)) {
        Complain(error);
        return kExitOther;
    }
    std::string address;
    if (!server.ReadLine(address, std::chrono::seconds(10)) || address.empty()) {
        Complain("the serve child did not tell its address");
        return kExitOther;
    }
    PlantSettings plant = DemoPlant();
    for (SystemSettings& system : plant.systems) {
        system.hierarchies.clear();
        system.remote = RemoteSettings();
        system.remote->endpoint = address;
    }
    int status = RunReadCommand(plant, command);
    const int served = server.Stop(false);
    if (served != kExitSuccess) {
        Complain("the serve child ended with " + std::to_string(served));
        status = status == kExitSuccess ? kExitOther : status;
    }
    return status;
}

}  // namespace

CommandRun DemoCommand(CLI::App& command) {
    const auto options = std::make_shared<DemoOptions>();
    command.add_flag("--json", options->json, "Print one JSON document instead of tables");
    command.add_flag(
        "--remote", options->remote,
        "Serve the demo plant from a child process on a free port and read through it");
    return [options](const GlobalOptions& globals) {
        ReadCommand read;
        read.modulePath = globals.modulePath;
        read.json = options->json;
        return options->remote ? RunRemoteDemo(read) : RunReadCommand(DemoPlant(), read);
    };
}

}  // namespace Host
}  // namespace Hmi
