#include "deactivation/proxy_deactivator.h"

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "hmi/platform.h"
#include "hmi/proxy_interface.h"
#include "tracing/trace_message.h"

namespace Hmi {

namespace {

// Workers whose thread may still run this module's code: lowered by the framework only after a
// worker's function and everything it held are gone. In the module's own statics, so that a
// worker that outlives its deactivator (a hung deactivation) still finds it.
std::atomic<int> g_runningWorkers{0};

// Every message of the deactivator is a "Work" flag message of its own engine.
template <typename... Args>
void TraceWork(const Tracing::TraceEngine& engine, std::uint8_t workFlag, const char* format,
               const Args&... args) {
    HMI_TRACE_FLAG(engine, workFlag, format, args...);
}

bool HasItem(const std::vector<DeactivationItem>& queue, std::uint32_t id) {
    for (const DeactivationItem& item : queue) {
        if (item.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

template <class Proxy>
ProxyDeactivator<Proxy>::State::~State() {
    if (engine.m_handle != nullptr) {
        trace_engine_destroy(engine.m_handle);
    }
}

template <class Proxy>
ProxyDeactivator<Proxy>::ProxyDeactivator() : m_state(std::make_shared<State>()) {}

template <class Proxy>
ProxyDeactivator<Proxy>::~ProxyDeactivator() {
    State& state = *m_state;
    const std::uint32_t worker = state.m_workerThreadId.load();
    if (worker != 0 && !Platform::ThreadIsRunning(worker)) {
        // Ended without announcing it (the process is exiting): nothing left to wait for, and
        // the mutex may have ended locked with it.
        return;
    }
    UniqueLock lock(state.mutex);
    if (state.m_workerThreadId == 0) {
        return;
    }
    if (state.engine.m_handle != nullptr) {
        TraceWork(state.engine, state.workFlag,
                  "Deactivation thread possibly still running, when destructing ProxyDeactivator");
    }
    state.m_stopping.exchange(true);
    state.m_work.notify_all();
    // The worker announces its end with m_workerThreadId back at 0. Should a deactivation hang,
    // the shared state outlives this object until the worker lets go of it.
    const auto endWait = std::chrono::steady_clock::now() + kWorkerEndWait;
    while (state.m_workerThreadId != 0) {
        if (lock.WaitUntil(state.m_done, endWait) == std::cv_status::timeout &&
            state.m_workerThreadId != 0) {
            return;
        }
    }
    lock.Unlock();
    // After its announcement the worker still lets go of the shared state and returns through
    // its own code; wait until the framework says that it has, so that no worker runs our code
    // while the module is being unloaded.
    const std::uint32_t last = state.m_lastWorkerThreadId.load();
    const auto deadline = std::chrono::steady_clock::now() + kWorkerEndWait;
    while (g_runningWorkers.load() != 0 && std::chrono::steady_clock::now() < deadline) {
        if (last != 0 && !Platform::ThreadIsRunning(last)) {
            return;  // ended by the process's exit before the framework could say so
        }
        std::this_thread::yield();
    }
}

template <class Proxy>
unsigned int ProxyDeactivator<Proxy>::EnqueueDeactivate(DeactivationFunction& function, bool wait) {
    State& state = *m_state;
    UniqueLock lock(state.mutex);
    if (state.engine.m_handle == nullptr) {
        trace_engine_create("VeloApi", "ProxyDeactivator", 0, 0, 0, &state.engine.m_handle,
                            &state.engine);
        state.workFlag = trace_engine_register_flag(state.engine.m_handle, "Work", 0);
    }
    ++s_deactivationCounter;

    if (Platform::CurrentThreadId() == state.m_workerThreadId) {
        // A deactivation performed by the worker asks for another one: perform it here, waiting
        // would wait for ourselves.
        lock.Unlock();
        TraceWork(state.engine, state.workFlag,
                  "EnqueueDeactivate issued from deactivation thread, performing synchronous "
                  "deactivation");
        return function();
    }

    TraceWork(state.engine, state.workFlag, "EnqueueDeactivate creating item for deactivation");
    unsigned int result = 0;
    const std::uint32_t id = s_deactivationCounter;
    state.m_queue.push_back(DeactivationItem{std::move(function), id, wait ? &result : nullptr});

    if (state.m_workerThreadId == 0) {
        TraceWork(state.engine, state.workFlag, "Starting deactivation thread");
        // The worker publishes its own id before it waits for the mutex that we hold.
        auto started = std::make_shared<std::promise<std::uint32_t>>();
        std::future<std::uint32_t> startedId = started->get_future();
        const bool running = Platform::StartDetachedThread(
            [sharedState = m_state, started]() mutable {
                started->set_value(Platform::CurrentThreadId());
                WorkThread(std::move(sharedState));
            },
            g_runningWorkers);
        if (!running) {
            // No thread to be had: the item is performed here, as on the worker itself.
            DeactivationFunction own = std::move(state.m_queue.back().function);
            state.m_queue.pop_back();
            lock.Unlock();
            TraceWork(state.engine, state.workFlag,
                      "Starting deactivation thread failed, performing synchronous deactivation");
            return own ? own() : 0u;
        }
        state.m_workerThreadId = startedId.get();
        state.m_lastWorkerThreadId = state.m_workerThreadId.load();
    }
    state.m_work.notify_all();

    if (wait) {
        do {
            TraceWork(state.engine, state.workFlag, "Waiting for deactivation");
            lock.Wait(state.m_done);
            TraceWork(state.engine, state.workFlag, "Checking if the deactivation was performed");
        } while (HasItem(state.m_queue, id));
        TraceWork(state.engine, state.workFlag, "Synchronous deactivation done");
    }
    return result;
}

template <class Proxy>
void ProxyDeactivator<Proxy>::WorkThread(std::shared_ptr<State> shared) {
    State& state = *shared;
    std::uint32_t performed = 0;
    UniqueLock lock(state.mutex);
    for (;;) {
        bool timedOut = false;
        if (state.m_queue.empty()) {
            timedOut = lock.WaitFor(state.m_work, kIdleTime) == std::cv_status::timeout;
            TraceWork(state.engine, state.workFlag, "Deactivator Workthread - wait_for result %1",
                      static_cast<std::int32_t>(timedOut ? 1 : 0));
        }
        if (state.m_queue.empty()) {
            if (timedOut || state.m_stopping.load()) {
                break;
            }
            TraceWork(state.engine, state.workFlag,
                      "Deactivator Workthread - woke up with 0 items");
            continue;
        }
        DeactivationFunction function = std::move(state.m_queue.front().function);
        const std::uint32_t id = state.m_queue.front().id;
        unsigned int* const resultSlot = state.m_queue.front().result;
        TraceWork(state.engine, state.workFlag,
                  "Deactivator Workthread - Performing deactivation %1", id);
        if (function) {
            lock.Unlock();
            TraceWork(state.engine, state.workFlag,
                      "Deactivator Workthread - Issuing deactivation call %1", id);
            const unsigned int result = function();
            TraceWork(state.engine, state.workFlag,
                      "Deactivator Workthread - Deactivation finished %1, result %2", id, result);
            ++performed;
            lock.Lock();
            if (resultSlot != nullptr) {
                // The waiting caller reads it under the mutex, after its item is gone.
                *resultSlot = result;
            }
        }
        state.m_queue.erase(state.m_queue.begin());
        function = nullptr;
        TraceWork(state.engine, state.workFlag,
                  "Deactivator Workthread - Notifying waiting threads");
        state.m_done.notify_all();
    }
    TraceWork(state.engine, state.workFlag,
              "Deactivator Workthread - Releasing the deactivation thread, deactivated %1 proxies",
              performed);
    state.m_workerThreadId = 0;
    if (state.m_stopping.load()) {
        TraceWork(state.engine, state.workFlag,
                  "Deactivator Workthread - Notify for the waiting destructor");
        state.m_done.notify_all();
    }
}

template <class Proxy>
std::uint32_t ProxyDeactivator<Proxy>::WorkerThreadId() {
    LockGuard guard(m_state->mutex);
    return m_state->m_workerThreadId;
}

template <class Proxy>
std::size_t ProxyDeactivator<Proxy>::QueuedItems() {
    LockGuard guard(m_state->mutex);
    return m_state->m_queue.size();
}

template class ProxyDeactivator<IHmiProxy>;

}  // namespace Hmi
