// The RPC threads of one registered service: a pool that delivers answers, sized by the threading
// model of the registration, with one strand per call so that the answers of one call arrive in
// order and one at a time while different calls run in parallel. Each thread has its own queue
// and its own wait; an idle thread takes ready work from a busy one's queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/rpc.h"
#include "host/runtime/handoff.h"
#include "host/runtime/pending_count.h"

namespace Hmi {
namespace Host {

// Live RPC threads of every pool of a runtime. A pool stopped from one of its own threads lets
// that thread end by itself; the runtime waits here for such threads before it goes away.
using RpcThreadCount = PendingCount;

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
    struct Strand;
    // Ready strands in the order they became ready, linked by their nextReady: a worker's queue
    // (under its mutex) or a RunsHere's (its thread's own).
    struct ReadyList {
        Strand* first = nullptr;
        Strand* last = nullptr;

        void Push(Strand* strand) noexcept;
        // Null when empty.
        Strand* Pop() noexcept;
    };

  public:
    using Task = std::function<void()>;

    // A task as the pool queues it, made by its poster: run once on an RPC thread and released
    // right after, or released without running when the pool drops it (Stop). In one queue at a
    // time. A poster whose work already lives in an object of its own posts that object and
    // allocates nothing for the task.
    class TaskNode {
      public:
        virtual void Run() = 0;
        virtual void Release() noexcept = 0;

      protected:
        TaskNode() = default;
        TaskNode(const TaskNode&) = delete;
        TaskNode& operator=(const TaskNode&) = delete;
        virtual ~TaskNode() = default;

      private:
        friend class RpcPool;
        TaskNode* m_next = nullptr;  // in its strand, under the shard's mutex
    };

    static std::shared_ptr<RpcPool> Start(PoolLimits limits,
                                          std::shared_ptr<RpcThreadCount> threadCount);
    // Stops the pool if nobody did (bounded, never joining the calling thread).
    ~RpcPool();
    RpcPool(const RpcPool&) = delete;
    RpcPool& operator=(const RpcPool&) = delete;

    // Queues `task` on the strand of `key`; false (and nothing queued) once the pool is stopping.
    bool Post(const StrandKey& key, Task task);
    // The same for a task of the poster's own, which the pool releases after it ran. False once
    // the pool is stopping: nothing is queued and `node` is still the caller's to release.
    bool Post(const StrandKey& key, TaskNode* node);

    // For a thread outside the pool that takes calls in and answers them (serve's queue thread):
    // while one lives on it, the strands its posts to this pool make ready wait for Run on this
    // thread instead of waking an RPC thread, so that the answer to a call read there is made
    // and written there. Run comes after the poster's call has returned: an answer is still
    // never delivered inside the call that asked for it. What the tasks run here post joins
    // their strand; a strand that goes on past kTasksHere tasks goes on on an RPC thread, so
    // that one long call does not hold up the thread's other work. The pool outlives it.
    class RunsHere {
      public:
        static constexpr std::size_t kTasksHere = 4;

        explicit RunsHere(RpcPool& pool) noexcept;
        // Runs what is left.
        ~RunsHere();
        RunsHere(const RunsHere&) = delete;
        RunsHere& operator=(const RunsHere&) = delete;

        // Runs the strands made ready so far, in the order they became ready.
        void Run();

      private:
        friend class RpcPool;
        // A strand made ready by this thread's post: run at the next Run.
        void Add(Strand* strand);

        RpcPool& m_pool;
        RunsHere* const m_outer;  // an enclosing one on the same thread
        ReadyList m_ready;
    };

    // Drops the tasks that have not started and lets every thread end after its current task.
    // Waits up to `wait` for the other threads; the calling thread, when it is one of the pool's,
    // ends by itself once its task returns.
    void Stop(std::chrono::milliseconds wait);

    std::size_t ThreadCount();
    std::vector<std::uint32_t> ThreadIds();
    // Threads asleep for want of work (not those spinning before they sleep).
    std::size_t SleepingThreads();
    const PoolLimits& Limits() const noexcept { return m_limits; }

