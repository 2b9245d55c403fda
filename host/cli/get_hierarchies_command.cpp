// hmi-host get-hierarchies: the hierarchies of a configured plant, one read or a load run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// At this rate calls start one nanosecond apart, the finest step of the std::chrono::nanoseconds
// that Run converts the times to.
constexpr double kMaxRate = 1.0e9;

// CLI11 writes the parsed values straight into these fields through references taken at
// registration, so the object has to stay at one address from GetHierarchiesCommand until Run has
// copied it.
struct GetHierarchiesOptions {
    std::string configPath;
    ReadCommand command;
    double timeoutSeconds = 10.0;
    CLI::Option* timeout = nullptr;  // whether it was given
    // Empty means not given, which differs from any number the option accepts.
    std::optional<double> durationSeconds;
    std::optional<double> rate;
    double warmupSeconds = 0;
    std::optional<double> callTimeoutSeconds;
    CLI::Option* warmup = nullptr;
    CLI::Option* json = nullptr;
    std::vector<std::string> failIf;
};

// Passes an absent value through and rounds the rest: 0.25 s becomes 250000000 ns. The options'
// upper bound of 1e6 s gives 1e15 ns, well within 64 bits; a number without such a bound could
// overflow llround.
std::optional<std::chrono::nanoseconds> Nanoseconds(std::optional<double> seconds) {
    if (!seconds.has_value()) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(std::llround(*seconds * 1e9));
}

// Checks what a validator of a single option cannot, the combinations, then completes a copy of
// the parsed command and hands it to RunReadCommand. Each refusal comes before the module is
// loaded and returns the usage status.
int Run(const GetHierarchiesOptions& given, const GlobalOptions& globals) {
    ReadCommand command = given.command;
    command.modulePath = globals.modulePath;
    // Zero stands for "not given", which is why the option itself accepts nothing below 1.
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
    const double asked = given.warmupSeconds + given.durationSeconds.value_or(0.0);
    // Tests whether the option was given, not its value, so --warmup 0 without --duration is
    // refused as well.
    if (given.warmup->count() != 0 && !given.durationSeconds.has_value()) {
        Complain("--warmup needs --duration: a run of --repeat calls has no time to warm up in");
        return kExitUsage;
    }
    // With --warmup 5 and --duration 60, asked is 65: no --timeout gives 10 + 65 = 75 s, while
    // --timeout 65 is refused because it would end the run just as the measuring does. Without
    // --duration asked is 0, and a given timeout, being above 0, passes.
    if (given.timeout->count() == 0) {
        // Unless told otherwise, the run's bound leaves the asked time its room.
        timeoutSeconds += asked;
    } else if (timeoutSeconds <= asked) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--timeout %g ends the run before its --warmup and --duration (%g s) are "
                      "over",
                      timeoutSeconds, asked);
        Complain(text);
        return kExitUsage;
    }
    // A bare --json leaves the path empty, so only the option's count tells it from no --json at
    // all; the empty path then becomes "-".
    command.json = given.json->count() != 0;
    if (command.json && command.jsonPath.empty()) {
        command.jsonPath = "-";
    }
    // Two documents on one stream could not be told apart by whoever reads it. The sum relies on
    // the "-" filled in just above for a bare --json.
    const int onStandardOutput = (command.json && command.jsonPath == "-" ? 1 : 0) +
                                 (command.csvPath == "-" ? 1 : 0) +
                                 (command.htmlPath == "-" ? 1 : 0);
    if (onStandardOutput > 1) {
        Complain("only one of --json, --csv and --html can go to standard output");
        return kExitUsage;
    }
    // The expressions are parsed before the run starts, so a mistyped one costs no measuring time;
    // the first bad one ends the command.
    for (const std::string& text : given.failIf) {
        Threshold threshold;
        std::string error;
        if (!ParseThreshold(text, threshold, error)) {
            Complain("--fail-if: " + error);
            return kExitUsage;
        }
        command.thresholds.push_back(threshold);
    }
    if (options.callTimeout.has_value()) {
        // The calls still open when sending stops may take as long as their own bound.
        options.grace = *options.callTimeout;
    }
    command.configPath = given.configPath;
    command.parameters.commandLine = globals.commandLine;
    // The lower bound keeps a tiny timeout from rounding to nothing: 0.0001 s is 0.1 ms, which
    // rounds to 0 and is raised to 1 ms.
    options.timeout =
        std::chrono::milliseconds(std::max(1LL, std::llround(timeoutSeconds * 1000.0)));
    // Has to come after the duration, the rate and the thresholds are filled in, since IsLoadRun
    // looks at them; asked earlier, it would take a run with only --duration for a single read.
    options.keepRecords = !IsLoadRun(command);

    PlantSettings plant = DemoPlant();
    // The demo plant stands unless --config names a file; one that cannot be read or is not valid
    // counts as a settings error, hence the usage status.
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

