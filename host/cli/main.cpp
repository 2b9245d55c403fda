// hmi-host: a runtime simulator that loads the module through its two exports and runs
// hierarchy reads on a simulated plant.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "hmi/trace_control.h"
#include "host/cli/commands.h"
#include "host/cli/number_options.h"
#include "host/settings/settings.h"
#include "host/settings/settings_file.h"

namespace {

using namespace Hmi::Host;

// About eleven and a half days.
constexpr double kMaxTimeoutSeconds = 1.0e6;
// Every client is a thread of its own: beyond this a run would only fail to start its threads.
constexpr std::uint64_t kMaxClients = 1024;
constexpr double kMaxRate = 1.0e9;

std::optional<std::chrono::nanoseconds> Nanoseconds(std::optional<double> seconds) {
    if (!seconds.has_value()) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(std::llround(*seconds * 1e9));
}

// An argument as a shell would need it written again.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        "0123456789-_./=:,+%@") == std::string::npos) {
        return argument;
    }
    std::string quoted = "'";
    for (const char c : argument) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

int Usage(const std::string& text) {
    std::fprintf(stderr, "hmi-host: %s\n", text.c_str());
    return kExitUsage;
}

int Main(int argc, char** argv) {
    CLI::App app{"Runs the hierarchy service proxy module on a simulated runtime and plant."};
    app.name("hmi-host");
    app.require_subcommand(1);
    // Global options may stand before or after the command.
    app.fallthrough();
    // The same command line on every system: options start with "-", and a path that starts
    // with "/" is a path, on Windows too. Set before the commands, which inherit it.
    app.allow_windows_style_options(false);

    std::string modulePath;
    std::string traceSpec;
    std::string traceFile;
    app.add_option("--module", modulePath, "The module to load (default: the one beside hmi-host)");
    app.add_option("--trace", traceSpec,
                   "Trace levels and flags, as in HMI_TRACE (MODULE=LEVEL[+FLAG...],...)");
    app.add_option("--trace-file", traceFile, "Write traces to this file instead of stderr");

    CLI::App* demo = app.add_subcommand(
        "demo", "Read the hierarchies of the built-in demo plant and print them");
    bool demoJson = false;
    bool demoRemote = false;
    demo->add_flag("--json", demoJson, "Print one JSON document instead of tables");
    demo->add_flag("--remote", demoRemote,
                   "Serve the demo plant from a child process on a free port and read through it");

    CLI::App* read = app.add_subcommand(
        "get-hierarchies", "Read the hierarchies of a configured plant (default: the demo plant)");
    std::string configPath;
    ReadCommand command;
    double timeoutSeconds = 10.0;
    read->add_option("--config", configPath, "The settings file (TOML)");
    read->add_option("--instance", command.instance, "The proxy's instance name")
        ->capture_default_str();
    read->add_option("--json", command.jsonPath,
                     "Print one JSON document instead of tables, or write it to FILE")
        ->expected(0, 1)
        ->default_str("-");
    CLI::Option* repeat = read->add_option("--repeat", command.options.repeat, "Calls per client")
                              ->check(WholeNumberFor<std::size_t>(1))
                              ->capture_default_str();
    read->add_option("--clients", command.options.clients, "Client threads")
        ->check(WholeNumber(1, kMaxClients))
        ->capture_default_str();
    read->add_option("--timeout", timeoutSeconds,
                     "Seconds to wait for the reads; then the proxy is deactivated all the same "
                     "(default: 10, plus --warmup and --duration)")
        ->check(Seconds(0, false, kMaxTimeoutSeconds));
    read->add_option("--abort-after", command.options.abortAfter,
                     "Abort the running read after its N-th callback, from the main thread")
        ->check(WholeNumberFor<std::size_t>(1));
    read->add_option("--deactivate-after", command.options.deactivateAfter,
                     "Deactivate the proxy from inside the N-th callback")
        ->check(WholeNumberFor<std::size_t>(1));
    std::optional<double> durationSeconds;
    std::optional<double> rate;
    double warmupSeconds = 0;
    std::optional<double> callTimeoutSeconds;
    read->add_option("--duration", durationSeconds,
                     "Call for this many seconds (after the warm-up) instead of --repeat times")
        ->check(Seconds(0, false, kMaxTimeoutSeconds))
        ->excludes(repeat);
    read->add_option("--rate", rate,
                     "Calls per second across all clients, each from its intended start")
        ->check(DecimalNumber("calls per second", 0, false, kMaxRate));
    read->add_option("--warmup", warmupSeconds, "Seconds of calls first that are not counted")
        ->check(Seconds(0, true, kMaxTimeoutSeconds));
    read->add_option("--call-timeout", callTimeoutSeconds,
                     "Abort a call after this many seconds without its last answer")
        ->check(Seconds(0, false, kMaxTimeoutSeconds));
    read->add_option("--csv", command.csvPath, "Write one row per call to this file (-: stdout)");
    read->add_option("--html", command.htmlPath, "Write a page of the run to this file (-: stdout)");
    read->add_flag("--quiet", command.quiet, "No progress line");
    std::vector<std::string> failIf;
    read->add_option("--fail-if", failIf,
                     "Exit 4 when this holds of the run, as p99>5ms or errors>0.1% (repeatable)");
    read->add_option("--compare", command.comparePath,
                     "Print the main figures beside those of this JSON report of a run before");

    CLI::App* serve = app.add_subcommand(
        "serve", "Serve the hierarchy services of a plant over gRPC until SIGINT or SIGTERM");
    std::string serveConfig;
    ServeSettings serveSettings;
    bool serveJson = false;
    bool serveQuiet = false;
    serve->add_option("--config", serveConfig,
                      "The settings file (TOML) of the plant (default: the demo plant)");
    serve
        ->add_option("--listen", serveSettings.listen,
                     "HOST:PORT to listen on; port 0 picks a free one, printed first")
        ->capture_default_str();
    serve->add_flag("--json", serveJson, "Print the bound address as a JSON line");
    serve->add_flag("--quiet", serveQuiet, "No line per connection on standard error");
    serve->add_option("--tls-cert", serveSettings.tlsCert, "The server's certificate (PEM)");
    serve->add_option("--tls-key", serveSettings.tlsKey, "The server's private key (PEM)");
    serve->add_option("--tls-client-ca", serveSettings.tlsClientCa,
                      "Require client certificates signed by this CA (PEM)");
    serve
        ->add_option("--max-message-bytes", serveSettings.maxMessageBytes,
                     "The largest message read or written")
        ->check(CLI::Range(1024u, 0x7FFFFFFFu))
        ->capture_default_str();

    CLI::App* check =
        app.add_subcommand("check-config", "Validate a settings file and show its settings");
    std::string checkPath;
    check->add_option("FILE", checkPath, "The settings file (TOML)")->required();

    CLI::App* merge = app.add_subcommand(
        "merge-reports", "Merge the JSON reports of runs made at the same time into one");
    std::vector<std::string> mergeInputs;
    std::string mergeJson;
    std::string mergeHtml;
    merge->add_option("REPORTS", mergeInputs, "The JSON reports of get-hierarchies --json FILE")
        ->required();
    merge->add_option("--json", mergeJson, "Write the merged JSON report to this file (-: stdout)");
    merge->add_option("--html", mergeHtml, "Write the merged page to this file (-: stdout)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        const int code = app.exit(failure);
        return code == 0 ? kExitSuccess : kExitUsage;
    }

    if (!traceFile.empty() && !Tracing::SetTraceFile(traceFile)) {
        return Usage("--trace-file: cannot open " + traceFile);
    }
    if (!traceSpec.empty()) {
        std::string error;
        if (!Tracing::ApplyTraceSpec(traceSpec, &error)) {
            return Usage("--trace: " + error);
        }
    }
    command.modulePath = modulePath;

    if (serve->parsed()) {
        serveSettings.logConnections = !serveQuiet;
        return RunServe(serveConfig, serveSettings, serveJson);
    }
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        commandLine += (i == 0 ? "hmi-host" : " " + Quoted(argv[i]));
    }
    if (check->parsed()) {
        return RunCheckConfig(checkPath);
    }
    if (merge->parsed()) {
        if (mergeJson == "-" && mergeHtml == "-") {
            return Usage("--json and --html cannot both go to standard output");
        }
        return RunMergeReports(mergeInputs, mergeJson, mergeHtml, commandLine);
    }
    if (demo->parsed()) {
        command.json = demoJson;
        if (demoRemote) {
            return RunRemoteDemo(command);
        }
        return RunReadCommand(DemoPlant(), command);
    }

    if (command.options.abortAfter != 0 && command.options.clients > 1) {
        return Usage("--abort-after needs a single client: it aborts the one running read");
    }
    ReadOptions& options = command.options;
    options.duration = Nanoseconds(durationSeconds);
    options.rate = rate;
    options.warmup = Nanoseconds(warmupSeconds).value_or(std::chrono::nanoseconds(0));
    options.callTimeout = Nanoseconds(callTimeoutSeconds);
    if (read->count("--warmup") != 0 && !durationSeconds.has_value()) {
        return Usage("--warmup needs --duration: a run of --repeat calls has no time to warm up in");
    }
    if (read->count("--timeout") == 0) {
        // Unless told otherwise, the run's bound leaves the asked time its room.
        timeoutSeconds += warmupSeconds + durationSeconds.value_or(0.0);
    } else if (timeoutSeconds <= warmupSeconds + durationSeconds.value_or(0.0)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--timeout %g ends the run before its --warmup and --duration (%g s) are "
                      "over",
                      timeoutSeconds, warmupSeconds + durationSeconds.value_or(0.0));
        return Usage(text);
    }
    command.json = read->count("--json") != 0;
    if (command.json && command.jsonPath.empty()) {
        command.jsonPath = "-";
    }
    const int onStandardOutput = (command.json && command.jsonPath == "-" ? 1 : 0) +
                                 (command.csvPath == "-" ? 1 : 0) +
                                 (command.htmlPath == "-" ? 1 : 0);
    if (onStandardOutput > 1) {
        return Usage("only one of --json, --csv and --html can go to standard output");
    }
    for (const std::string& text : failIf) {
        Threshold threshold;
        std::string error;
        if (!ParseThreshold(text, threshold, error)) {
            return Usage("--fail-if: " + error);
        }
        command.thresholds.push_back(threshold);
    }
    if (callTimeoutSeconds.has_value()) {
        // The calls still open when sending stops may take as long as their own bound.
        options.grace = *Nanoseconds(callTimeoutSeconds);
    }
    command.configPath = configPath;
    command.parameters.commandLine = commandLine;
    options.timeout =
        std::chrono::milliseconds(std::max(1LL, std::llround(timeoutSeconds * 1000.0)));
    options.keepRecords = !IsLoadRun(command);

    PlantSettings plant = DemoPlant();
    if (!configPath.empty()) {
        std::string error;
        if (!ReadSettingsFile(configPath, plant, error)) {
            return Usage(error);
        }
    }
    return RunReadCommand(plant, command);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "hmi-host: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "hmi-host: unexpected failure\n");
    }
    return kExitOther;
}
