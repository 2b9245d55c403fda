#include "host/run/read_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>
#include <utility>

#include "hmi/annotated_mutex.h"
#include "hmi/result_codes.h"
#include "host/runtime/rpc_layer.h"

namespace Hmi {
namespace Host {

namespace {

using Clock = std::chrono::steady_clock;

// After the time limit the proxy is deactivated, which ends every call; this is how long the
// clients still wait for those last callbacks.
constexpr std::chrono::milliseconds kFinalGrace{10000};
// How often a client waiting for a call's start looks whether the run is stopping.
constexpr std::chrono::milliseconds kStopCheck{20};

struct RunState {
    HostedProxy* proxy = nullptr;
    ReadOptions options;
    LoadShape shape;
    Clock::time_point start;
    Clock::time_point deadline;

    Mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopping{false};  // set once, by the main thread
    // RunReads has returned: late callbacks change nothing.
    bool over HMI_GUARDED_BY(mutex) = false;
    std::size_t clientsRunning HMI_GUARDED_BY(mutex) = 0;
    bool abortRequested HMI_GUARDED_BY(mutex) = false;  // by a callback, for the main thread
    std::size_t abortsDone HMI_GUARDED_BY(mutex) = 0;   // by the main thread, for that callback
    std::atomic<std::size_t> runCallbacks{0};
    // One per client, made before the clients start; each written by its client's thread only.
    std::vector<std::unique_ptr<ClientLoad>> loads;

