// hmi-host serve: the plant of a settings file over gRPC until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "hmi/platform.h"
#include "host/cli/command.h"
#include "host/cli/number_options.h"
#include "host/serve/remote_server.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"

namespace Hmi {
namespace Host {

namespace {

// How long open streams may still finish once asked to stop.
constexpr std::chrono::milliseconds kStopGrace{200};
// How long the stop may take beyond its grace before the process ends without it: a runtime
// whose upstream never reads must not keep serve from ending.
constexpr std::chrono::milliseconds kStopDeadline{3000};

// A signal handler may portably write a volatile sig_atomic_t but may not lock a mutex or notify a
// condition variable. That is why RunServe polls this flag rather than being woken by the handler.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int /*signal*/) {
    g_stopRequested = 1;
}

// What the parser fills in and the command's run reads later. RunServe gets the inverse of `quiet`
// as settings.logConnections.
struct ServeOptions {
    std::string config;
    ServeSettings settings;
    bool json = false;
    bool quiet = false;
};

// Blocks until a signal asks for the stop. A settings file that cannot be read gives kExitUsage
// and a server that does not start gives kExitOther, both before anything is printed on standard
// output. An empty `configPath` skips the read and serves the demo plant.
int RunServe(const std::string& configPath, const ServeSettings& settings, bool json) {
    PlantSettings plant = DemoPlant();
    std::string error;
    if (!configPath.empty() && !ReadSettingsFile(configPath, PlantSettingKeys(), plant, error)) {
        std::fprintf(stderr, "hmi-host: %s\n", error.c_str());
        return kExitUsage;
    }
    // Cleared before the handlers are installed, since clearing it later could lose a request. The
    // handlers come before Start, so a signal during the start is kept and ends the loop below at
    // its first check.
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
    // Standard output is usually fully buffered when it is a pipe. Without the flush a parent
    // process could wait for the address for as long as the server runs.
    std::fflush(stdout);
    // Each pass sleeps 50 ms, so a stop request is normally noticed within about that time.
    while (g_stopRequested == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    // Stop runs on its own thread so that this one can limit how long it waits. The lambda refers
    // to locals of this function, so the function may return only after the join; the other way
    // out ends the whole process.
    std::thread stopper([&] {
        server->Stop(kStopGrace);
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits at most 200 + 3000 = 3200 ms. The predicate covers a Stop that finished before the
        // wait began, where the notification would have been missed, and spurious wakeups.
        if (!changed.wait_for(lock, kStopGrace + kStopDeadline, [&] { return stopped; })) {
            std::fprintf(stderr,
                         "hmi-host: serve stopped without waiting for %zu stream(s) that did not "
                         "end in time\n",
                         server->OpenStreams());
            std::fflush(stderr);
            std::fflush(stdout);
            // Returning here would destroy a thread that is still joinable, which calls
            // std::terminate, and joining could block without limit. _Exit runs no destructors or
            // exit handlers and need not flush streams, hence the two flushes before it. The
            // status is still success, because the stop was requested.
            std::_Exit(kExitSuccess);
        }
    }
    stopper.join();
    if (settings.logConnections) {
        std::fprintf(stderr, "hmi-host: serve stopped\n");
    }
    return kExitSuccess;
}

}  // namespace

// Only declares the options and returns the function that runs the command; nothing is read or
// started here.
CommandRun ServeCommand(CLI::App& command) {
    // The parser writes into these fields after this function has returned, so they live on the
    // heap. The returned lambda holds a share and keeps them alive until the run.
    const auto options = std::make_shared<ServeOptions>();
    command
        .add_option("--config", options->config,
                    "The settings file (TOML) of the plant (default: the demo plant)")
        ->type_name("FILE");
    command
        .add_option("--listen", options->settings.listen,
                    "HOST:PORT to listen on; port 0 picks a free one, printed first")
        ->type_name("HOST:PORT")
        ->capture_default_str();
    command.add_flag("--json", options->json, "Print the bound address as a JSON line");
    command.add_flag("--quiet", options->quiet, "No line per connection on standard error");
    command.add_option("--tls-cert", options->settings.tlsCert, "The server's certificate (PEM)")
        ->type_name("FILE");
    command.add_option("--tls-key", options->settings.tlsKey, "The server's private key (PEM)")
        ->type_name("FILE");
    command
        .add_option("--tls-client-ca", options->settings.tlsClientCa,
                    "Require client certificates signed by this CA (PEM)")
        ->type_name("FILE");
    // The upper limit, 0x7FFFFFFF, is 2147483647, the largest value of a signed 32-bit integer.
    command
        .add_option("--max-message-bytes", options->settings.maxMessageBytes,
                    "The largest message read or written")
        ->type_name("BYTES")
        ->check(WholeNumber(1024, 0x7FFFFFFF))
        ->capture_default_str();
    command
        .add_option("--keepalive-ms", options->settings.keepaliveMs,
                    "Ping each client this often; drop one that does not answer within as long")
        ->type_name("MS")
        ->check(WholeNumber(10, 3600000))
        ->capture_default_str();
    command
        .add_option("--max-connections", options->settings.maxConnections,
                    "Connections served at once; more are refused")
        ->type_name("N")
        ->check(WholeNumber(1, 1000000))
        ->capture_default_str();
    command
        .add_option("--max-streams", options->settings.maxStreams,
                    "Streams open at once on one connection; more are refused")
        ->type_name("N")
        ->check(WholeNumber(1, 10000))
        ->capture_default_str();
    command
        .add_option("--max-proxies", options->settings.maxProxies,
                    "Proxy ids with open calls on one connection; calls for more fail")
        ->type_name("N")
        ->check(WholeNumber(1, 1000000))
        ->capture_default_str();
    command
        .add_option("--max-calls", options->settings.maxCalls,
                    "Calls open at once on one connection; more fail at once")
        ->type_name("N")
        ->check(WholeNumber(1, 10000000))
        ->capture_default_str();
    // The limit is 2^40 bytes, 1 TiB. The shift is done on a 64-bit value because it would
    // overflow a 32-bit int.
    command
        .add_option("--max-queued-bytes", options->settings.maxQueuedBytes,
                    "Answer bytes queued for a connection that does not read; past it its "
                    "stream is closed")
        ->type_name("BYTES")
        ->check(WholeNumber(1024, std::uint64_t{1} << 40))
        ->capture_default_str();
    // Accepts 2^20 to 2^44 bytes, that is 1 MiB to 16 TiB. Unlike the queue limit above, this one
    // is not per connection.
    command
        .add_option("--memory-bytes", options->settings.memoryBytes,
                    "Memory gRPC may take for the buffers of all connections together")
        ->type_name("BYTES")
        ->check(WholeNumber(std::uint64_t{1} << 20, std::uint64_t{1} << 44))
        ->capture_default_str();
    command
        .add_option("--rpc-threads", options->settings.rpcThreads,
                    "RPC threads that every connection's answers share")
        ->type_name("N")
        ->check(WholeNumber(1, 256))
        ->capture_default_str();
    // Runs after parsing, when the fields hold the user's values. It changes a copy of the
    // settings, so the parsed options stay as they were given.
    return [options](const GlobalOptions& /*globals*/) {
        ServeSettings settings = options->settings;
        settings.logConnections = !options->quiet;
        return RunServe(options->config, settings, options->json);
    };
}

}  // namespace Host
}  // namespace Hmi