// Registers the options and returns the closure that runs them. Range checks sit on the options
// here and are reported by the parser; checks across options wait for Run, when all values are
// known.
CommandRun GetHierarchiesCommand(CLI::App& read) {
    const auto given = std::make_shared<GetHierarchiesOptions>();
    // A reference into the shared object, not a copy: the options below bind to its fields, and
    // Run reads the same ones.
    ReadCommand& command = given->command;
    read.add_option("--config", given->configPath, "The settings file (TOML)")->type_name("FILE");
    read.add_option("--instance", command.instance, "The proxy's instance name")
        ->type_name("NAME")
        ->capture_default_str();
    // Zero or one value lets --json stand alone or name a file. The pointer is kept because Run
    // needs the option's count.
    given->json = read.add_option("--json", command.jsonPath,
                                  "Print one JSON document instead of tables, or write it to FILE")
                      ->type_name("[FILE]")
                      ->expected(0, 1);
    CLI::Option* repeat = read.add_option("--repeat", command.options.repeat, "Calls per client")
                              ->type_name("N")
                              ->check(WholeNumberFor<std::size_t>(1))
                              ->capture_default_str();
    read.add_option("--clients", command.options.clients, "Client threads")
        ->type_name("N")
        ->check(WholeNumber(1, kMaxClients))
        ->capture_default_str();
    // The text shown as default replaces the plain number, because the bound in force depends on
    // two other options; Run adds them when this option's count is 0.
    given->timeout =
        read.add_option("--timeout", given->timeoutSeconds,
                        "Seconds to wait for the reads; then the proxy is deactivated all the same")
            ->type_name("SECONDS")
            ->check(Seconds(0, false, kMaxTimeoutSeconds))
            ->default_str("10, plus --warmup and --duration");
    read.add_option("--abort-after", command.options.abortAfter,
                    "Abort the running read after its N-th callback, from the main thread")
        ->type_name("N")
        ->check(WholeNumberFor<std::size_t>(1));
    read.add_option("--deactivate-after", command.options.deactivateAfter,
                    "Deactivate the proxy from inside the N-th callback")
        ->type_name("N")
        ->check(WholeNumberFor<std::size_t>(1));
    // A run is bounded either by time or by a number of calls, so the parser refuses the two
    // together.
    read.add_option("--duration", given->durationSeconds,
                    "Call for this many seconds (after the warm-up) instead of --repeat times")
        ->type_name("SECONDS")
        ->check(Seconds(0, false, kMaxTimeoutSeconds))
        ->excludes(repeat);
    read.add_option("--rate", given->rate,
                    "Calls per second across all clients, each from its intended start")
        ->type_name("CALLS_PER_S")
        ->check(DecimalNumber("calls per second", 0, false, kMaxRate));
    // Unlike the other times, zero is allowed here: it means no warm-up.
    given->warmup = read.add_option("--warmup", given->warmupSeconds,
                                    "Seconds of calls first that are not counted (with --duration)")
                        ->type_name("SECONDS")
                        ->check(Seconds(0, true, kMaxTimeoutSeconds));
    read.add_option("--call-timeout", given->callTimeoutSeconds,
                    "Abort a call after this many seconds without its last answer")
        ->type_name("SECONDS")
        ->check(Seconds(0, false, kMaxTimeoutSeconds));
    read.add_option("--csv", command.csvPath, "Write one row per call to FILE (-: stdout)")
        ->type_name("FILE");
    read.add_option("--html", command.htmlPath, "Write a page of the run to FILE (-: stdout)")
        ->type_name("FILE");
    read.add_flag("--quiet", command.quiet, "No progress line");
    // The vector gathers the expression of each repetition; they stay plain text until Run parses
    // them.
    read.add_option("--fail-if", given->failIf,
                    "Exit 4 when this holds of the run, as p99>5ms or errors>0.1% (repeatable)")
        ->type_name("EXPR");
    read.add_option("--compare", command.comparePath,
                    "Print the main figures beside those of this JSON report of a run before")
        ->type_name("FILE");
    // Capturing the shared pointer by value keeps the fields alive after this function returns,
    // both for the parser that fills them and for the run that reads them.
    return [given](const GlobalOptions& globals) { return Run(*given, globals); };
}

}  // namespace Host
}  // namespace Hmi
