#include "host/cli/read_command.h"

#include <cstdio>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "hmi/error_text.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "host/report/csv_report.h"
#include "host/report/html_report.h"
#include "host/report/output.h"
#include "host/report/progress_line.h"
#include "host/report/summary_report.h"
#include "host/run/hosted_proxy.h"
#include "host/runtime/module_loader.h"
#include "host/station/simulated_runtime.h"

namespace Hmi {
namespace Host {

namespace {

// How long the end of a run may take: the deactivation, the RPC threads.
constexpr std::chrono::milliseconds kShutdownWait{10000};

bool AnyCallbackFailed(const ReadOutcome& outcome) {
    for (const CallbackRecord& callback : outcome.firstCallbacks) {
        if (HmiFailed(static_cast<unsigned int>(callback.hmiErrorCode))) {
            return true;
        }
    }
    return false;
}

// Opening the named file for writing is what the option asks for.
bool WriteReport(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        Complain("cannot write " + path);
        return false;
    }
    return true;
}

}  // namespace

bool IsLoadRun(const ReadCommand& command) {
    const ReadOptions& options = command.options;
    return options.clients > 1 || options.repeat > 1 || options.duration.has_value() ||
           options.rate.has_value() || !command.csvPath.empty() || !command.htmlPath.empty();
}

int RunReadCommand(const PlantSettings& plant, const ReadCommand& command) {
    const std::string modulePath =
        command.modulePath.empty() ? DefaultModulePath() : command.modulePath;
    if (modulePath.empty()) {
        Complain("cannot tell where the module is; name it with --module");
        return kExitOther;
    }

    // The module stays loaded after a proxy was delivered, so it goes last.
    LoadedModule module;
    std::string error;
    if (!module.Load(modulePath, error)) {
        Complain(error);
        return kExitOther;
    }
    SimulatedRuntime runtime(plant);
    runtime.Start();

    int status = kExitSuccess;
    {
        HostedProxy proxy;
        if (HmiFailed(proxy.Create(module, runtime, command.instance, error))) {
            Complain(error);
            return kExitOther;
        }
        const unsigned int activated = proxy.Activate();
        if (HmiFailed(activated)) {
            Complain("activating the proxy failed: " + CodeText(activated));
            return kExitOther;
        }

        const bool summary = IsLoadRun(command);
        ReadOptions options = command.options;
        options.keepCallRows = !command.csvPath.empty() || !command.htmlPath.empty();
        std::optional<ProgressLine> progress;
        if (summary && !command.quiet && Platform::IsTerminal(stderr)) {
            progress.emplace(stderr);
            options.progressInterval = std::chrono::milliseconds(200);
            options.progress = [&progress](const ReadProgress& now) { progress->Show(now); };
        }
        const ReadOutcome outcome = RunReads(proxy, options);
        if (progress.has_value()) {
            progress->Clear();
        }
        proxy.Deactivate();
        const bool deactivated = proxy.WaitDeactivated(kShutdownWait);

        if (summary) {
            if (command.json) {
                std::printf("%s\n", SummaryJson(outcome).c_str());
            } else {
                PrintSummary(stdout, outcome);
            }
            const bool written =
                (command.csvPath.empty() || WriteReport(command.csvPath, CallsCsv(outcome.load))) &&
                (command.htmlPath.empty() ||
                 WriteReport(command.htmlPath,
                             HtmlReport(nlohmann::json::parse(SummaryJson(outcome)))));
            if (!written) {
                status = kExitOther;
            }
        } else if (command.json) {
            std::printf("%s\n", CallbacksJson(outcome).c_str());
        } else {
            PrintCallbackTables(stdout, outcome);
        }
        std::fflush(stdout);

        if (outcome.timedOut) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g",
                          static_cast<double>(command.options.timeout.count()) / 1000.0);
            Complain(std::string("the reads did not end within ") + seconds +
                     " s; the proxy was deactivated");
        }
        if (outcome.unfinishedCalls != 0) {
            Complain("wait timed out: " + std::to_string(outcome.unfinishedCalls) +
                     " call(s) got no last callback");
        }
        if (!deactivated) {
            Complain("wait timed out: the deactivation of the proxy did not end");
        }
        if (outcome.load.timedOut != 0) {
            Complain(std::to_string(outcome.load.timedOut) + " call(s) timed out");
        }
        const bool failed =
            (summary ? outcome.failures != 0
                     : HmiFailed(outcome.firstResult) || AnyCallbackFailed(outcome)) ||
            outcome.load.timedOut != 0;
        if (failed || outcome.timedOut || outcome.unfinishedCalls != 0 || !deactivated) {
            status = kExitFailure;
        }
    }
    if (!runtime.Stop(kShutdownWait)) {
        Complain("some RPC threads did not end");
        if (status == kExitSuccess) {
            status = kExitOther;
        }
    }
    module.Unload();
    return status;
}

}  // namespace Host
}  // namespace Hmi
