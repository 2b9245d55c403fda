// What every benchmark program shares: its main, which registers the program's benchmarks, runs
// them and then prints the program's ratios; the registration helper that honours --smoke; and
// the medians the ratios are computed from.
//
// Flags of our own (the rest go to Google Benchmark):
//   --smoke        every benchmark runs once, with one iteration (CI: they must not rot)
//   --ratios=PATH  also appends the ratio table to PATH
// Without --benchmark_repetitions, each benchmark runs five times and its median counts; unless
// told otherwise, the repetitions of all of a program's benchmarks run in a shuffled order.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Hmi {
namespace Bench {

// True under --smoke: benchmarks that size their own work keep it tiny.
bool Smoke();

// The machine's cores (1 when it does not tell): thread counts beyond it are not run.
int Cores();

// The machine's load average over the last minute (0 when it does not tell), and the cores it
// leaves free: what a row that needs many cores of its own can count on.
double LoadAverage();
double FreeCores();

// The processor time of the whole process (every thread: the clients', the RPC threads', spinning
// included) over a benchmark's loop. Started right before the loop; Report, right after it, sets
// the counters "cpu_us_per_call" and "cores_busy" for `calls` calls.
class ProcessCpu {
  public:
    ProcessCpu();
    void Report(benchmark::State& state, double calls) const;

  private:
    double m_cpuSeconds;
    double m_wallSeconds;
};
// Makes the program exit with a failure after its table, with `why` on standard error: for the
// figures that are exact (counts), which CI checks on every run.
void Fail(const std::string& why);

// Registers a benchmark; under --smoke it runs one iteration, once.
benchmark::internal::Benchmark* Add(const std::string& name,
                                    std::function<void(benchmark::State&)> body);

// The median of one benchmark's repetitions.
struct Result {
    double realNs = 0;  // real time per iteration
    double cpuNs = 0;
    std::map<std::string, double> counters;  // items_per_second, bytes_per_second and our own

    double Counter(const std::string& name) const;
};

// "12.3 us CPU/call (1.85x wall)" for a row of a one-client result that has ProcessCpu's
// counters.
std::string CpuFigure(const Result& result);

class Results {
  public:
    void Store(const std::string& name, const Result& result) { m_results[name] = result; }
    // Null when the benchmark did not run (filtered out, skipped or failed).
    const Result* Find(const std::string& name) const;
    const std::map<std::string, Result>& All() const noexcept { return m_results; }

  private:
    std::map<std::string, Result> m_results;
};

// The ratio table that a program prints after its benchmarks.
class RatioTable {
  public:
    explicit RatioTable(std::string title) : m_title(std::move(title)) {}
    // One row: what is compared, the figure, and the goal with whether it is met.
    void Row(const std::string& what, const std::string& figure, const std::string& goal = "",
             bool met = true);
    void Note(const std::string& text) { m_notes.push_back(text); }
    std::string Render() const;

  private:
    struct Line {
        std::string what;
        std::string figure;
        std::string goal;
        bool met;
    };
    std::string m_title;
    std::vector<Line> m_lines;
    std::vector<std::string> m_notes;
};

// Number formatting for the tables.
std::string Fixed(double value, int decimals);
std::string Scaled(double value);  // 1.23 k, 4.56 M, 7.89 G

struct Program {
    const char* name;
    void (*registerBenchmarks)();
    // Builds the table from the medians; rows whose inputs are missing say so.
    RatioTable (*ratios)(const Results& results);
};

int Main(int argc, char** argv, const Program& program);

}  // namespace Bench
}  // namespace Hmi
