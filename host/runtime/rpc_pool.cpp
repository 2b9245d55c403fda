#include "host/runtime/rpc_pool.h"

#include <algorithm>
#include <utility>

#include "hmi/platform.h"

namespace Hmi {
namespace Host {

namespace {

// The thread's RunsHere, innermost first.
thread_local RpcPool::RunsHere* t_runsHere = nullptr;

}  // namespace

PoolLimits LimitsFor(ThreadingModel model, int minimum, int maximum) {
    PoolLimits limits;
    if (model == TMD_STA) {
        return limits;
    }
    limits.minThreads = static_cast<std::size_t>(std::max(minimum, 1));
    limits.maxThreads = maximum > 0 ? static_cast<std::size_t>(maximum) : kDefaultMaxThreads;
    limits.maxThreads = std::max(limits.maxThreads, limits.minThreads);
    return limits;
}

class RpcPool::FunctionTask final : public TaskNode {
  public:
    explicit FunctionTask(Task task) : m_task(std::move(task)) {}
    void Run() override { m_task(); }
    void Release() noexcept override { delete this; }

  private:
    ~FunctionTask() override = default;
    Task m_task;
};

RpcPool::RpcPool(PoolLimits limits, std::shared_ptr<RpcThreadCount> threadCount)
    : m_limits(limits),
      m_threadCount(std::move(threadCount)),
      m_shards(new Shard[kShards]),
      m_workers(new Worker[std::max<std::size_t>(limits.maxThreads, 1)]),
      m_threads(std::max<std::size_t>(limits.maxThreads, 1)) {}

std::shared_ptr<RpcPool> RpcPool::Start(PoolLimits limits,
                                        std::shared_ptr<RpcThreadCount> threadCount) {
    limits.maxThreads = std::max<std::size_t>({limits.maxThreads, limits.minThreads, 1});
    std::shared_ptr<RpcPool> pool(new RpcPool(limits, std::move(threadCount)));
    LockGuard lock(pool->m_control);
    for (std::size_t i = 0; i < limits.minThreads; ++i) {
        pool->StartWorkerLocked();
    }
    return pool;
}

RpcPool::~RpcPool() {
    Stop(std::chrono::milliseconds(5000));
    // Every thread has ended (each held the pool); what is left is memory.
    for (std::size_t i = 0; i < kShards; ++i) {
        for (Strand* strand = m_shards[i].owned; strand != nullptr;) {
            Strand* const next = strand->nextOwned;
            for (TaskNode* node = strand->first; node != nullptr;) {
                TaskNode* const following = node->m_next;
                node->Release();
                node = following;
            }
            delete strand;
            strand = next;
        }
    }
}

RpcPool::Shard& RpcPool::ShardOf(const StrandKey& key) noexcept {
    // Context ids are consecutive: a multiplicative hash spreads them over the shards.
    const std::uint32_t hash = (key.contextId * 0x9E3779B1u) ^ (key.systemId * 0x85EBCA77u);
    return m_shards[(hash >> 16) % kShards];
}

bool RpcPool::StartWorkerLocked() {
    const std::size_t index = m_started.load();
    if (m_stopped || index >= m_limits.maxThreads) {
        return false;
    }
    m_threadCount->Add();
    // The thread holds the pool, so a pool stopped from its own thread outlives that thread.
    m_threads[index].thread = std::thread(&RpcPool::Run, shared_from_this(), m_threadCount, index);
    m_started.store(index + 1);
    return true;
}

void RpcPool::Run(std::shared_ptr<RpcPool> pool, const std::shared_ptr<RpcThreadCount>& count,
                  std::size_t index) {
    Worker& worker = pool->m_workers[index];
    {
        LockGuard lock(pool->m_control);
        pool->m_threads[index].id = Platform::CurrentThreadId();
    }
    pool->Loop(worker);
    {
        LockGuard lock(pool->m_control);
        pool->m_threads[index].done = true;
    }
    pool->m_workerDone.notify_all();
    // Gone before the count says so: nothing of the pool runs on this thread afterwards.
    pool.reset();
    count->Done();
}

void RpcPool::Loop(Worker& worker) {
    for (;;) {
        Strand* strand = PopOwn(worker);
        if (strand == nullptr) {
            strand = Steal(worker);
        }
        if (strand == nullptr) {
            // While spinning, the other threads' queues are looked at now and then only: their
            // counts sit on lines that their posters write, and every look of every idle thread
            // pulls them over (the 8-client profile: the largest growth of a call's processor
            // time after the spins themselves). Before it sleeps, and when woken, it looks.
            unsigned int looks = 0;
            worker.handoff.Wait([&] {
                return worker.queued.load() != 0 || m_stopping.load() ||
                       (((++looks & 15u) == 0 || worker.handoff.Sleeping()) &&
                        WorkElsewhere(worker));
            });
            if (m_stopping.load()) {
                return;
            }
            continue;
        }
        if (!RunOne(worker, strand)) {
            return;
        }
    }
}

bool RpcPool::RunOne(Worker& worker, Strand* strand) {
    Shard& shard = ShardOf(strand->key);
    TaskNode* node = nullptr;
    {
        LockGuard lock(shard.mutex);
        if (shard.stopping) {
            return false;
        }
        node = TakeFirstLocked(strand);
    }
    if (node != nullptr) {
        // Set before the queue is looked at, as Enqueue queues before it looks at the flag: one
        // of the two sees the other, so no strand waits behind this task while a thread sleeps.
        worker.running.store(true);
        if (worker.queued.load() != 0) {
            WakeIdle(worker);
        }
        node->Run();
        // Enqueue may miss this and not wake anyone: the thread looks at its own queue next.
        worker.running.store(false, std::memory_order_release);
        // Whatever the task holds goes before a lock is taken again.
        node->Release();
    }
    bool more = false;
    {
        LockGuard lock(shard.mutex);
        strand->running = false;
        if (shard.stopping) {
            return false;
        }
        more = RequeueOrRetireLocked(shard, strand);
    }
    if (more) {
        // To the back: one busy call does not starve the others.
        Enqueue(worker, strand);
    } else {
        worker.load.fetch_sub(1);
    }
    return true;
}

RpcPool::TaskNode* RpcPool::TakeFirstLocked(Strand* strand) {
    // A queued strand always has a task; an empty one just goes idle.
    TaskNode* const node = strand->first;
    if (node != nullptr) {
        strand->first = node->m_next;
        if (strand->first == nullptr) {
            strand->last = nullptr;
        }
        node->m_next = nullptr;
    }
    strand->queued = false;
    strand->running = true;
    return node;
}

bool RpcPool::RequeueOrRetireLocked(Shard& shard, Strand* strand) {
    if (strand->first != nullptr) {
        strand->queued = true;
        return true;
    }
    for (Strand** link = &shard.active; *link != nullptr; link = &(*link)->nextInShard) {
        if (*link == strand) {
            *link = strand->nextInShard;
            break;
        }
    }
    strand->nextInShard = shard.spare;
    shard.spare = strand;
    return false;
}

RpcPool::RunsHere::RunsHere(RpcPool& pool) noexcept : m_pool(pool), m_outer(t_runsHere) {
    t_runsHere = this;
}

RpcPool::RunsHere::~RunsHere() {
    Run();
    t_runsHere = m_outer;
}

void RpcPool::ReadyList::Push(Strand* strand) noexcept {
    strand->nextReady = nullptr;
    if (last != nullptr) {
        last->nextReady = strand;
    } else {
        first = strand;
    }
    last = strand;
}

RpcPool::Strand* RpcPool::ReadyList::Pop() noexcept {
    Strand* const strand = first;
    if (strand != nullptr) {
        first = strand->nextReady;
        if (first == nullptr) {
            last = nullptr;
        }
    }
    return strand;
}

void RpcPool::RunsHere::Add(Strand* strand) {
    m_ready.Push(strand);
}

void RpcPool::RunsHere::Run() {
    while (Strand* const strand = m_ready.Pop()) {
        m_pool.RunHere(strand);
    }
}

void RpcPool::RunHere(Strand* strand) {
    Shard& shard = ShardOf(strand->key);
    for (std::size_t ran = 0; ran < RunsHere::kTasksHere; ++ran) {
        TaskNode* node = nullptr;
        {
            LockGuard lock(shard.mutex);
            // What Stop dropped, it releases.
            if (shard.stopping) {
                return;
            }
            node = TakeFirstLocked(strand);
        }
        if (node != nullptr) {
            node->Run();
            node->Release();
        }
        LockGuard lock(shard.mutex);
        strand->running = false;
        if (shard.stopping || !RequeueOrRetireLocked(shard, strand)) {
            return;
        }
    }
    // Still queued, with tasks: an RPC thread goes on with it.
    Enqueue(Choose(strand->key), strand);
}

void RpcPool::Enqueue(Worker& worker, Strand* strand) {
    {
        LockGuard lock(worker.mutex);
        worker.ready.Push(strand);
        worker.queued.fetch_add(1);
    }
    worker.handoff.Wake();
    if (worker.running.load()) {
        WakeIdle(worker);
    }
}

void RpcPool::WakeIdle(const Worker& busy) {
    const std::size_t started = m_started.load();
    for (std::size_t i = 0; i < started; ++i) {
        Worker& worker = m_workers[i];
        if (&worker != &busy && worker.handoff.Sleeping()) {
            worker.handoff.Wake();
            return;
        }
    }
}

RpcPool::Strand* RpcPool::PopOwn(Worker& worker) {
    if (worker.queued.load() == 0) {
        return nullptr;
    }
    LockGuard lock(worker.mutex);
    Strand* const strand = worker.ready.Pop();
    if (strand != nullptr) {
        worker.queued.fetch_sub(1);
    }
    return strand;
}

bool RpcPool::WorkElsewhere(const Worker& worker) const {
    const std::size_t started = m_started.load();
    for (std::size_t i = 0; i < started; ++i) {
        if (&m_workers[i] != &worker && m_workers[i].queued.load() != 0) {
            return true;
        }
    }
    return false;
}

RpcPool::Strand* RpcPool::Steal(Worker& worker) {
    const std::size_t started = m_started.load();
    for (std::size_t i = 0; i < started; ++i) {
        Worker& victim = m_workers[i];
        if (&victim == &worker) {
            continue;
        }
        if (Strand* const strand = PopOwn(victim)) {
            worker.load.fetch_add(1);
            victim.load.fetch_sub(1);
            return strand;
        }
    }
    return nullptr;
}

bool RpcPool::TryClaim(Worker& worker) noexcept {
    // Looked at before the exchange: a failed exchange still takes the line from its owner.
    std::size_t idle = 0;
    return worker.load.load(std::memory_order_relaxed) == 0 &&
           worker.load.compare_exchange_strong(idle, 1);
}

RpcPool::Worker& RpcPool::Choose(const StrandKey& key) {
    // The worker this thread's last post went to, when it is idle again: a client's calls then
    // keep meeting the same RPC thread, and the lines they share stay between those two cores.
    struct LastWorker {
        const RpcPool* pool = nullptr;
        std::size_t index = 0;
    };
    thread_local LastWorker t_last;
    for (;;) {
        const std::size_t started = m_started.load();
        if (t_last.pool == this && t_last.index < started && TryClaim(m_workers[t_last.index])) {
            return m_workers[t_last.index];
        }
        // Different calls start their search at different threads.
        const std::size_t first = started != 0 ? (key.contextId + key.systemId) % started : 0;
        for (std::size_t i = 0; i < started; ++i) {
            const std::size_t index = (first + i) % started;
            if (TryClaim(m_workers[index])) {
                t_last = LastWorker{this, index};
                return m_workers[index];
            }
        }
        {
            LockGuard lock(m_control);
            if (m_started.load() != started) {
                continue;  // another one started meanwhile: look again
            }
            if (StartWorkerLocked()) {
                Worker& fresh = m_workers[started];
                fresh.load.fetch_add(1);
                t_last = LastWorker{this, started};
                return fresh;
            }
        }
        if (started == 0) {
            // Stopped before any thread ran: the first slot keeps what Stop drops.
            m_workers[0].load.fetch_add(1);
            return m_workers[0];
        }
        // Every thread busy and no more allowed: the least loaded one queues it.
        Worker* least = &m_workers[first];
        for (std::size_t i = 1; i < started; ++i) {
            Worker& worker = m_workers[(first + i) % started];
            if (worker.load.load() < least->load.load()) {
                least = &worker;
            }
        }
        least->load.fetch_add(1);
        return *least;
    }
}

bool RpcPool::Post(const StrandKey& key, Task task) {
    if (m_stopping.load()) {
        return false;
    }
    // Made before any lock is taken.
    auto* node = new FunctionTask(std::move(task));
    if (!Post(key, static_cast<TaskNode*>(node))) {
        node->Release();
        return false;
    }
    return true;
}

bool RpcPool::Post(const StrandKey& key, TaskNode* node) {
    if (m_stopping.load()) {
        return false;
    }
    node->m_next = nullptr;
    // A strand, when no spare one is left, is made before any lock is taken.
    Shard& shard = ShardOf(key);
    Strand* made = nullptr;
    Strand* ready = nullptr;
    for (;;) {
        UniqueLock lock(shard.mutex);
        if (shard.stopping) {
            if (made != nullptr) {
                made->nextOwned = shard.owned;
                shard.owned = made;
            }
            return false;
        }
        Strand* strand = shard.active;
        while (strand != nullptr &&
               (strand->key.contextId != key.contextId || strand->key.systemId != key.systemId)) {
            strand = strand->nextInShard;
        }
        if (strand == nullptr) {
            if (made != nullptr) {
                made->nextOwned = shard.owned;
                shard.owned = made;
                strand = made;
                made = nullptr;
            } else if (shard.spare != nullptr) {
                strand = shard.spare;
                shard.spare = strand->nextInShard;
            } else {
                lock.Unlock();
                made = new Strand();
                continue;
            }
            strand->key = key;
            strand->nextInShard = shard.active;
            shard.active = strand;
        }
        if (strand->last != nullptr) {
            strand->last->m_next = node;
        } else {
            strand->first = node;
        }
        strand->last = node;
        if (!strand->queued && !strand->running) {
            strand->queued = true;
            ready = strand;
        }
        if (made != nullptr) {
            // Made for nothing: another post made the strand meanwhile; kept as a spare.
            made->nextOwned = shard.owned;
            shard.owned = made;
            made->nextInShard = shard.spare;
            shard.spare = made;
        }
        break;
    }
    if (ready != nullptr) {
        RunsHere* const here = t_runsHere;
        if (here != nullptr && &here->m_pool == this) {
            here->Add(ready);
        } else {
            Enqueue(Choose(key), ready);
        }
    }
    return true;
}

void RpcPool::Stop(std::chrono::milliseconds wait) {
    {
        LockGuard lock(m_control);
        if (m_stopped) {
            return;
        }
        m_stopped = true;
    }
    m_stopping.store(true);
    TaskNode* dropped = nullptr;
    for (std::size_t i = 0; i < kShards; ++i) {
        Shard& shard = m_shards[i];
        LockGuard lock(shard.mutex);
        shard.stopping = true;
        for (Strand* strand = shard.active; strand != nullptr; strand = strand->nextInShard) {
            if (strand->last != nullptr) {
                strand->last->m_next = dropped;
                dropped = strand->first;
                strand->first = nullptr;
                strand->last = nullptr;
            }
        }
    }
    const std::size_t started = m_started.load();
    for (std::size_t i = 0; i < started; ++i) {
        m_workers[i].handoff.Wake();
    }

    const std::uint32_t self = Platform::CurrentThreadId();
    std::vector<std::thread> join;
    {
        UniqueLock lock(m_control);
        const auto othersDone = [this, self, started]() HMI_REQUIRES(m_control) {
            for (std::size_t i = 0; i < started; ++i) {
                if (!m_threads[i].done && m_threads[i].id != self) {
                    return false;
                }
            }
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!othersDone()) {
            if (lock.WaitUntil(m_workerDone, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        for (std::size_t i = 0; i < started; ++i) {
            WorkerThread& worker = m_threads[i];
            if (worker.done && worker.id != self) {
                join.push_back(std::move(worker.thread));
            } else if (worker.thread.joinable()) {
                // The calling thread, or one that is stuck in its answer: it ends by itself,
                // holding the pool until then.
                worker.thread.detach();
            }
        }
    }
    for (std::thread& thread : join) {
        thread.join();
    }
    // The dropped tasks are destroyed here, without a lock: what they captured may run code.
    while (dropped != nullptr) {
        TaskNode* const next = dropped->m_next;
        dropped->Release();
        dropped = next;
    }
}

std::size_t RpcPool::ThreadCount() {
    return m_started.load();
}

std::vector<std::uint32_t> RpcPool::ThreadIds() {
    LockGuard lock(m_control);
    std::vector<std::uint32_t> ids;
    const std::size_t started = m_started.load();
    ids.reserve(started);
    for (std::size_t i = 0; i < started; ++i) {
        ids.push_back(m_threads[i].id);
    }
    return ids;
}

std::size_t RpcPool::SleepingThreads() {
    std::size_t sleeping = 0;
    const std::size_t started = m_started.load();
    for (std::size_t i = 0; i < started; ++i) {
        sleeping += m_workers[i].handoff.Sleeping() ? 1 : 0;
    }
    return sleeping;
}

}  // namespace Host
}  // namespace Hmi
