/*
 * Runs a program's benchmarks under Google Benchmark and turns their medians into a ratio table
 * and an exit code. Main takes out its own flags, adds default ones, registers the benchmarks and
 * runs them. Meanwhile the reporter copies the chosen figures into Results, from which the
 * program's ratios function then builds the table. The smoke flag must be set before registration,
 * because Add reads it, and failures gathered through Fail are printed after the table.
 */
#include "bench_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace Hmi {
namespace Bench {
namespace {

bool s_smoke = false;
// Has no lock, so calls to Fail must not overlap between threads.
std::vector<std::string> s_failures;

// The console output as usual, and the medians kept for the ratio table.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps a reference: the Results must outlive the reporter, which is why Main declares them
    // first.
    explicit CollectingReporter(Results& results) : m_results(results) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        benchmark::ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // A failed run is left out, so Find returns null for it and the table can say that it
            // was not measured.
            if (run.error_occurred) {
                continue;
            }
            // With several repetitions the library also reports aggregates, and the median is the
            // one kept. A benchmark that runs once has no aggregates, so its single run stands in.
            // One run out of five matches neither test and is skipped.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) {
                continue;
            }
            Result result;
            // The multiplier is the number of units in a second: 1e6 for microseconds gives a
            // factor of 1000, so 12.5 us is stored as 12500 ns.
            const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            result.realNs = run.GetAdjustedRealTime() * toNs;
            result.cpuNs = run.GetAdjustedCPUTime() * toNs;
            for (const auto& counter : run.counters) {
                result.counters[counter.first] = counter.second.value;
            }
            // The name as registered: without the iteration and repetition settings.
            std::string name = run.run_name.function_name;
            // Arguments and thread count stay in the key, so a lookup has to spell them out as
            // well, as in name/64/threads:4.
            if (!run.run_name.args.empty()) {
                name += "/" + run.run_name.args;
            }
            if (!run.run_name.threads.empty()) {
                name += "/" + run.run_name.threads;
            }
            m_results.Store(name, result);
        }
    }

  private:
    Results& m_results;
};

