// What a load run measured: one record per call, each client's figures (kept by its own thread)
// and their sum over all clients.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host/load/latency_histogram.h"

namespace Hmi {
namespace Host {

// Every measured call ends in exactly one of these.
enum class CallResult : std::uint8_t {
    Completed,  // its last answer came and nothing failed
    Failed,     // GetHierarchies or one of its callbacks reported a failure
    TimedOut,   // no last answer within the call's bound (or the run's): aborted
};

const char* CallResultName(CallResult result) noexcept;

struct CallRow {
    std::uint32_t client = 0;
    // After the measured part began: the intended start, the actual one, the end of the call.
    std::uint64_t startNs = 0;
    std::uint64_t sentNs = 0;
    std::uint64_t endNs = 0;
    std::optional<std::uint64_t> firstCallbackNs;  // from the intended start
    std::optional<std::uint64_t> latencyNs;        // to the last callback; none when timed out
    std::uint32_t callbacks = 0;
    std::uint64_t records = 0;
    // The failure: GetHierarchies' result, else the first failing callback's code; 0 otherwise.
    std::uint32_t code = 0;
    // The system of the first failing callback; none when GetHierarchies itself failed.
    std::optional<std::uint32_t> failedSystem;
    CallResult result = CallResult::Completed;
};

// The figures of one client, written by its thread only. The counters and histograms may be read
// by another thread meanwhile (for the progress line); the rest only after the client ended.
class ClientLoad {
  public:
    explicit ClientLoad(bool keepRows) : m_keepRows(keepRows) {}

    void Add(const CallRow& row);
    void CountAbort() noexcept { Bump(m_aborted); }

    std::uint64_t Calls() const noexcept { return m_calls.load(std::memory_order_relaxed); }
    std::uint64_t Unsuccessful() const noexcept {
        return m_failed.load(std::memory_order_relaxed) +
               m_timedOut.load(std::memory_order_relaxed);
    }
    const LatencyHistogram& Latency() const noexcept { return m_latency; }

  private:
    friend struct LoadSummary;
    static void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t amount = 1) noexcept {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }

    const bool m_keepRows;
    // No lock: every field below has one writer, the client's thread. Readable by any thread
    // meanwhile: the counters (relaxed atomics, raised by Bump; m_calls last, so a reader that
    // sees a call counted sees its result counted) and the two histograms (atomics inside). Read
    // only after that thread has ended (LoadSummary::Merge): the plain fields, maps and rows.
    std::atomic<std::uint64_t> m_calls{0};
    std::atomic<std::uint64_t> m_completed{0};
    std::atomic<std::uint64_t> m_failed{0};
    std::atomic<std::uint64_t> m_timedOut{0};
    std::atomic<std::uint64_t> m_aborted{0};
    std::uint64_t m_callbacks = 0;
    std::uint64_t m_records = 0;
    std::uint64_t m_lastSentNs = 0;
    std::uint64_t m_lastEndNs = 0;
    LatencyHistogram m_latency;
    LatencyHistogram m_firstCallback;
    std::map<std::uint32_t, std::uint64_t> m_failuresByCode;
    std::map<std::optional<std::uint32_t>, std::uint64_t> m_failuresBySystem;
    std::vector<CallRow> m_rows;
};

struct LoadSummary {
    std::uint64_t calls = 0;
    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t aborted = 0;  // timed-out calls whose abort was accepted
    std::uint64_t callbacks = 0;
    std::uint64_t records = 0;
    double seconds = 0;      // the measured part: its start to the end of its last call
    double sendSeconds = 0;  // its start to the last call's actual start
    std::optional<double> rateAsked;
    LatencyHistogram latency;        // to the last callback, from the intended start
    LatencyHistogram firstCallback;  // to the first callback
    std::map<std::uint32_t, std::uint64_t> failuresByCode;
    std::map<std::optional<std::uint32_t>, std::uint64_t> failuresBySystem;  // none: no callback
    std::vector<CallRow> rows;  // by intended start; only when kept

    void Merge(const ClientLoad& client);
    // Calls per second, over the measured part; 0 when it took no time.
    double PerSecond(std::uint64_t count) const noexcept;
    // The rate at which calls actually left: as asked when the schedule was held.
    double RateHeld() const noexcept;
};

}  // namespace Host
}  // namespace Hmi
