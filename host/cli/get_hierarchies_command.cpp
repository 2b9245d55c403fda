// hmi-host get-hierarchies: the hierarchies of a configured plant, one read or a load run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/command.h"
#include "host/cli/number_options.h"
#include "host/cli/read_command.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"

namespace Hmi {
namespace Host {

namespace {

// About eleven and a half days.
constexpr double kMaxTimeoutSeconds = 1.0e6;
// Every client is a thread of its own: beyond this a run would only fail to start its threads.
constexpr std::uint64_t kMaxClients = 1024;
constexpr double kMaxRate = 1.0e9;

struct GetHierarchiesOptions {
    std::string configPath;
    ReadCommand command;
    double timeoutSeconds = 10.0;
    CLI::Option* timeout = nullptr;  // whether it was given
    std::optional<double> durationSeconds;
    std::optional<double> rate;
    double warmupSeconds = 0;
    std::optional<double> callTimeoutSeconds;
};

std::optional<std::chrono::nanoseconds> Nanoseconds(std::optional<double> seconds) {
    if (!seconds.has_value()) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(std::llround(*seconds * 1e9));
}

int Run(const GetHierarchiesOptions& given, const GlobalOptions& globals) {
    ReadCommand command = given.command;
    command.modulePath = globals.modulePath;
    if (command.options.abortAfter != 0 && command.options.clients > 1) {
        Complain("--abort-after needs a single client: it aborts the one running read");
        return kExitUsage;
    }
    ReadOptions& options = command.options;
    options.duration = Nanoseconds(given.durationSeconds);
    options.rate = given.rate;
    options.warmup = Nanoseconds(given.warmupSeconds).value_or(std::chrono::nanoseconds(0));
    options.callTimeout = Nanoseconds(given.callTimeoutSeconds);
    double timeoutSeconds = given.timeoutSeconds;
    if (given.timeout->count() == 0) {
        // Unless told otherwise, the run's bound leaves the asked time its room.
        timeoutSeconds += given.warmupSeconds + given.durationSeconds.value_or(0.0);
    }
    options.timeout =
        std::chrono::milliseconds(std::max(1LL, std::llround(timeoutSeconds * 1000.0)));
    options.keepRecords = !IsLoadRun(command);

    PlantSettings plant = DemoPlant();
    if (!given.configPath.empty()) {
        std::string error;
        if (!ReadSettingsFile(given.configPath, PlantSettingKeys(), plant, error)) {
            Complain(error);
            return kExitUsage;
        }
    }
    return RunReadCommand(plant, command);
}

}  // namespace

CommandRun GetHierarchiesCommand(CLI::App& read) {
    const auto given = std::make_shared<GetHierarchiesOptions>();
    ReadCommand& command = given->command;
    read.add_option("--config", given->configPath, "The settings file (TOML)")->type_name("FILE");
    read.add_option("--instance", command.instance, "The proxy's instance name")
        ->type_name("NAME")
        ->capture_default_str();
    read.add_flag("--json", command.json, "Print one JSON document instead of tables");
    CLI::Option* repeat = read.add_option("--repeat", command.options.repeat, "Calls per client")
                              ->type_name("N")
                              ->check(WholeNumberFor<std::size_t>(1))
                              ->capture_default_str();
    read.add_option("--clients", command.options.clients, "Client threads")
        ->type_name("N")
        ->check(WholeNumber(1, kMaxClients))
        ->capture_default_str();
    given->timeout =
        read.add_option("--timeout", given->timeoutSeconds,
                        "Seconds to wait for the reads; then the proxy is deactivated all the same")
            ->type_name("SECONDS")
            ->check(Seconds(0, false, kMaxTimeoutSeconds))
            ->capture_default_str();
    read.add_option("--abort-after", command.options.abortAfter,
                    "Abort the running read after its N-th callback, from the main thread")
        ->type_name("N")
        ->check(WholeNumberFor<std::size_t>(1));
    read.add_option("--deactivate-after", command.options.deactivateAfter,
                    "Deactivate the proxy from inside the N-th callback")
        ->type_name("N")
        ->check(WholeNumberFor<std::size_t>(1));
    read.add_option("--duration", given->durationSeconds,
                    "Call for this many seconds (after the warm-up) instead of --repeat times")
        ->type_name("SECONDS")
        ->check(Seconds(0, false, kMaxTimeoutSeconds))
        ->excludes(repeat);
    read.add_option("--rate", given->rate,
                    "Calls per second across all clients, each from its intended start")
        ->type_name("CALLS_PER_S")
        ->check(DecimalNumber("calls per second", 0, false, kMaxRate));
    read.add_option("--warmup", given->warmupSeconds, "Seconds of calls first that are not counted")
        ->type_name("SECONDS")
        ->check(Seconds(0, true, kMaxTimeoutSeconds));
    read.add_option("--call-timeout", given->callTimeoutSeconds,
                    "Abort a call after this many seconds without its last answer")
        ->type_name("SECONDS")
        ->check(Seconds(0, false, kMaxTimeoutSeconds));
    read.add_option("--csv", command.csvPath, "Write one row per call to this file")
        ->type_name("FILE");
    read.add_option("--html", command.htmlPath, "Write a page of the run to this file")
        ->type_name("FILE");
    read.add_flag("--quiet", command.quiet, "No progress line");
    return [given](const GlobalOptions& globals) { return Run(*given, globals); };
}

}  // namespace Host
}  // namespace Hmi