// Compares only the start, so "--benchmark_repetitions" also finds "--benchmark_repetitions=3".
// The list must not hold its closing null yet; Main adds that after the last call.
bool HasFlag(const std::vector<char*>& args, const char* prefix) {
    for (char* arg : args) {
        if (std::strncmp(arg, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Smoke() {
    return s_smoke;
}

int Cores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? static_cast<int>(cores) : 1;
}

double LoadAverage() {
    double load[1] = {0.0};
    // getloadavg returns how many samples it filled in, or -1 on failure.
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

double FreeCores() {
    // A load of 10 on 8 cores gives 0 free cores, not -2.
    return std::max(0.0, Cores() - LoadAverage());
}

namespace {

double CpuSeconds() {
    // std::clock adds up the time of all threads on POSIX systems, so four busy threads advance it
    // by about four seconds per second of wall time.
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double WallSeconds() {
    // A steady clock is not moved by changes of the system time. Its starting point is arbitrary,
    // so only differences mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ProcessCpu::ProcessCpu() : m_cpuSeconds(CpuSeconds()), m_wallSeconds(WallSeconds()) {}

// With 2 s of processor time over 1 s of wall time and 100000 calls, this sets 20 us per call and
// 2 cores busy. Zero calls or no elapsed time give 0 instead of a division by zero.
void ProcessCpu::Report(benchmark::State& state, double calls) const {
    const double cpu = CpuSeconds() - m_cpuSeconds;
    const double wall = WallSeconds() - m_wallSeconds;
    state.counters["cpu_us_per_call"] = calls > 0 ? cpu * 1e6 / calls : 0.0;
    state.counters["cores_busy"] = wall > 0 ? cpu / wall : 0.0;
}

// Divides by the real time per iteration, so the ratio assumes that one iteration is one call:
// 18.5 us of processor time in a 10000 ns iteration reads 1.85x.
std::string CpuFigure(const Result& result) {
    const double cpuUs = result.Counter("cpu_us_per_call");
    const double wallUs = result.realNs / 1000.0;
    return Fixed(cpuUs, 1) + " us CPU/call (" + Fixed(wallUs > 0 ? cpuUs / wallUs : 0.0, 2) +
           "x wall)";
}

// Only records the reason; the benchmarks go on, and Main returns 1 at the end.
void Fail(const std::string& why) {
    s_failures.push_back(why);
}

benchmark::internal::Benchmark* Add(const std::string& name,
                                    std::function<void(benchmark::State&)> body) {
    // The lambda holds its own copy of body, because the library calls it long after Add has
    // returned.
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(
        name.c_str(), [body](benchmark::State& state) { body(state); });
    if (s_smoke) {
        bench->Iterations(1)->Repetitions(1);
    }
    return bench;
}

// A missing counter reads as 0, the same as one that was measured as 0.
double Result::Counter(const std::string& name) const {
    const auto it = counters.find(name);
    return it != counters.end() ? it->second : 0.0;
}

// The pointer leads into the map, so it is valid as long as the Results are; storing other results
// does not move it.
const Result* Results::Find(const std::string& name) const {
    const auto it = m_results.find(name);
    return it != m_results.end() ? &it->second : nullptr;
}

void RatioTable::Row(const std::string& what, const std::string& figure, const std::string& goal,
                     bool met) {
    m_lines.push_back(Line{what, figure, goal, met});
}

// Goes over the lines twice, first for the widest text of each column and then to pad: beside a
// label of 9 characters, one of 4 gets 7 spaces, 2 of them the gap. Since the widths are maxima,
// the unsigned subtractions cannot wrap.
std::string RatioTable::Render() const {
    std::size_t whatWidth = 0;
    std::size_t figureWidth = 0;
    for (const Line& line : m_lines) {
        whatWidth = std::max(whatWidth, line.what.size());
        figureWidth = std::max(figureWidth, line.figure.size());
    }
    std::ostringstream out;
    out << "== " << m_title << " ==\n";
    for (const Line& line : m_lines) {
        out << "  " << line.what << std::string(whatWidth - line.what.size() + 2, ' ')
            << line.figure;
        if (!line.goal.empty()) {
            // One iteration says nothing about a goal.
            out << std::string(figureWidth - line.figure.size() + 2, ' ') << "goal " << line.goal
                << (s_smoke    ? ""
                    : line.met ? "  reached"
                               : "  MISSED");
        }
        out << '\n';
    }
    for (const std::string& note : m_notes) {
        out << "  (" << note << ")\n";
    }
    return out.str();
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // Text that does not fit the buffer is cut and still terminated.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Keeps about three digits: 1234567 is divided twice to 1.234567 and printed as "1.23 M". The
// index stops at the last unit, so larger values just grow in T. The unit brings its own leading
// space, and a caller may append to it, as in "B/s".
std::string Scaled(double value) {
    static const char* const kUnits[] = {"", " k", " M", " G", " T"};
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1000.0;
        ++unit;
    }
    return Fixed(value, value < 10 ? 2 : value < 100 ? 1 : 0) + kUnits[unit];
}

// Returns 2 for arguments nobody recognises, 1 when the ratio file cannot be written or a failure
// was recorded, and otherwise 0.
int Main(int argc, char** argv, const Program& program) {
    std::vector<char*> args;
    std::string ratiosPath;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            s_smoke = true;
        } else if (std::strncmp(argv[i], "--ratios=", 9) == 0) {
            ratiosPath = argv[i] + 9;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Medians of five runs: one slow run on a shared machine does not move a ratio.
    static char repetitions[] = "--benchmark_repetitions=5";
    // These texts are static, writable arrays because the argument list holds plain char pointers,
    // as argv does.
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    // The repetitions of a program's benchmarks in a shuffled order: the rows a ratio divides are
    // measured over the same minutes, so that a change of the machine meanwhile (a virtual
    // machine's cores moved by its host, another guest's load) moves both.
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    // Caches, the heap and the clock settle before a benchmark counts.
    static char warmUp[] = "--benchmark_min_warmup_time=0.2";
    // A flag given on the command line wins over the default, and a smoke run gets none of the
    // defaults, since they would lengthen it.
    if (!s_smoke && !HasFlag(args, "--benchmark_min_warmup_time")) {
        args.push_back(warmUp);
    }
    if (!s_smoke && !HasFlag(args, "--benchmark_repetitions")) {
        args.push_back(repetitions);
        if (!HasFlag(args, "--benchmark_report_aggregates_only") &&
            !HasFlag(args, "--benchmark_display_aggregates_only")) {
            args.push_back(aggregatesOnly);
        }
    }
    if (!s_smoke && !HasFlag(args, "--benchmark_enable_random_interleaving")) {
        args.push_back(interleaved);
    }
    // The count is taken before the closing null is added, as argc does not include it either.
    // Initialize then removes the flags it knows and lowers the count, so that what remains can be
    // reported.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    program.registerBenchmarks();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    Results results;
    CollectingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string table = program.ratios(results).Render();
    std::fputs("\n", stdout);
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
    if (!ratiosPath.empty()) {
        // Appends, so that several programs can write to the same file in turn.
        std::ofstream file(ratiosPath, std::ios::app);
        file << table << '\n';
        // A failed open leaves the stream in a failed state too, so this one test covers both
        // opening and writing.
        if (!file) {
            std::fprintf(stderr, "%s: cannot write %s\n", program.name, ratiosPath.c_str());
            return 1;
        }
    }
    for (const std::string& failure : s_failures) {
        std::fprintf(stderr, "%s: %s\n", program.name, failure.c_str());
    }
    return s_failures.empty() ? 0 : 1;
}

}  // namespace Bench
}  // namespace Hmi