  private:
    // A std::function posted: a node of its own.
    class FunctionTask;
    // The answers of one call. Strands are kept for the pool's life and reused, so that queueing
    // allocates nothing under a lock. Every field but nextReady is read and written under the
    // mutex of the strand's shard; nextReady under the mutex of the worker whose queue holds it.
    struct Strand {
        StrandKey key;
        TaskNode* first = nullptr;
        TaskNode* last = nullptr;
        bool queued = false;            // in a worker's queue, or a RunsHere's
        bool running = false;           // a task of it runs now
        Strand* nextInShard = nullptr;  // in the shard's table, or its list of spare strands
        Strand* nextOwned = nullptr;    // every strand the shard made
        Strand* nextReady = nullptr;    // in a worker's queue, or a RunsHere's
    };
    static constexpr std::size_t kShards = 64;
    // Calls spread over the shards, so that posters of different calls rarely meet on a lock.
    struct alignas(64) Shard {
        Mutex mutex;
        Strand* active HMI_GUARDED_BY(mutex) = nullptr;  // strands with tasks queued or running
        Strand* spare HMI_GUARDED_BY(mutex) = nullptr;   // free for the next call
        Strand* owned HMI_GUARDED_BY(mutex) = nullptr;   // every strand made, freed with the pool
        bool stopping HMI_GUARDED_BY(mutex) = false;     // once set, nothing more is queued
    };
    // One RPC thread: its own queue of ready strands and its own wait.
    struct alignas(64) Worker {
        // A spinning thread that sees the count comes for the strand while its poster is still
        // inside: a wait of a few instructions, not worth a sleep and a wake.
        SpinMutex mutex;
        ReadyList ready HMI_GUARDED_BY(mutex);  // its queue
        // Strands in the queue: changed with the mutex held, looked at without it.
        std::atomic<std::size_t> queued{0};
        std::atomic<std::size_t> load{0};  // strands given to it: queued or running
        // A task runs on it: the strands in its queue wait until it is done.
        std::atomic<bool> running{false};
        Handoff handoff;
    };
    // A worker's thread as the pool starts, stops and lists it (under m_control).
    struct WorkerThread {
        std::thread thread;
        std::uint32_t id = 0;  // the system's id, once the thread runs
        bool done = false;     // its loop has returned
    };

    RpcPool(PoolLimits limits, std::shared_ptr<RpcThreadCount> threadCount);

    Shard& ShardOf(const StrandKey& key) noexcept;
    // False once stopped or at the maximum.
    bool StartWorkerLocked() HMI_REQUIRES(m_control);
    // A worker for a strand that became ready, its load counted; starts one when all are busy.
    Worker& Choose(const StrandKey& key);
    // Counts one strand on an idle worker; false when it has one already.
    static bool TryClaim(Worker& worker) noexcept;
    void Enqueue(Worker& worker, Strand* strand);
    Strand* PopOwn(Worker& worker);
    Strand* Steal(Worker& worker);
    bool WorkElsewhere(const Worker& worker) const;
    // Work waits behind `busy`'s running task: one sleeping thread is woken to take it. A
    // sleeping thread looks at the others' queues only when woken.
    void WakeIdle(const Worker& busy);
    // Runs the first task of `strand`; false once the pool is stopping.
    bool RunOne(Worker& worker, Strand* strand);
    // Runs `strand` on the calling thread (a RunsHere's) until it is empty, or hands it to a
    // worker after RunsHere::kTasksHere tasks.
    void RunHere(Strand* strand);
    // With the mutex of `strand`'s shard held: its first task, taken off it to run, the strand
    // marked running; null when it has none.
    static TaskNode* TakeFirstLocked(Strand* strand);
    // With the shard's mutex held, once a task of `strand` ran: true when more wait (the strand
    // is queued again); else it goes back to the spares.
    static bool RequeueOrRetireLocked(Shard& shard, Strand* strand) HMI_REQUIRES(shard.mutex);
    // `count` is the thread's own copy, alive until the thread ends.
    static void Run(std::shared_ptr<RpcPool> pool, const std::shared_ptr<RpcThreadCount>& count,
                    std::size_t index);
    void Loop(Worker& worker);

    const PoolLimits m_limits;
    const std::shared_ptr<RpcThreadCount> m_threadCount;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<Shard[]> m_shards;
    std::unique_ptr<Worker[]> m_workers;  // m_limits.maxThreads of them, started as needed
    // The workers started, in order: raised with m_control held, read without it.
    std::atomic<std::size_t> m_started{0};

    // Starting, ending and stopping threads; never taken on the way of an answer.
    Mutex m_control;
    std::condition_variable m_workerDone;  // notified as each worker is done
    std::vector<WorkerThread> m_threads HMI_GUARDED_BY(m_control);  // one per worker
    bool m_stopped HMI_GUARDED_BY(m_control) = false;
};

}  // namespace Host
}  // namespace Hmi
