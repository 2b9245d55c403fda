// A run of hierarchy reads against one activated proxy: client threads that each call
// GetHierarchies a number of times and wait for every call's last answer, with the optional
// abort and deactivation of a client that stops in reaction to an answer, and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/load/load_shape.h"
#include "host/load/load_stats.h"
#include "host/run/hosted_proxy.h"
#include "host/run/reply_collector.h"

namespace Hmi {
namespace Host {

// How a run stands, for a progress line.
struct ReadProgress {
    double seconds = 0;  // since the measured part began (negative during the warm-up)
    std::optional<double> totalSeconds;  // the measured part's length, when it has one
    std::uint64_t calls = 0;
    std::uint64_t failed = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t p99Ns = 0;  // of every call so far
};

struct ReadOptions {
    std::size_t clients = 1;
    std::size_t repeat = 1;  // calls per client, unless `duration` is set
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<double> rate;  // calls per second across all clients
    std::chrono::nanoseconds warmup{0};
    std::optional<std::chrono::nanoseconds> callTimeout;
    std::chrono::milliseconds timeout{10000};  // the whole run
    // Abort the running read after its N-th callback, from the calling (main) thread; 0: never.
    // Only with a single client, whose read is then the only one registered.
    std::size_t abortAfter = 0;
    // Deactivate the proxy from inside the N-th callback of the run, on the thread that delivers
    // it; 0: never.
    std::size_t deactivateAfter = 0;
    bool keepRecords = true;
    // How long the calls still open when sending stops (at the end of `duration`, or when
    // interrupted) may take before they are given up as timed out.
    std::chrono::nanoseconds grace{std::chrono::seconds(2)};
    // Polled while the run goes; once true, no call is sent any more, the open ones get the
    // grace and the run ends with what it measured.
    std::function<bool()> interrupted;
    // The measured calls' rows, in the order of their intended start, handed on while the run
    // goes, on the thread that runs the reads.
    std::function<void(const std::vector<CallRow>&)> rows;
    // The system the calls go to, which a timed-out call is counted against.
    std::uint32_t system = 1;
    // Called on the thread that runs the reads, every `progressInterval`, while they run.
    std::chrono::milliseconds progressInterval{0};
    std::function<void(const ReadProgress&)> progress;

    LoadShape Shape() const;
};

struct ReadOutcome {
    unsigned int firstResult = 0;                // GetHierarchies of the first call
    std::vector<CallbackRecord> firstCallbacks;  // callbacks of the first call, in order
    // Of the measured calls (the warm-up's are left out).
    std::size_t calls = 0;
    std::size_t callbacks = 0;
    std::size_t failures = 0;         // failed calls plus failed callbacks
    std::size_t unfinishedCalls = 0;  // calls whose last answer never came and were not aborted
    LoadSummary load;
    double seconds = 0;
    bool timedOut = false;  // the time limit ran out and the proxy was deactivated
    bool interrupted = false;
    std::vector<unsigned int> abortResults;
    std::optional<unsigned int> deactivateResult;  // of the deactivation inside a callback
};

// Runs the reads. When the time limit runs out the proxy is deactivated all the same, and the
// callbacks that deactivation delivers are still counted. Leaves the proxy as it found it
// otherwise (activated unless deactivated by the options or the time limit).
ReadOutcome RunReads(HostedProxy& proxy, const ReadOptions& options);

}  // namespace Host
}  // namespace Hmi
