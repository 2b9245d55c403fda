#include "host/run/read_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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
// How often a client waiting for a call's start looks whether the run is stopping, and how
// often the run looks whether it was interrupted and hands the rows on.
constexpr std::chrono::milliseconds kStopCheck{20};
constexpr std::chrono::milliseconds kRowsInterval{50};
constexpr std::int64_t kNever = INT64_MAX;

struct RunState {
    HostedProxy* proxy = nullptr;
    ReadOptions options;
    LoadShape shape;
    Clock::time_point start;
    Clock::time_point deadline;

    Mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopping{false};  // set once, by the main thread
    // No call is sent any more (interrupted), since `stopAt`; the calls still open are given up
    // at `giveUpAt`. Clock ticks, kNever until then.
    std::atomic<bool> sendingStopped{false};
    std::atomic<std::int64_t> stopAt{kNever};
    std::atomic<std::int64_t> giveUpAt{kNever};
    // RunReads has returned: late callbacks change nothing.
    bool over HMI_GUARDED_BY(mutex) = false;
    std::size_t clientsRunning HMI_GUARDED_BY(mutex) = 0;
    bool abortRequested HMI_GUARDED_BY(mutex) = false;  // by a callback, for the main thread
    std::size_t abortsDone HMI_GUARDED_BY(mutex) = 0;   // by the main thread, for that callback
    std::atomic<std::size_t> runCallbacks{0};
    // One per client, made before the clients start; each written by its client's thread only.
    std::vector<std::unique_ptr<ClientLoad>> loads;
    std::unique_ptr<SeriesCollector> series;
    std::unique_ptr<OrderedRows> rows;  // when the rows are asked for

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

Clock::time_point TimePoint(std::int64_t ticks) {
    return ticks == kNever ? Clock::time_point::max() : Clock::time_point(Clock::duration(ticks));
}

// False when the run is stopping first.
bool SleepUntil(const RunState& state, Clock::time_point until) {
    for (;;) {
        if (state.stopping.load() || state.sendingStopped.load()) {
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
                const ReplyProgress& got, std::uint32_t system) {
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
        // Given up: its latency is as long as it was waited for.
        row.result = CallResult::TimedOut;
        row.code = kCallTimedOutCode;
        row.failedSystem = system;
        row.latencyNs = NanosecondsBetween(intended, ended);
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
    OrderedRows* rows = state->rows.get();
    CallSchedule schedule(state->shape, client, state->start);
    const Clock::time_point measuredStart = schedule.MeasuredStart();
    const std::optional<Clock::time_point> measuredEnd = schedule.MeasuredEnd();
    const ReadOptions& options = state->options;
    const std::optional<std::chrono::nanoseconds>& callTimeout = options.callTimeout;
    const bool interruptible = static_cast<bool>(options.interrupted);
    // Summed here and handed over once, so the calls share no lock.
    std::size_t calls = 0;
    std::size_t callbacks = 0;
    std::size_t failures = 0;
    std::size_t unfinished = 0;
    bool first = client == 0;
    for (;;) {
        Clock::time_point intended;
        bool measured = false;
        // Sending stops on time: a client still busy at the end leaves its due calls unsent.
        if (state->stopping.load() || state->sendingStopped.load() ||
            (measuredEnd.has_value() && Clock::now() >= *measuredEnd) ||
            !schedule.Next(Clock::now(), intended, measured)) {
            break;
        }
        if (rows != nullptr && measured) {
            rows->Expect(client, NanosecondsBetween(measuredStart, intended));
        }
        if (!SleepUntil(*state, intended)) {
            break;
        }
        const auto collector = Ref<ReplyCollector>::adopt(new ReplyCollector(
            options.keepRecords, [state](const CallbackRecord& callback, std::size_t index) {
                OnCallback(state, callback, index);
            }));
        RpcLayer::ForgetLastCall();
        const Clock::time_point sent = Clock::now();
        const unsigned int result = state->proxy->GetHierarchies(collector.get());
        const std::uint32_t contextId = RpcLayer::LastCallContextId();
        bool finished = true;
        bool abandoned = false;  // given up after its own bound or the grace
        if (HmiSucceeded(result)) {
            Clock::time_point limit = state->deadline + kFinalGrace;
            bool ownLimit = false;
            if (callTimeout.has_value() && sent + *callTimeout < limit) {
                limit = sent + *callTimeout;
                ownLimit = true;
            }
            if (measuredEnd.has_value() && *measuredEnd + options.grace < limit) {
                limit = *measuredEnd + options.grace;
                ownLimit = true;
            }
            for (;;) {
                Clock::time_point until = std::min(limit, TimePoint(state->giveUpAt.load()));
                if (interruptible) {
                    until = std::min(until, Clock::now() + kStopCheck);
                }
                finished = collector->WaitFinal(until);
                const Clock::time_point now = Clock::now();
                if (finished || now >= limit) {
                    break;
                }
                if (now >= TimePoint(state->giveUpAt.load())) {
                    ownLimit = true;
                    break;
                }
            }
            abandoned = ownLimit && !finished;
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
        const CallRow row =
            MakeRow(client, measuredStart, intended, sent, ended, result, got, options.system);
        load.Add(row);
        if (rows != nullptr) {
            rows->Add(client, row);
        }
    }
    // The calls that were due before sending stopped and never left.
    Clock::time_point until = TimePoint(state->stopAt.load());
    if (measuredEnd.has_value()) {
        until = std::min(until, *measuredEnd);
    }
    SeriesCollector& series = *state->series;
    load.SetNotSent(schedule.NotSent(until, [&series](std::uint64_t second, std::uint64_t count) {
        series.AddNotSent(second, count);
    }));
    load.Finish();
    if (rows != nullptr) {
        rows->Done(client);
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
        progress.failed += load->Failed();
        progress.timedOut += load->TimedOut();
        latency.Merge(load->Latency());
    }
    if (state.shape.duration.has_value()) {
        progress.totalSeconds = std::chrono::duration<double>(*state.shape.duration).count();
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
    const auto wallStart = std::chrono::system_clock::now();
    state->start = start;
    state->deadline = start + options.timeout;
    state->series = std::make_unique<SeriesCollector>(options.clients);
    if (options.rows) {
        state->rows = std::make_unique<OrderedRows>(options.clients);
    }
    for (std::size_t i = 0; i < options.clients; ++i) {
        state->loads.push_back(std::make_unique<ClientLoad>(state->series.get(), i));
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
    // Interrupts are looked for, and rows handed on, this often.
    const bool polling = static_cast<bool>(options.interrupted) || state->rows != nullptr;
    Clock::time_point nextProgress = start + options.progressInterval;
    const auto handRowsOn = [&] {
        if (state->rows != nullptr) {
            const std::vector<CallRow> ready = state->rows->Take();
            if (!ready.empty()) {
                options.rows(ready);
            }
        }
    };
    bool timedOut = false;
    {
        UniqueLock lock(state->mutex);
        for (;;) {
            Clock::time_point wake =
                showProgress ? std::min(state->deadline, nextProgress) : state->deadline;
            if (polling) {
                wake = std::min(wake, Clock::now() + kRowsInterval);
            }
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
                state->stopAt = std::min(state->stopAt.load(), now.time_since_epoch().count());
                state->stopping = true;
                state->changed.notify_all();
                break;
            }
            if (!state->sendingStopped && options.interrupted && options.interrupted()) {
                // No call is sent any more; the open ones get the grace.
                state->outcome.interrupted = true;
                state->stopAt = now.time_since_epoch().count();
                state->giveUpAt = (now + options.grace).time_since_epoch().count();
                state->sendingStopped = true;
                state->changed.notify_all();
            }
            if (polling) {
                lock.Unlock();
                handRowsOn();
                lock.Lock();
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
    handRowsOn();

    LockGuard lock(state->mutex);
    state->over = true;
    state->stopping = true;
    state->changed.notify_all();
    state->outcome.timedOut = timedOut;
    state->outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    LoadSummary& summary = state->outcome.load;
    summary.rateAsked = options.rate;
    summary.measuredStartUnix =
        std::chrono::duration<double>((wallStart + options.warmup).time_since_epoch()).count();
    for (const auto& load : state->loads) {
        summary.Merge(*load);
    }
    summary.series = state->series->Points();
    if (state->shape.duration.has_value() && !timedOut && !state->outcome.interrupted) {
        // A run of a given duration measured all of it, also when no call was still open at its
        // end (the last one ended a moment before).
        summary.seconds = std::max(summary.seconds,
                                   std::chrono::duration<double>(*state->shape.duration).count());
    }
    return state->outcome;
}

}  // namespace Host
}  // namespace Hmi
