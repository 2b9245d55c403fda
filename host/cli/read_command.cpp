/*
 * Carries out a read command from opening its report files to choosing the exit status, and merges
 * the JSON reports of several runs. RunReadCommand opens the outputs, loads the module, starts the
 * simulated runtime, creates and activates a proxy, lets RunReads do the calls, deactivates, and
 * only then prints, writes and judges the outcome. The teardown runs in the reverse order: proxy,
 * runtime, module. RunMergeReports needs no module: it reads the reports back into the same
 * outcome type and prints and writes them with the same functions. The signal handlers and the run
 * share one atomic, g_interruptSignal.
 */
#include "host/cli/read_command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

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

// Looks at the callbacks kept of the first call, which is what a single read needs; a load run is
// judged by its failure counts instead.
bool AnyCallbackFailed(const ReadOutcome& outcome) {
    for (const CallbackRecord& callback : outcome.firstCallbacks) {
        if (HmiFailed(static_cast<unsigned int>(callback.hmiErrorCode))) {
            return true;
        }
    }
    return false;
}

// A report's file, opened before the run so that a path that cannot be written is told at once;
// "-" is standard output. Opening the named file for writing is what the option asks for.
class ReportFile {
  public:
    ReportFile() = default;
    // Two copies would both close the same FILE.
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Covers the early returns: a file opened before a later step failed is still closed.
    ~ReportFile() { Close(); }