    ReadOutcome outcome HMI_GUARDED_BY(mutex);
};

std::uint64_t NanosecondsBetween(Clock::time_point from, Clock::time_point to) {
    return to > from ? static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count())
                     : 0;
}

void OnCallback(const std::shared_ptr<RunState>& state, const CallbackRecord& callback,
                std::size_t index) {
    const ReadOptions& options = state->options;
    if (options.abortAfter != 0 && index == options.abortAfter && callback.moreFollows != 0) {
        // Aborting from inside the callback would spin on the request's own lock: the main
        // thread does it while this callback waits.
        UniqueLock lock(state->mutex);
        if (!state->stopping && !state->over) {
            state->abortRequested = true;
            const std::size_t done = state->abortsDone;
            state->changed.notify_all();
            while (!state->stopping && state->abortsDone <= done) {
                lock.Wait(state->changed);
            }
        }
    }
    const std::size_t count = state->runCallbacks.fetch_add(1) + 1;
    if (options.deactivateAfter != 0 && count == options.deactivateAfter) {
        {
            LockGuard lock(state->mutex);
            if (state->over) {
                return;
            }
        }
        // As a client that stops in reaction to an answer: on this RPC thread.
        const unsigned int result = state->proxy->Deactivate();
        LockGuard lock(state->mutex);
        state->outcome.deactivateResult = result;
    }
}

// False when the run is stopping first.
bool SleepUntil(const RunState& state, Clock::time_point until) {
    for (;;) {
        if (state.stopping.load()) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_until(std::min(until, now + kStopCheck));
    }
}

// What one finished (or given up) call adds to the figures.
CallRow MakeRow(std::size_t client, Clock::time_point measuredStart, Clock::time_point intended,
                Clock::time_point sent, Clock::time_point ended, unsigned int result,
                const ReplyProgress& got) {
    CallRow row;
    row.client = static_cast<std::uint32_t>(client);
    row.startNs = NanosecondsBetween(measuredStart, intended);
    row.sentNs = NanosecondsBetween(measuredStart, sent);
    row.callbacks = static_cast<std::uint32_t>(got.callbacks);
    row.records = got.records;
    if (got.callbacks != 0) {
        row.firstCallbackNs = NanosecondsBetween(intended, got.firstCallback);
    }
    if (HmiFailed(result)) {
        // Refused at once: the call ended when GetHierarchies returned.
        row.result = CallResult::Failed;
        row.code = result;
        row.latencyNs = NanosecondsBetween(intended, ended);
        row.endNs = NanosecondsBetween(measuredStart, ended);
        return row;
    }
    if (!got.finished) {
        row.result = CallResult::TimedOut;
        row.endNs = NanosecondsBetween(measuredStart, ended);
        return row;
    }
    row.latencyNs = NanosecondsBetween(intended, got.finalCallback);
    row.endNs = NanosecondsBetween(measuredStart, got.finalCallback);
    if (got.failedCallbacks != 0) {
        row.result = CallResult::Failed;
        row.code = static_cast<std::uint32_t>(got.firstFailure);
        row.failedSystem = got.firstFailureSystem;
    }
    return row;
}

void RunClient(const std::shared_ptr<RunState>& state, std::size_t client) {
    ClientLoad& load = *state->loads[client];
    CallSchedule schedule(state->shape, client, state->start);
    const Clock::time_point measuredStart = schedule.MeasuredStart();
    const std::optional<std::chrono::nanoseconds>& callTimeout = state->options.callTimeout;
    // Summed here and handed over once, so the calls share no lock.
    std::size_t calls = 0;
    std::size_t callbacks = 0;
    std::size_t failures = 0;
    std::size_t unfinished = 0;
    bool first = client == 0;
    for (;;) {
        Clock::time_point intended;
        bool measured = false;
        if (state->stopping.load() || !schedule.Next(Clock::now(), intended, measured) ||
            !SleepUntil(*state, intended)) {
            break;
        }
        const auto collector = Ref<ReplyCollector>::adopt(new ReplyCollector(
            state->options.keepRecords, [state](const CallbackRecord& callback, std::size_t index) {
                OnCallback(state, callback, index);
            }));
        RpcLayer::ForgetLastCall();
        const Clock::time_point sent = Clock::now();
        const unsigned int result = state->proxy->GetHierarchies(collector.get());
        const std::uint32_t contextId = RpcLayer::LastCallContextId();
        bool finished = true;
        bool abandoned = false;  // given up after its own bound
        if (HmiSucceeded(result)) {
            Clock::time_point limit = state->deadline + kFinalGrace;
            if (callTimeout.has_value() && sent + *callTimeout < limit) {
                limit = sent + *callTimeout;
                abandoned = true;
            }
            finished = collector->WaitFinal(limit);
            abandoned = abandoned && !finished;
            if (abandoned && HmiSucceeded(state->proxy->AbortRead(contextId)) && measured) {
                load.CountAbort();
            }
        }
        const Clock::time_point ended = Clock::now();
        // One look at the call: what arrives after a timeout changes nothing.
        const ReplyProgress got = collector->Progress();
        if (!measured) {
            continue;
        }
        ++calls;
        callbacks += got.callbacks;
        failures += (HmiFailed(result) ? 1 : 0) + got.failedCallbacks;
        unfinished += !finished && !abandoned ? 1 : 0;
        if (first) {
            first = false;
            LockGuard lock(state->mutex);
            state->outcome.firstResult = result;
            state->outcome.firstCallbacks = collector->Callbacks();
        }
        load.Add(MakeRow(client, measuredStart, intended, sent, ended, result, got));
    }
    LockGuard lock(state->mutex);
    ReadOutcome& outcome = state->outcome;
    outcome.calls += calls;
    outcome.callbacks += callbacks;
    outcome.failures += failures;
    outcome.unfinishedCalls += unfinished;
    --state->clientsRunning;
    state->changed.notify_all();
}

ReadProgress TakeProgress(const RunState& state) {
    ReadProgress progress;
    LatencyHistogram latency;
    for (const auto& load : state.loads) {
        progress.calls += load->Calls();
        progress.unsuccessful += load->Unsuccessful();
        latency.Merge(load->Latency());
    }
    progress.p99Ns = latency.Percentile(99.0);
    progress.seconds =
        std::chrono::duration<double>(Clock::now() - (state.start + state.shape.warmup)).count();
    return progress;
}

}  // namespace

LoadShape ReadOptions::Shape() const {
    LoadShape shape;
    shape.clients = clients;
    shape.repeat = repeat;
    shape.duration = duration;
    shape.rate = rate;
    shape.warmup = warmup;
    shape.callTimeout = callTimeout;
    return shape;
}

ReadOutcome RunReads(HostedProxy& proxy, const ReadOptions& options) {
    auto state = std::make_shared<RunState>();
    state->proxy = &proxy;
    state->options = options;
    state->shape = options.Shape();
    const auto start = Clock::now();
    state->start = start;
    state->deadline = start + options.timeout;
    for (std::size_t i = 0; i < options.clients; ++i) {
        state->loads.push_back(std::make_unique<ClientLoad>(options.keepCallRows));
    }

    std::vector<std::thread> clients;
    {
        LockGuard lock(state->mutex);
        state->clientsRunning = options.clients;
    }
    for (std::size_t i = 0; i < options.clients; ++i) {
        clients.emplace_back(RunClient, state, i);
    }

    const bool showProgress = options.progress && options.progressInterval.count() > 0;
    Clock::time_point nextProgress = start + options.progressInterval;
    bool timedOut = false;
    {
        UniqueLock lock(state->mutex);
        for (;;) {
            const Clock::time_point wake =
                showProgress ? std::min(state->deadline, nextProgress) : state->deadline;
            while (!state->abortRequested && state->clientsRunning != 0) {
                if (lock.WaitUntil(state->changed, wake) == std::cv_status::timeout) {
                    break;
                }
            }
            if (state->abortRequested) {
                state->abortRequested = false;
                lock.Unlock();
                std::vector<unsigned int> results = proxy.AbortRunningReads();
                lock.Lock();
                state->outcome.abortResults.insert(state->outcome.abortResults.end(),
                                                   results.begin(), results.end());
                ++state->abortsDone;
                state->changed.notify_all();
                continue;
            }
            if (state->clientsRunning == 0) {
                break;
            }
            const Clock::time_point now = Clock::now();
            if (now >= state->deadline) {
                timedOut = true;
                state->stopping = true;
                state->changed.notify_all();
                break;
            }
            if (showProgress && now >= nextProgress) {
                nextProgress += options.progressInterval;
                if (nextProgress <= now) {
                    nextProgress = now + options.progressInterval;  // fell behind: no burst
                }
                lock.Unlock();
                options.progress(TakeProgress(*state));
                lock.Lock();
            }
        }
    }
    if (timedOut) {
        // The reads are ended all the same; their last callbacks still count.
        proxy.Deactivate();
    }
    for (std::thread& client : clients) {
        client.join();
    }

    LockGuard lock(state->mutex);
    state->over = true;
    state->stopping = true;
    state->changed.notify_all();
    state->outcome.timedOut = timedOut;
    state->outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    LoadSummary& summary = state->outcome.load;
    summary.rateAsked = options.rate;
    for (const auto& load : state->loads) {
        summary.Merge(*load);
    }
    if (state->shape.duration.has_value() && !timedOut) {
        // A run of a given duration measured all of it, also when no call was still open at its
        // end (the last one ended a moment before).
        summary.seconds = std::max(summary.seconds,
                                   std::chrono::duration<double>(*state->shape.duration).count());
    }
    return state->outcome;
}

}  // namespace Host
}  // namespace Hmi
