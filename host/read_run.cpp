/*
 * Runs hierarchy reads on client threads and sums what they saw into one outcome. The calling
 * thread starts the clients and then serves them: a callback that wants an abort raises a flag and
 * sleeps until that thread has carried it out. Flags and outcome sit in one shared state under its
 * mutex, and one condition variable carries requests and replies alike. The calling thread stops
 * waiting when the last client has counted itself out or the deadline passes, and joins every
 * client before it copies the outcome.
 */
#include "host/read_run.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

namespace {

// After the time limit the proxy is deactivated, which ends every call; this is how long the
// clients still wait for those last callbacks.
constexpr std::chrono::milliseconds kFinalGrace{10000};

// Owned jointly by the calling thread, the clients and their callbacks, so a callback that comes
// late still finds it; the proxy is only borrowed.
struct RunState {
    HostedProxy* proxy = nullptr;
    ReadOptions options;
    std::chrono::steady_clock::time_point deadline;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool over = false;  // RunReads has returned: late callbacks change nothing
    std::size_t clientsRunning = 0;
    bool abortRequested = false;
    std::size_t abortsDone = 0;
    std::atomic<std::size_t> runCallbacks{0};

    ReadOutcome outcome;
};

void OnCallback(const std::shared_ptr<RunState>& state, const CallbackRecord& callback,
                std::size_t index) {
    const ReadOptions& options = state->options;
    if (options.abortAfter != 0 && index == options.abortAfter && callback.moreFollows != 0) {
        // Aborting from inside the callback would spin on the request's own lock: the main
        // thread does it while this callback waits.
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->stopping && !state->over) {
            state->abortRequested = true;
            const std::size_t done = state->abortsDone;
            state->changed.notify_all();
            // Waits on a count, not a flag: having seen 0, this callback goes on once the main
            // thread has made it 1. A stopping run ends the wait too, or the callback would hang
            // after the main loop has left.
            state->changed.wait(lock, [&] { return state->stopping || state->abortsDone > done; });
        }
    }
    // Counted over all calls of the run. The atomic step gives each callback its own number, so
    // with deactivateAfter 3 just one of them, the one that finds 2, deactivates.
    const std::size_t count = state->runCallbacks.fetch_add(1) + 1;
    if (options.deactivateAfter != 0 && count == options.deactivateAfter) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->over) {
                return;
            }
        }
        // As a client that stops in reaction to an answer: on this RPC thread.
        const unsigned int result = state->proxy->Deactivate();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->outcome.deactivateResult = result;
    }
}

void RunClient(const std::shared_ptr<RunState>& state, bool first) {
    for (std::size_t call = 0; call < state->options.repeat; ++call) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stopping) {
                break;
            }
        }
        const auto collector = Ref<ReplyCollector>::adopt(new ReplyCollector(
            state->options.keepRecords, [state](const CallbackRecord& callback, std::size_t index) {
                OnCallback(state, callback, index);
            }));
        const unsigned int result = state->proxy->GetHierarchies(collector.get());
        bool finished = true;
        // A refused call is not waited for; it counts as a failure and not as unfinished as well.
        if (HmiSucceeded(result)) {
            finished = collector->WaitFinal(state->deadline + kFinalGrace);
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        ReadOutcome& outcome = state->outcome;
        ++outcome.calls;
        outcome.failures += HmiFailed(result) ? 1 : 0;
        outcome.callbacks += collector->CallbackCount();
        outcome.failures += collector->FailedCallbacks();
        outcome.unfinishedCalls += finished ? 0 : 1;
        if (first && call == 0) {
            outcome.firstResult = result;
            outcome.firstCallbacks = collector->Callbacks();
        }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    // Comes after this client's last results are in, so a count of 0 means that every client's
    // totals are complete.
    --state->clientsRunning;
    state->changed.notify_all();
}

}  // namespace

ReadOutcome RunReads(HostedProxy& proxy, const ReadOptions& options) {
    auto state = std::make_shared<RunState>();
    state->proxy = &proxy;
    state->options = options;
    const auto start = std::chrono::steady_clock::now();
    state->deadline = start + options.timeout;

    std::vector<std::thread> clients;
    // Set before the first thread starts, since a quick client may count down at once.
    state->clientsRunning = options.clients;
    for (std::size_t i = 0; i < options.clients; ++i) {
        clients.emplace_back(RunClient, state, i == 0);
    }

    bool timedOut = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->changed.wait_until(lock, state->deadline, [&] {
                return state->abortRequested || state->clientsRunning == 0;
            });
            // Looked at before the deadline, so a callback that asked is answered even when time
            // has run out.
            if (state->abortRequested) {
                state->abortRequested = false;
                // The lock is open during the abort, because callbacks may need it meanwhile.
                lock.unlock();
                std::vector<unsigned int> results = proxy.AbortRunningReads();
                lock.lock();
                state->outcome.abortResults.insert(state->outcome.abortResults.end(),
                                                   results.begin(), results.end());
                ++state->abortsDone;
                state->changed.notify_all();
                continue;
            }
            if (state->clientsRunning == 0) {
                break;
            }
            if (std::chrono::steady_clock::now() >= state->deadline) {
                timedOut = true;
                state->stopping = true;
                state->changed.notify_all();
                break;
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

    std::lock_guard<std::mutex> lock(state->mutex);
    state->over = true;
    state->stopping = true;
    state->changed.notify_all();
    state->outcome.timedOut = timedOut;
    // Includes the joins, so after a timeout it can exceed the limit.
    state->outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return state->outcome;
}

}  // namespace Host
}  // namespace Hmi
