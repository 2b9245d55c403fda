// What a load run measured: each client's figures (kept by its own thread), the per-second
// series of the run, the rows of the calls in the order of their start, and the sum of it all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "host/load/latency_histogram.h"

namespace Hmi {
namespace Host {

// The code of a call that got no last callback within its bound: the host gave up on it. No
// code of the runtime's, so it is told apart from every failure the proxy reports.
constexpr std::uint32_t kCallTimedOutCode = 0x800705B4u;
constexpr const char kCallTimedOutName[] = "HOST_CALL_TIMED_OUT";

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
    // From the intended start to the last callback, or to when the call was given up.
    std::uint64_t latencyNs = 0;
    std::uint32_t callbacks = 0;
    std::uint64_t records = 0;
    // GetHierarchies' result, else the first failing callback's code, kCallTimedOutCode when
    // timed out; 0 otherwise.
    std::uint32_t code = 0;
    // The system of the first failing callback (of the call, when timed out); none when
    // GetHierarchies itself failed.
    std::optional<std::uint32_t> failedSystem;
    CallResult result = CallResult::Completed;
};

// One second of the measured part, by the calls' intended starts.
struct SeriesPoint {
    std::uint64_t t = 0;  // whole seconds since the measured part began
    std::uint64_t calls = 0;
    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t notSent = 0;
    std::uint64_t p50Ns = 0;  // of every call of the second
    std::uint64_t p99Ns = 0;
    std::uint64_t maxNs = 0;
};

// The seconds of a run, gathered from every client. A client hands over a second once it has
// moved past it (its calls come in the order of their starts); a second is summed up, and its
// histogram dropped, once every client has moved past it, so a long run keeps only the few
// seconds still open.
class SeriesCollector {
  public:
    explicit SeriesCollector(std::size_t clients);

    struct Counts {
        std::uint64_t calls = 0;
        std::uint64_t completed = 0;
        std::uint64_t failed = 0;
        std::uint64_t timedOut = 0;
    };
    // Client `client`'s calls of second `t`; its next calls start at `next` or later.
    void Add(std::size_t client, std::uint64_t t, const Counts& counts,
             const std::vector<std::uint64_t>& latencies, std::uint64_t next);
    void Done(std::size_t client);
    void AddNotSent(std::uint64_t t, std::uint64_t count);
    // Every second from 0 to the last one with calls, those without any as zeros. Closes all.
    std::vector<SeriesPoint> Points();
    std::size_t OpenSeconds();  // how many are still held with their histogram

  private:
    struct Open {
        Counts counts;
        LatencyHistogram latency;
    };
    void CloseBefore(std::uint64_t t) HMI_REQUIRES(m_mutex);

    Mutex m_mutex;
    // Per client: no more calls before this second.
    std::vector<std::uint64_t> m_position HMI_GUARDED_BY(m_mutex);
    std::map<std::uint64_t, std::unique_ptr<Open>> m_open HMI_GUARDED_BY(m_mutex);
    std::map<std::uint64_t, SeriesPoint> m_closed HMI_GUARDED_BY(m_mutex);
};

// The rows of every client, handed on in the order of their intended start while the run goes:
// a row leaves once no client can still produce an earlier one. A client's rows come in the
// order of their starts, and before each call it says where that call starts.
class OrderedRows {
  public:
    explicit OrderedRows(std::size_t clients);

    // By client `client`'s thread: its next row starts at `startNs` or later.
    void Expect(std::size_t client, std::uint64_t startNs) noexcept;
    void Add(std::size_t client, const CallRow& row);
    void Done(std::size_t client) noexcept;

    // The rows that may leave now, in order of their start; all of them once every client is
    // done. By one thread at a time.
    std::vector<CallRow> Take();
    std::size_t Waiting();  // rows held back, for a look at the memory it takes

  private:
    struct Client {
        std::atomic<std::uint64_t> next{0};
        Mutex mutex;
        std::vector<CallRow> rows HMI_GUARDED_BY(mutex);  // added, not yet taken
    };
    std::vector<std::unique_ptr<Client>> m_clients;  // made by the constructor, never changed
    // Taken from the clients, not yet allowed to leave; the taking thread's own.
    std::vector<CallRow> m_held;
};

// The figures of one client, written by its thread only. The counters and histograms may be read
// by another thread meanwhile (for the progress line); the rest only after the client ended.
class ClientLoad {
  public:
    ClientLoad() = default;
    // Hands each second over to `series` (when given) as the client moves past it.
    ClientLoad(SeriesCollector* series, std::size_t client) : m_series(series), m_client(client) {}

