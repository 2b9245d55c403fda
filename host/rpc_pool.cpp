/*
 * Runs posted tasks on a set of worker threads that grows under load. Post appends a task to the
 * strand of its key and puts an idle strand into m_ready; Loop takes the front strand, runs one of
 * its tasks and puts the strand back at the end if more are waiting. One mutex guards the strands,
 * the ready list, the workers and the stop flags, and it is released while a task runs, so tasks
 * may call Post or Stop. Every worker thread holds a reference to the pool, so it takes a call to
 * Stop to end them.
 */
#include "host/rpc_pool.h"

#include <algorithm>
#include <utility>

#include "hmi/platform.h"

namespace Hmi {
namespace Host {

void RpcThreadCount::Started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_live;
}

void RpcThreadCount::Ended() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_live;
    // Notified under the lock, so WaitNone cannot return before this thread has let go of the
    // mutex.
    m_changed.notify_all();
}

bool RpcThreadCount::WaitNone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_live == 0; });
}

std::size_t RpcThreadCount::Live() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}

PoolLimits LimitsFor(ThreadingModel model, int minimum, int maximum) {
    PoolLimits limits;
    // STA keeps the defaults, one thread and no growth, whatever was asked for.
    if (model == TMD_STA) {
        return limits;
    }
    limits.minThreads = static_cast<std::size_t>(std::max(minimum, 1));
    limits.maxThreads = maximum > 0 ? static_cast<std::size_t>(maximum) : kDefaultMaxThreads;
    // A minimum above the maximum wins: minimum 6 and maximum 0 give first 6 and 4, then 6 and 6.
    limits.maxThreads = std::max(limits.maxThreads, limits.minThreads);
    return limits;
}

RpcPool::RpcPool(PoolLimits limits, std::shared_ptr<RpcThreadCount> threadCount)
    : m_limits(limits), m_threadCount(std::move(threadCount)) {}

std::shared_ptr<RpcPool> RpcPool::Start(PoolLimits limits,
                                        std::shared_ptr<RpcThreadCount> threadCount) {
    std::shared_ptr<RpcPool> pool(new RpcPool(limits, std::move(threadCount)));
    // StartWorker needs the lock, and the new threads wait for it at the top of Loop until all of
    // them are entered.
    std::lock_guard<std::mutex> lock(pool->m_mutex);
    for (std::size_t i = 0; i < limits.minThreads; ++i) {
        pool->StartWorker();
    }
    return pool;
}

// Workers keep the pool alive until they leave Loop, so a pool that had any was stopped before and
// Stop returns at once here.
RpcPool::~RpcPool() {
    Stop(std::chrono::milliseconds(5000));
}

void RpcPool::StartWorker() {
    // Counted before the thread exists, so WaitNone cannot miss a thread that is just starting.
    m_threadCount->Started();
    const std::size_t index = m_workers.size();
    m_workers.emplace_back();
    // The thread holds the pool, so a pool stopped from its own thread outlives that thread.
    m_workers.back().thread = std::thread(&RpcPool::Run, shared_from_this(), m_threadCount, index);
}

void RpcPool::Run(std::shared_ptr<RpcPool> pool, const std::shared_ptr<RpcThreadCount>& count,
                  std::size_t index) {
    pool->Loop(index);
    {
        std::lock_guard<std::mutex> lock(pool->m_mutex);
        pool->m_workers[index].done = true;
        pool->m_workerDone.notify_all();
    }
    // Gone before the count says so: nothing of the pool runs on this thread afterwards.
    pool.reset();
    count->Ended();
}

void RpcPool::Loop(std::size_t index) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_workers[index].id = Platform::CurrentThreadId();
    for (;;) {
        while (!m_stopping && m_ready.empty()) {
            ++m_idle;
            m_work.wait(lock);
            --m_idle;
        }
        // Checked before a task is taken: stopping drops what is queued instead of working it off.
        if (m_stopping) {
            return;
        }
        const std::shared_ptr<Strand> strand = m_ready.front();
        m_ready.pop_front();
        strand->queued = false;
        // Set under the same lock that clears queued, so a Post during the task only appends and
        // no second worker takes this strand.
        strand->running = true;
        Task task = std::move(strand->tasks.front());
        strand->tasks.pop_front();
        lock.unlock();
        task();
        // Whatever the task captured goes before the lock is taken again.
        task = nullptr;
        lock.lock();
        strand->running = false;
        if (m_stopping) {
            return;
        }
        if (!strand->tasks.empty()) {
            // To the back: one busy call does not starve the others.
            strand->queued = true;
            m_ready.push_back(strand);
        } else {
            // An empty strand leaves the map, which would otherwise keep an entry for every past
            // call.
            const auto found = m_strands.find(strand->key);
            if (found != m_strands.end() && found->second == strand) {
                m_strands.erase(found);
            }
        }
    }
}

bool RpcPool::Post(const StrandKey& key, Task task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    std::shared_ptr<Strand>& strand = m_strands[key];
    if (strand == nullptr) {
        strand = std::make_shared<Strand>();
        strand->key = key;
    }
    strand->tasks.push_back(std::move(task));
    // A strand is in m_ready at most once and never while it runs; this keeps its tasks in order.
    if (!strand->queued && !strand->running) {
        strand->queued = true;
        m_ready.push_back(strand);
        // m_idle falls only when a woken worker has the lock again, so ready strands are weighed
        // against it: with 2 idle workers a third ready strand starts a thread, if the maximum
        // allows. At the maximum, busy workers find the strand before they wait.
        if (m_ready.size() > m_idle && m_workers.size() < m_limits.maxThreads) {
            StartWorker();
        } else {
            m_work.notify_one();
        }
    }
    return true;
}

void RpcPool::Stop(std::chrono::milliseconds wait) {
    std::map<StrandKey, std::shared_ptr<Strand>> dropped;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_stopping = true;
    // Taken out under the lock, destroyed at the end without it.
    dropped.swap(m_strands);
    m_ready.clear();
    m_work.notify_all();

    const std::uint32_t self = Platform::CurrentThreadId();
    const auto others_done = [this, self] {
        return std::all_of(m_workers.begin(), m_workers.end(), [self](const Worker& worker) {
            return worker.done || worker.id == self;
        });
    };
    m_workerDone.wait_for(lock, wait, others_done);
    std::vector<std::thread> join;
    for (Worker& worker : m_workers) {
        // A worker that is done has only its pool reference and the thread count left to give up,
        // so the join below is short.
        if (worker.done && worker.id != self) {
            join.push_back(std::move(worker.thread));
        } else if (worker.thread.joinable()) {
            // The calling thread, or one that is stuck in its answer: it ends by itself, holding
            // the pool until then.
            worker.thread.detach();
        }
    }
    lock.unlock();
    for (std::thread& thread : join) {
        thread.join();
    }
    // The dropped tasks are destroyed here, without the lock: what they captured may run code.
    dropped.clear();
}

std::size_t RpcPool::ThreadCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}

// A thread that has not reached Loop yet shows as 0, and ended workers stay in the list.
std::vector<std::uint32_t> RpcPool::ThreadIds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::uint32_t> ids;
    for (const Worker& worker : m_workers) {
        ids.push_back(worker.id);
    }
    return ids;
}

}  // namespace Host
}  // namespace Hmi
