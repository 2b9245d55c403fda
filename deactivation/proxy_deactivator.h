// ProxyDeactivator: the module-wide queue of deactivations handed over from RPC processing
// threads, served by one worker thread (never joined) at a time that performs them in queue order
// and ends after 50 ms without work.
//
// Two guarantees beyond the bare queue:
// - A caller that waits returns only once its own item has been performed: it waits for the
//   absence of its own item's id, whatever the counter did meanwhile (a nested, synchronous
//   deactivation on the worker advances the counter without queueing anything).
// - The mutex, the condition variables, the queue and the trace engine live in a state shared
//   with the worker, and the destructor waits (bounded) until the worker has announced its end, so
//   a worker never finds them destroyed; then until the framework, which runs the worker's
//   thread, says that the worker's code has returned, so that a module unloaded after the
//   destructor is never still running on the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/trace_library.h"

namespace Hmi {

class IHmiProxy;

using DeactivationFunction = std::function<unsigned int()>;

struct DeactivationItem {
    DeactivationFunction function;
    std::uint32_t id = 0;
    unsigned int* result = nullptr;  // set only for a caller that waits
};

template <class Proxy>
class ProxyDeactivator {
  public:
    static ProxyDeactivator s_deactivator;
    // Counted up, and read for a new item's id, only with the deactivator's mutex held.
    static std::uint32_t s_deactivationCounter;

    // How long the destructor waits for a running worker to end.
    static constexpr std::chrono::milliseconds kWorkerEndWait{5000};
    // How long a worker waits for work before it ends.
    static constexpr std::chrono::milliseconds kIdleTime{50};

    ProxyDeactivator();
    ~ProxyDeactivator();

    ProxyDeactivator(const ProxyDeactivator&) = delete;
    ProxyDeactivator& operator=(const ProxyDeactivator&) = delete;

    // Queues `function` (moved from) for the worker, or performs it at once when called on the
    // worker itself. Returns the function's result when it was performed before returning
    // (synchronous case, or `wait`), else 0.
    unsigned int EnqueueDeactivate(DeactivationFunction& function, bool wait);

    // Diagnostics for tests: the id of the running worker (0: none) and the queue length.
    std::uint32_t WorkerThreadId();
    std::size_t QueuedItems();

  private:
    struct State {
        Mutex mutex;
        // Items in the order asked for; the worker takes the front one, performs it without the
        // mutex and only then erases it, so a waiting caller sees its id until it is done.
        std::vector<DeactivationItem> m_queue HMI_GUARDED_BY(mutex);
        // Written with the mutex held; atomic for the destructor's look before it takes the
        // mutex (a worker ended by the process's exit may have left the mutex locked).
        std::atomic<std::uint32_t> m_workerThreadId{0};
        // The thread of the worker started last, also after it announced its end.
        std::atomic<std::uint32_t> m_lastWorkerThreadId{0};
        std::condition_variable m_done;
        std::condition_variable m_work;
        std::atomic<bool> m_stopping{false};
        // Created once, with the mutex held, by the first EnqueueDeactivate and never changed
        // after: read without the mutex by whoever held it since (and by the workers, started
        // after it was created).
        Tracing::TraceEngine engine;
        std::uint8_t workFlag = 0;

        ~State();
    };

    // The body of the worker thread; it shares the state with the deactivator.
    static void WorkThread(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// The module's one deactivator and its counter, defined with the other module statics.
template <>
ProxyDeactivator<IHmiProxy> ProxyDeactivator<IHmiProxy>::s_deactivator;
template <>
std::uint32_t ProxyDeactivator<IHmiProxy>::s_deactivationCounter;

}  // namespace Hmi