    // An empty path means the report was not asked for. That is a success that leaves m_file null,
    // so the later Write and Close do nothing and the callers need no test of their own.
    bool Open(const char* option, const std::string& path, std::string& error) {
        m_path = path;
        if (path.empty()) {
            return true;
        }
        if (path == "-") {
            m_file = stdout;
            return true;
        }
        // Binary mode keeps line ends as written on each platform. An existing file is emptied
        // here already, before the run.
        m_file = std::fopen(path.c_str(), "wb");
        if (m_file == nullptr) {
            error = std::string(option) + ": cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool Wanted() const noexcept { return m_file != nullptr; }
    // True only while the file is open: once Write or Close has run, m_file is null. A caller that
    // needs the answer later has to take it beforehand.
    bool IsStandardOutput() const noexcept { return m_file == stdout; }
    std::FILE* File() const noexcept { return m_file; }
    // Writes `text` and closes; false, said, when the file could not take it.
    bool Write(const std::string& text) {
        if (m_file == nullptr) {
            return true;
        }
        // A short write still goes on to Close, which releases the file and makes the complaint,
        // so it is said once.
        const bool written = std::fwrite(text.data(), 1, text.size(), m_file) == text.size();
        return Close(!written);
    }
    bool Close(bool failed = false) {
        if (m_file == nullptr) {
            return !failed;
        }
        // Standard output is borrowed and only flushed, since the program prints to it afterwards.
        // In both branches the call stands before "|| failed", so an earlier failure cannot skip
        // it. Buffered data may reach the disk only here, which is why the result counts.
        if (m_file == stdout) {
            failed = std::fflush(stdout) != 0 || failed;
        } else {
            failed = std::fclose(m_file) != 0 || failed;
        }
        // Makes a second Close, such as the destructor's, do nothing.
        m_file = nullptr;
        if (failed) {
            Complain("cannot write " + m_path + ": " + std::strerror(errno));
        }
        return !failed;
    }

  private:
    std::string m_path;
    std::FILE* m_file = nullptr;
};

// The first SIGINT or SIGTERM of a run ends it gently; a second one ends the program at once.
// Any thread may take the signal: an atomic that needs no lock is safe in a handler.
std::atomic<int> g_interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free atomic");

// The exchange stores the signal and tells whether one came before. SIGINT first finds 0 and is
// just noted; a SIGTERM after it finds 2, so the default action is restored and the signal raised
// again, which ends the program.
extern "C" void OnInterrupt(int signal) {
    if (g_interruptSignal.exchange(signal) != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// Installs the handlers for as long as the object lives and puts back what was there before.
class InterruptHandlers {
  public:
    InterruptHandlers() {
        // Cleared before the handlers are in place; done afterwards, it could wipe out a signal
        // that had just arrived.
        g_interruptSignal = 0;
        m_int = std::signal(SIGINT, OnInterrupt);
        m_term = std::signal(SIGTERM, OnInterrupt);
    }
    ~InterruptHandlers() {
        // SIG_ERR means that installing failed and is no handler to put back, so the default takes
        // its place.
        std::signal(SIGINT, m_int == SIG_ERR ? SIG_DFL : m_int);
        std::signal(SIGTERM, m_term == SIG_ERR ? SIG_DFL : m_term);
    }
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

  private:
    void (*m_int)(int) = SIG_DFL;
    void (*m_term)(int) = SIG_DFL;
};

// An empty file reads as a success with empty text; it is left to the callers' parsing to refuse
// it.
bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return !file.bad();
}

// For systems 1 and 2 with three hierarchies between them the text after the source is "2 systems
// (1, 2), 3 hierarchies". The count covers the hierarchies in the settings, so a remote system
// with none listed there adds only its id and endpoint.
std::string PlantDescription(const PlantSettings& plant) {
    std::size_t hierarchies = 0;
    std::string ids;
    for (const SystemSettings& system : plant.systems) {
        hierarchies += system.hierarchies.size();
        ids += (ids.empty() ? "" : ", ") + std::to_string(system.id);
        if (system.remote.has_value()) {
            ids += " at " + system.remote->endpoint;
        }
    }
    return plant.source + ": " + std::to_string(plant.systems.size()) +
           (plant.systems.size() == 1 ? " system (" : " systems (") + ids + "), " +
           std::to_string(hierarchies) + (hierarchies == 1 ? " hierarchy" : " hierarchies");
}

// Adds what is known only at the run to the parameters the command brought along; the command line
// set earlier is left as it is. Times that were not asked for stay empty rather than zero.
void FillParameters(RunParameters& parameters, const PlantSettings& plant,
                    const ReadCommand& command) {
    const ReadOptions& options = command.options;
    if (!command.configPath.empty()) {
        parameters.config = command.configPath;
    }
    parameters.plant = PlantDescription(plant);
    parameters.clients = options.clients;
    parameters.rate = options.rate;
    if (options.duration.has_value()) {
        parameters.durationS = std::chrono::duration<double>(*options.duration).count();
    }
    parameters.warmupS = std::chrono::duration<double>(options.warmup).count();
    parameters.repeat = options.repeat;
    if (options.callTimeout.has_value()) {
        parameters.callTimeoutS = std::chrono::duration<double>(*options.callTimeout).count();
    }
    parameters.date = IsoDate(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    parameters.version = HMI_HOST_VERSION;
    parameters.host = Platform::HostName();
    // The standard lets this be 0 when the number cannot be told.
    parameters.cores = std::thread::hardware_concurrency();
}

}  // namespace

// Anything that needs more than one call, or an output that only the summary feeds, makes a load
// run. --json alone does not, since a single read has a JSON form of its own.
bool IsLoadRun(const ReadCommand& command) {
    const ReadOptions& options = command.options;
    return options.clients > 1 || options.repeat > 1 || options.duration.has_value() ||
           options.rate.has_value() || !command.csvPath.empty() || !command.htmlPath.empty() ||
           !command.thresholds.empty() || !command.comparePath.empty();
}

std::vector<std::string> PlantWarnings(const PlantSettings& plant, const std::string* instance) {
    std::vector<std::string> warnings;
    const std::uint32_t own = plant.runtime.ownSystem;
    // Reads go to the own system, so a plant without it can still be run but yields failures only;
    // hence a warning, not an error.
    const bool hasOwn =
        std::any_of(plant.systems.begin(), plant.systems.end(),
                    [own](const SystemSettings& system) { return system.id == own; });
    if (!hasOwn) {
        warnings.push_back("warning: the plant has no system " + std::to_string(own) +
                           ", the own system: every read of it fails with " +
                           CodeText(HMI_E_SYSTEM_NOT_AVAILABLE));
    }
    // A null instance stands for the default name, and the warning then says so.
    const std::string name = instance != nullptr ? *instance : std::string(kDefaultInstanceName);
    // A plant with no proxy settings at all gets no warning, because running on the defaults is
    // then expected. With sections a and b and the instance c, the text lists "[settings.a],
    // [settings.b]".
    if (!plant.proxies.empty() && plant.proxies.count(name) == 0) {
        std::string others;
        for (const auto& [section, settings] : plant.proxies) {
            others += (others.empty() ? "" : ", ") + ("[settings." + section + "]");
        }
        warnings.push_back("warning: the settings have " + others + " but none for the instance " +
                           name + (instance != nullptr ? "" : " (the default of --instance)") +
                           ": its proxy runs on the defaults");
    }
    return warnings;
}

int RunReadCommand(const PlantSettings& plant, const ReadCommand& command) {
    const bool summary = IsLoadRun(command);
    // Every report's file first: a path that cannot be written ends the run before it starts.
    std::string error;
    ReportFile jsonFile;
    ReportFile csvFile;
    ReportFile htmlFile;
    // A bare JSON request goes to standard output, and without one the empty path opens nothing.
    // The chain stops at the first file that fails, so error holds that one's message.
    if (!jsonFile.Open(
            "--json",
            command.json ? (command.jsonPath.empty() ? "-" : command.jsonPath) : std::string(),
            error) ||
        !csvFile.Open("--csv", command.csvPath, error) ||
        !htmlFile.Open("--html", command.htmlPath, error)) {
        Complain(error);
        return kExitUsage;
    }
    std::string before;
    if (!command.comparePath.empty()) {
        if (!ReadWholeFile(command.comparePath, before)) {
            Complain("--compare: cannot read " + command.comparePath + ": " + std::strerror(errno));
            return kExitUsage;
        }
        // A report of an earlier version will do: the figures it lacks show as "-".
        const nlohmann::json document = nlohmann::json::parse(before, nullptr, false);
        // Parsing without exceptions turns broken or empty text into a discarded value, which is
        // no object and is refused here too. So a non-empty `before` further down means a usable
        // report.
        if (!document.is_object() || !document.contains("calls") ||
            !document.contains("latencyUs")) {
            Complain("--compare: " + command.comparePath +
                     ": not the JSON report of a load run (no calls and latencyUs)");
            return kExitUsage;
        }
    }
    // Noted while the files are open; from here on it keeps the summary out of a stream that
    // carries a report.
    const bool reportOnStandardOutput =
        jsonFile.IsStandardOutput() || csvFile.IsStandardOutput() || htmlFile.IsStandardOutput();

    const std::string modulePath =
        command.modulePath.empty() ? DefaultModulePath() : command.modulePath;
    if (modulePath.empty()) {
        Complain("cannot tell where the module is; name it with --module");
        return kExitOther;
    }
    // Warnings do not end the run; its result shows what they lead to.
    for (const std::string& warning : PlantWarnings(plant, &command.instance)) {
        Complain(warning);
    }

    // The module stays loaded after a proxy was delivered, so it goes last.
    LoadedModule module;
    if (!module.Load(modulePath, error)) {
        Complain(error);
        return kExitOther;
    }
    SimulatedRuntime runtime(plant);
    runtime.Start();

    int status = kExitSuccess;
    {
        // The inner scope destroys the proxy before the runtime stops and the module is unloaded
        // below; the proxy's code lives in that module.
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

        RunParameters parameters = command.parameters;
        FillParameters(parameters, plant, command);
        ReadOptions options = command.options;
        options.system = plant.runtime.ownSystem;
        std::optional<CsvWriter> csv;
        // Rows are written while the run goes on, through the FILE that csvFile owns. The callback
        // holds csv by reference, so csv has to outlive RunReads, and csvFile has to stay open
        // until the run is over.
        if (csvFile.Wanted()) {
            csv.emplace(csvFile.File());
            options.rows = [&csv](const std::vector<CallRow>& rows) { csv->Write(rows); };
        }
        std::optional<ProgressLine> progress;
        // The progress line is drawn for a load run on a terminal only, so that a redirected
        // standard error holds nothing but complaints.
        if (summary && !command.quiet && Platform::IsTerminal(stderr)) {
            progress.emplace(stderr, Platform::TerminalColumns(stderr));
            options.progressInterval = std::chrono::milliseconds(200);
            options.progress = [&progress](const ReadProgress& now) { progress->Show(now); };
        }
        ReadOutcome outcome;
        {
            // The handlers cover the reads alone: during the shutdown and the report writing a
            // signal has its earlier effect again. The run learns of a signal by calling
            // `interrupted`.
            InterruptHandlers handlers;
            options.interrupted = [] { return g_interruptSignal.load() != 0; };
            outcome = RunReads(proxy, options);
        }
        const int interruptSignal = g_interruptSignal.load();
        // Removes the line before any complaint is printed to the same stream.
        if (progress.has_value()) {
            progress->Clear();
        }
        // Done on every way out of the reads, also after a timeout or a signal. The result of the
        // wait is kept, and told only after the reports are out.
        proxy.Deactivate();
        const bool deactivated = proxy.WaitDeactivated(kShutdownWait);

        std::vector<ThresholdVerdict> verdicts;
        // Evaluated before the summary is built, because the JSON document includes the verdicts.
        for (const Threshold& threshold : command.thresholds) {
            verdicts.push_back(Evaluate(threshold, outcome.load));
        }
        bool written = true;
        if (summary) {
            // Built even when no JSON file was asked for: the comparison and the HTML page are
            // made from it.
            const std::string json = SummaryJson(outcome, parameters, verdicts);
            if (!reportOnStandardOutput) {
                PrintSummary(stdout, outcome);
            }
            // The comparison moves to standard error when a report has taken standard output,
            // whereas the summary is left out.
            if (!before.empty()) {
                PrintComparison(reportOnStandardOutput ? stderr : stdout, before, json);
            }
            std::fflush(stdout);
            // The write stands left of "&& written" so that it happens even after another report
            // has failed; one full disk does not cost the remaining reports.
            written = jsonFile.Write(json + "\n") && written;
            if (csv.has_value()) {
                written = !csv->Failed() && written;
            }
            // The writer's own failures are passed on to Close, which then complains although
            // closing itself may succeed. Without --csv nothing is open and this is true.
            written = csvFile.Close(csv.has_value() && csv->Failed()) && written;
            // The page is drawn from the JSON document alone, as a merged one's is.
            if (htmlFile.Wanted()) {
                written = htmlFile.Write(HtmlReport(nlohmann::json::parse(json))) && written;
            }
        } else if (command.json) {
            written = jsonFile.Write(CallbacksJson(outcome) + "\n");
        } else {
            PrintCallbackTables(stdout, outcome);
        }
        std::fflush(stdout);
        // Set first, so that the tests for success in the chain below leave it standing.
        if (!written) {
            status = kExitOther;
        }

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
        const LoadSummary& load = outcome.load;
        if (load.timedOut != 0) {
            Complain(std::to_string(load.timedOut) + " call(s) timed out");
        }
        if (load.notSent != 0) {
            Complain(NotSentText(load));
        }
        // Asked for 100 calls/s, a run that held 89 falls short and one that held exactly 90 does
        // not. A run without calls is left to noCalls, which has its own message and status.
        const bool rateNotHeld = summary && load.rateAsked.has_value() && load.calls != 0 &&
                                 load.RateHeld() < kRateHeldShare * *load.rateAsked;
        if (rateNotHeld) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the run held %.1f calls/s, %.1f %% of the %g asked (less than %.0f %%)",
                          load.RateHeld(), 100.0 * load.RateHeld() / *load.rateAsked,
                          *load.rateAsked, 100.0 * kRateHeldShare);
            Complain(text);
        }
        bool breached = false;
        // Each breached threshold gets its line, not just the first.
        for (const ThresholdVerdict& verdict : verdicts) {
            if (verdict.breached) {
                breached = true;
                char value[64];
                std::snprintf(value, sizeof value, "%g", verdict.value);
                Complain("threshold breached: " + verdict.expression + " (measured " + value + ")");
            }
        }
        if (outcome.interrupted) {
            // Handlers exist for two signals, so what is not SIGTERM is SIGINT.
            Complain(std::string("interrupted by ") +
                     (interruptSignal == SIGTERM ? "SIGTERM" : "SIGINT") +
                     "; the reports hold what was measured until then");
        }
        // An interrupted run may well have no calls yet; its signal already explains that.
        const bool noCalls = summary && load.calls == 0 && !outcome.interrupted;
        if (noCalls) {
            Complain("the run measured no calls");
        }
        // With thresholds, they say how many failures a run may have.
        const bool callsFailed =
            summary ? command.thresholds.empty() && (outcome.failures != 0 || load.timedOut != 0)
                    : HmiFailed(outcome.firstResult) || AnyCallbackFailed(outcome) ||
                          load.timedOut != 0;
        // Waits that ran out fail the run even with thresholds, which excuse failed calls but not
        // a run or a proxy that did not end.
        const bool waitsFailed = outcome.timedOut || outcome.unfinishedCalls != 0 || !deactivated;
        // Sets the first status that applies. An interruption outranks even a report that could
        // not be written: SIGTERM gives 128 + 15 = 143. Further down only a success is replaced,
        // so a run that both breached a threshold and missed its rate ends with 4, not 5.
        if (outcome.interrupted) {
            status = 128 + interruptSignal;
        } else if (status == kExitSuccess && noCalls) {
            status = kExitOther;
        } else if (status == kExitSuccess && (callsFailed || waitsFailed)) {
            status = kExitFailure;
        } else if (status == kExitSuccess && breached) {
            status = kExitThreshold;
        } else if (status == kExitSuccess && rateNotHeld) {
            status = kExitRateNotHeld;
        }
    }
    // Threads left over turn only a success into a failure; a more telling status stays.
    if (!runtime.Stop(kShutdownWait)) {
        Complain("some RPC threads did not end");
        if (status == kExitSuccess) {
            status = kExitOther;
        }
    }
    module.Unload();
    return status;
}

int RunMergeReports(const std::vector<std::string>& inputs, const std::string& jsonPath,
                    const std::string& htmlPath, const std::string& commandLine) {
    std::string error;
    ReportFile jsonFile;
    ReportFile htmlFile;
    // Opened before the inputs are read, so a path that cannot be written is told first. An input
    // named as an output too would be emptied here.
    if (!jsonFile.Open("--json", jsonPath, error) || !htmlFile.Open("--html", htmlPath, error)) {
        Complain(error);
        return kExitUsage;
    }
    ReadOutcome merged;
    RunParameters parameters;
    parameters.commandLine = commandLine;
    parameters.date = IsoDate(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    parameters.version = HMI_HOST_VERSION;
    // The loop adds to both, so they have to start from zero whatever RunParameters sets by
    // default.
    parameters.clients = 0;
    parameters.repeat = 0;
    std::vector<std::string> plants;
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string text;
        ReadOutcome run;
        RunParameters asked;
        if (!ReadWholeFile(inputs[i], text)) {
            Complain(inputs[i] + ": cannot read it: " + std::strerror(errno));
            return kExitUsage;
        }
        if (!ReadSummaryJson(text, run, asked, error)) {
            Complain(inputs[i] + ": " + error);
            return kExitUsage;
        }
        // The first run is taken whole and gives the base that the others are added to; its
        // computed rate is stored in rateHeld before MergeRun sees a second run.
        if (i == 0) {
            merged = run;
            merged.load.rateHeld = run.load.RateHeld();
        } else {
            merged.load.MergeRun(run.load);
            merged.failures += run.failures;
            merged.calls += run.calls;
            merged.callbacks += run.callbacks;
        }
        // One interrupted part marks the whole.
        merged.interrupted = merged.interrupted || run.interrupted;
        parameters.sources.emplace_back(inputs[i], asked.sources.front().second);
        parameters.clients += asked.clients;
        // The runs went on side by side, so their rates add up: 100 and 150 calls/s make 250.
        // Reports without a rate add nothing, and if none has one the merged rate stays empty.
        if (asked.rate.has_value()) {
            parameters.rate = parameters.rate.value_or(0.0) + *asked.rate;
        }
        // Times overlap instead of adding up, so the longest counts: 60 s and 50 s make 60 s. The
        // warm-up is treated alike.
        if (asked.durationS.has_value()) {
            parameters.durationS = std::max(parameters.durationS.value_or(0.0), *asked.durationS);
        }
        parameters.warmupS = std::max(parameters.warmupS, asked.warmupS);
        parameters.repeat += asked.repeat;
        parameters.callTimeoutS = asked.callTimeoutS;
        parameters.cores += asked.cores;
        // Keeps the order of first appearance and names a plant once, however many reports share
        // it; the hosts go the same way.
        if (std::find(plants.begin(), plants.end(), asked.plant) == plants.end()) {
            plants.push_back(asked.plant);
        }
        if (std::find(hosts.begin(), hosts.end(), asked.host) == hosts.end()) {
            hosts.push_back(asked.host);
        }
    }
    for (const std::string& plant : plants) {
        // Joined with semicolons, since a plant's description has commas in it.
        parameters.plant += (parameters.plant.empty() ? "" : "; ") + plant;
    }
    for (const std::string& host : hosts) {
        parameters.host += (parameters.host.empty() ? "" : ", ") + host;
    }
    // A report on standard output has the stream to itself, so the summary is dropped.
    if (!jsonFile.IsStandardOutput() && !htmlFile.IsStandardOutput()) {
        std::printf("%zu reports merged\n", inputs.size());
        PrintSummary(stdout, merged);
        std::fflush(stdout);
    }
    const std::string json = SummaryJson(merged, parameters);
    // An output not asked for counts as written. The page follows only after the JSON succeeded,
    // and it is drawn from the same document.
    const bool written =
        jsonFile.Write(json + "\n") &&
        (!htmlFile.Wanted() || htmlFile.Write(HtmlReport(nlohmann::json::parse(json))));
    return written ? kExitSuccess : kExitOther;
}

}  // namespace Host
}  // namespace Hmi
