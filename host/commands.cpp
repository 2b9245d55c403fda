/*
 * Runs a read through a proxy of a loaded module against a simulated runtime, and checks a
 * settings file without running anything. A read goes through load, start, create, activate, read
 * and deactivate, then prints its outcome before the runtime stops and the module is unloaded.
 * Results go to standard output and complaints to standard error, so the output stays parseable.
 * The exit status separates failed reads from a host that could not be set up or shut down.
 */
#include "host/commands.h"

#include <cstdio>

#include "hmi/error_text.h"
#include "hmi/result_codes.h"
#include "host/hosted_proxy.h"
#include "host/module_loader.h"
#include "host/output.h"
#include "host/settings_file.h"
#include "host/simulated_runtime.h"

namespace Hmi {
namespace Host {

namespace {

// How long the end of a run may take: the deactivation, the RPC threads.
constexpr std::chrono::milliseconds kShutdownWait{10000};

void Complain(const std::string& text) {
    std::fprintf(stderr, "hmi-host: %s\n", text.c_str());
}

// Looks at the callbacks of the first call only; a load run is judged by its failure count
// instead.
bool AnyCallbackFailed(const ReadOutcome& outcome) {
    for (const CallbackRecord& callback : outcome.firstCallbacks) {
        if (HmiFailed(static_cast<unsigned int>(callback.hmiErrorCode))) {
            return true;
        }
    }
    return false;
}

}  // namespace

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
        // The inner scope destroys the proxy before the runtime stops and the module is unloaded,
        // as its code lives in that module.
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

        const ReadOutcome outcome = RunReads(proxy, command.options);
        proxy.Deactivate();
        // The result is only kept here, so what the reads delivered is still printed when the
        // deactivation does not end in time.
        const bool deactivated = proxy.WaitDeactivated(kShutdownWait);

        // One client with one repeat prints the callbacks themselves; 2 clients, or 1 client with
        // 2 repeats, print a summary.
        const bool summary = command.options.clients > 1 || command.options.repeat > 1;
        if (summary) {
            if (command.json) {
                std::printf("%s\n", SummaryJson(outcome).c_str());
            } else {
                PrintSummary(stdout, outcome);
            }
        } else if (command.json) {
            std::printf("%s\n", CallbacksJson(outcome).c_str());
        } else {
            PrintCallbackTables(stdout, outcome);
        }
        std::fflush(stdout);

        if (outcome.timedOut) {
            char seconds[32];
            // %g drops trailing zeros: a count of 1500 prints as 1.5 and 2000 as 2.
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
        const bool failed = summary ? outcome.failures != 0
                                    : HmiFailed(outcome.firstResult) || AnyCallbackFailed(outcome);
        if (failed || outcome.timedOut || outcome.unfinishedCalls != 0 || !deactivated) {
            status = kExitFailure;
        }
    }
    // Threads that do not end turn a success into kExitOther, but a kExitFailure from the reads is
    // kept.
    if (!runtime.Stop(kShutdownWait)) {
        Complain("some RPC threads did not end");
        if (status == kExitSuccess) {
            status = kExitOther;
        }
    }
    module.Unload();
    return status;
}

// An unreadable file gives kExitUsage, and the settings are printed only after the whole read
// succeeded.
int RunCheckConfig(const std::string& path) {
    PlantSettings plant;
    std::string error;
    if (!ReadSettingsFile(path, plant, error)) {
        Complain(error);
        return kExitUsage;
    }
    PrintCheckedSettings(stdout, plant);
    return kExitSuccess;
}

}  // namespace Host
}  // namespace Hmi