    void Add(const CallRow& row);
    void CountAbort() noexcept { Bump(m_aborted); }
    void SetNotSent(std::uint64_t count) noexcept { m_notSent = count; }
    // After its last call: the last second goes to the series.
    void Finish();

    std::uint64_t Calls() const noexcept { return m_calls.load(std::memory_order_relaxed); }
    std::uint64_t Failed() const noexcept { return m_failed.load(std::memory_order_relaxed); }
    std::uint64_t TimedOut() const noexcept { return m_timedOut.load(std::memory_order_relaxed); }
    std::uint64_t Unsuccessful() const noexcept { return Failed() + TimedOut(); }
    const LatencyHistogram& Latency() const noexcept { return m_latency; }

  private:
    friend struct LoadSummary;
    static void Bump(std::atomic<std::uint64_t>& counter, std::uint64_t amount = 1) noexcept {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    void HandOverSecond(std::uint64_t next);

    SeriesCollector* m_series = nullptr;
    std::size_t m_client = 0;
    // No lock: every field below has one writer, the client's thread. Readable by any thread
    // meanwhile: the counters (relaxed atomics, raised by Bump; m_calls last, so a reader that
    // sees a call counted sees its result counted) and the histograms (atomics inside). Read
    // only after that thread has ended (LoadSummary::Merge): the plain fields and maps.
    std::atomic<std::uint64_t> m_calls{0};
    std::atomic<std::uint64_t> m_completed{0};
    std::atomic<std::uint64_t> m_failed{0};
    std::atomic<std::uint64_t> m_timedOut{0};
    std::atomic<std::uint64_t> m_aborted{0};
    std::uint64_t m_notSent = 0;
    std::uint64_t m_callbacks = 0;
    std::uint64_t m_records = 0;
    std::uint64_t m_lastSentNs = 0;
    std::uint64_t m_lastEndNs = 0;
    LatencyHistogram m_latency;    // every call
    LatencyHistogram m_succeeded;  // completed calls only
    LatencyHistogram m_firstCallback;
    std::map<std::uint32_t, std::uint64_t> m_failuresByCode;
    std::map<std::optional<std::uint32_t>, std::uint64_t> m_failuresBySystem;
    // The second being gathered, before it goes to the series.
    bool m_secondOpen = false;
    std::uint64_t m_second = 0;
    SeriesCollector::Counts m_secondCounts;
    std::vector<std::uint64_t> m_secondLatencies;
};

struct LoadSummary {
    std::uint64_t calls = 0;
    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t aborted = 0;  // timed-out calls whose abort was accepted
    std::uint64_t notSent = 0;  // due at the rate, never sent: every client was still busy
    std::uint64_t callbacks = 0;
    std::uint64_t records = 0;
    double seconds = 0;      // the measured part: its start to the end of its last call
    double sendSeconds = 0;  // its start to the last call's actual start
    std::optional<double> rateAsked;
    std::optional<double> rateHeld;  // given instead of computed (runs merged side by side)
    double measuredStartUnix = 0;    // the wall-clock time at which the measured part began
    LatencyHistogram latency;        // every call, from its intended start
    LatencyHistogram succeeded;      // completed calls only
    LatencyHistogram firstCallback;  // to the first callback
    // Failed and timed-out calls; by system, none: GetHierarchies itself failed.
    std::map<std::uint32_t, std::uint64_t> failuresByCode;
    std::map<std::optional<std::uint32_t>, std::uint64_t> failuresBySystem;
    std::vector<SeriesPoint> series;

    void Merge(const ClientLoad& client);
    // Adds a run made at the same time elsewhere: counts summed, histograms bucket by bucket,
    // the series aligned by wall-clock second (a merged second's p50 and p99 are the largest of
    // the runs', never below the true value), the measured time from the earliest start to the
    // latest end, the rates summed.
    void MergeRun(const LoadSummary& other);
    // Calls per second, over the measured part; 0 when it took no time.
    double PerSecond(std::uint64_t count) const noexcept;
    // The rate at which calls actually left: as asked when the schedule was held.
    double RateHeld() const noexcept;
    // Failed and timed-out calls, in percent of the calls; 0 without calls.
    double ErrorPercent() const noexcept;
};

}  // namespace Host
}  // namespace Hmi
