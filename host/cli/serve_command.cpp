// hmi-host serve: the plant of a settings file over gRPC until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "hmi/platform.h"
#include "host/cli/commands.h"
#include "host/settings/settings_file.h"

namespace Hmi {
namespace Host {

namespace {

// How long open streams may still finish once asked to stop.
constexpr std::chrono::milliseconds kStopGrace{200};
// How long the stop may take beyond its grace before the process ends without it: a runtime
// whose upstream never reads must not keep serve from ending.
constexpr std::chrono::milliseconds kStopDeadline{3000};

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int /*signal*/) {
    g_stopRequested = 1;
}

}  // namespace

int RunServe(const std::string& configPath, const ServeSettings& settings, bool json) {
    PlantSettings plant = DemoPlant();
    std::string error;
    if (!configPath.empty() && !ReadSettingsFile(configPath, plant, error)) {
        std::fprintf(stderr, "hmi-host: %s\n", error.c_str());
        return kExitUsage;
    }
    g_stopRequested = 0;
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    const std::unique_ptr<RemoteServer> server = RemoteServer::Start(plant, settings, error);
    if (server == nullptr) {
        std::fprintf(stderr, "hmi-host: serve: %s\n", error.c_str());
        return kExitOther;
    }
    // The first line, so that whoever started it on port 0 learns the port.
    if (json) {
        std::printf("%s\n", nlohmann::json({{"listening", server->Address()}}).dump().c_str());
    } else {
        std::printf("%s\n", server->Address().c_str());
    }
    std::fflush(stdout);
    while (g_stopRequested == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::thread stopper([&] {
        server->Stop(kStopGrace);
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kStopGrace + kStopDeadline, [&] { return stopped; })) {
            std::fprintf(stderr,
                         "hmi-host: serve stopped without waiting for %zu stream(s) that did not "
                         "end in time\n",
                         server->OpenStreams());
            std::fflush(stderr);
            std::fflush(stdout);
            std::_Exit(kExitSuccess);
        }
    }
    stopper.join();
    if (settings.logConnections) {
        std::fprintf(stderr, "hmi-host: serve stopped\n");
    }
    return kExitSuccess;
}

int RunRemoteDemo(const ReadCommand& command) {
    if (!RemoteSystemsAvailable()) {
        std::fprintf(stderr,
                     "hmi-host: demo --remote is not available in this build (it has no "
                     "gRPC)\n");
        return kExitUsage;
    }
    const std::string self = Platform::ExecutablePath();
    Platform::BackgroundProgram server;
    std::string error;
    // Its standard error is ours: its complaints, if any, are seen.
    if (!server.Start({self, "serve", "--quiet", "--listen", "127.0.0.1:0"}, std::string(),
                      error)) {
        std::fprintf(stderr, "hmi-host: %s\n", error.c_str());
        return kExitOther;
    }
    std::string address;
    if (!server.ReadLine(address, std::chrono::seconds(10)) || address.empty()) {
        std::fprintf(stderr, "hmi-host: the serve child did not tell its address\n");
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
        std::fprintf(stderr, "hmi-host: the serve child ended with %d\n", served);
        status = status == kExitSuccess ? kExitOther : status;
    }
    return status;
}

}  // namespace Host
}  // namespace Hmi
