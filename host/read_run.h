// A run of hierarchy reads against one activated proxy: client threads that each call
// GetHierarchies a number of times and wait for every call's last answer, with the optional
// abort and deactivation of a client that stops in reaction to an answer, and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "host/hosted_proxy.h"
#include "host/reply_collector.h"

namespace Hmi {
namespace Host {

struct ReadOptions {
    std::size_t clients = 1;
    std::size_t repeat = 1;  // calls per client
    std::chrono::milliseconds timeout{10000};
    // Abort the running read after its N-th callback, from the calling (main) thread; 0: never.
    // Only with a single client, whose read is then the only one registered.
    std::size_t abortAfter = 0;
    // Deactivate the proxy from inside the N-th callback of the run, on the thread that delivers
    // it; 0: never.
    std::size_t deactivateAfter = 0;
    bool keepRecords = true;
};

struct ReadOutcome {
    unsigned int firstResult = 0;                // GetHierarchies of the first call
    std::vector<CallbackRecord> firstCallbacks;  // callbacks of the first call, in order
    std::size_t calls = 0;
    std::size_t callbacks = 0;
    std::size_t failures = 0;         // failed calls plus failed callbacks
    std::size_t unfinishedCalls = 0;  // calls whose last answer never came
    double seconds = 0;
    bool timedOut = false;  // the time limit ran out and the proxy was deactivated
    std::vector<unsigned int> abortResults;
    std::optional<unsigned int> deactivateResult;  // of the deactivation inside a callback
};

// Runs the reads. When the time limit runs out the proxy is deactivated all the same, and the
// callbacks that deactivation delivers are still counted. Leaves the proxy as it found it
// otherwise (activated unless deactivated by the options or the time limit).
ReadOutcome RunReads(HostedProxy& proxy, const ReadOptions& options);

}  // namespace Host
}  // namespace Hmi
