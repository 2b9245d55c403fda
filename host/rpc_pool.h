// The RPC threads of one registered service: a pool that delivers answers, sized by the threading
// model of the registration, with one strand per call so that the answers of one call arrive in
// order and one at a time while different calls run in parallel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hmi/rpc.h"

namespace Hmi {
namespace Host {

// Live RPC threads of every pool of a runtime. A pool stopped from one of its own threads lets
// that thread end by itself; the runtime waits here for such threads before it goes away.
class RpcThreadCount {
  public:
    void Started();
    void Ended();
    // True once no thread is left; false when `timeout` ran out first.
    bool WaitNone(std::chrono::milliseconds timeout);
    std::size_t Live();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_live = 0;
};

// Answers of one call: one context id on one target system.
struct StrandKey {
    std::uint32_t contextId = 0;
    std::uint32_t systemId = 0;

    bool operator<(const StrandKey& other) const noexcept {
        return contextId != other.contextId ? contextId < other.contextId
                                            : systemId < other.systemId;
    }
};

struct PoolLimits {
    std::size_t minThreads = 1;  // started at once
    std::size_t maxThreads = 1;  // grown to under load
};

// The thread counts for a registration: STA one thread; MTA and MTAPLUS at least `minimum` (and
// at least one), growing up to `maximum`, where 0 means kDefaultMaxThreads.
PoolLimits LimitsFor(ThreadingModel model, int minimum, int maximum);
inline constexpr std::size_t kDefaultMaxThreads = 4;

class RpcPool : public std::enable_shared_from_this<RpcPool> {
  public:
    using Task = std::function<void()>;

    static std::shared_ptr<RpcPool> Start(PoolLimits limits,
                                          std::shared_ptr<RpcThreadCount> threadCount);
    // Stops the pool if nobody did (bounded, never joining the calling thread).
    ~RpcPool();
    RpcPool(const RpcPool&) = delete;
    RpcPool& operator=(const RpcPool&) = delete;

    // Queues `task` on the strand of `key`; false (and nothing queued) once the pool is stopping.
    bool Post(const StrandKey& key, Task task);

    // Drops the tasks that have not started and lets every thread end after its current task.
    // Waits up to `wait` for the other threads; the calling thread, when it is one of the pool's,
    // ends by itself once its task returns.
    void Stop(std::chrono::milliseconds wait);

    std::size_t ThreadCount();
    std::vector<std::uint32_t> ThreadIds();
    const PoolLimits& Limits() const noexcept { return m_limits; }

  private:
    struct Strand {
        StrandKey key;
        std::deque<Task> tasks;
        bool queued = false;   // in m_ready
        bool running = false;  // a task of it runs now
    };
    struct Worker {
        std::thread thread;
        std::uint32_t id = 0;
        bool done = false;
    };

    RpcPool(PoolLimits limits, std::shared_ptr<RpcThreadCount> threadCount);

    // With m_mutex held.
    void StartWorker();
    // `count` is the thread's own copy, alive until the thread ends.
    static void Run(std::shared_ptr<RpcPool> pool, const std::shared_ptr<RpcThreadCount>& count,
                    std::size_t index);
    void Loop(std::size_t index);

    const PoolLimits m_limits;
    const std::shared_ptr<RpcThreadCount> m_threadCount;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_workerDone;
    std::map<StrandKey, std::shared_ptr<Strand>> m_strands;
    std::deque<std::shared_ptr<Strand>> m_ready;
    std::deque<Worker> m_workers;  // a deque: workers keep their address while others start
    std::size_t m_idle = 0;
    bool m_stopping = false;
    bool m_stopped = false;
};

}  // namespace Host
}  // namespace Hmi
