/*
 * Runs posted tasks on a fixed set of threads that share one queue under one mutex. A task counts
 * as unfinished from the moment post queues it until run has executed and destroyed it, which is
 * what waitIdle relies on. The two deliver methods wrap a callback in such a task, so a delivery
 * is queued, counted and waited for like other work. The condition m_idle serves first the start
 * of the threads and later waitIdle.
 */
#include "support/rpc_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "hmi/platform.h"
#include "support/counted_object.h"

namespace Hmi {
namespace Testing {

RpcThreads::RpcThreads(std::size_t threadCount) : m_threadIds(threadCount, 0) {
    for (std::size_t i = 0; i < threadCount; ++i) {
        m_threads.emplace_back([this, i] { run(i); });
    }
    // The ids are published before anything is posted, so threadIds() needs no lock.
    std::unique_lock<std::mutex> lock(m_mutex);
    // An id of 0 marks a thread that has not yet reached run: with two threads, ids {0, 812} keep
    // the constructor waiting.
    m_idle.wait(lock, [&] {
        return std::none_of(m_threadIds.begin(), m_threadIds.end(),
                            [](std::uint32_t id) { return id == 0; });
    });
}

RpcThreads::~RpcThreads() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so that a worker cannot find the flag unset and then miss the
        // notification before it sleeps.
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void RpcThreads::run(std::size_t index) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threadIds[index] = Platform::CurrentThreadId();
    }
    m_idle.notify_all();

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty()) {
            return;  // stopping, and nothing left to run
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The task runs unlocked: it may call post itself, and the other threads can take work
        // meanwhile.
        lock.unlock();
        // An exception that left the thread's function would end the whole test program, and the
        // count below would not be lowered.
        try {
            task();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "RPC thread task threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "RPC thread task threw";
        }
        // Whatever the task captured goes before it counts as finished.
        task = nullptr;
        lock.lock();
        if (--m_unfinished == 0) {
            m_idle.notify_all();
        }
    }
}

void RpcThreads::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        ++m_unfinished;
    }
    m_work.notify_one();
}

bool RpcThreads::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A task that posts another before it returns keeps the count above zero (1, 2, 1, 0), so one
    // wait covers the whole chain.
    return m_idle.wait_for(lock, timeout, [&] { return m_unfinished == 0; });
}

bool RpcThreads::isPoolThread(std::uint32_t threadId) const {
    return std::find(m_threadIds.begin(), m_threadIds.end(), threadId) != m_threadIds.end();
}

namespace {

// An empty optional stands for a null pointer, which keeps null distinct from an empty blob until
// PointerTo turns it back.
std::optional<BlobVar> CopyOf(const BlobVar* blob) {
    return blob != nullptr ? std::optional<BlobVar>(*blob) : std::nullopt;
}

const BlobVar* PointerTo(const std::optional<BlobVar>& blob) {
    return blob.has_value() ? &*blob : nullptr;
}

}  // namespace

void RpcThreads::deliverAnswer(IRpcTargetCallback* callback, const RpcAddress& address,
                               std::uint32_t operationType, std::uint32_t method,
                               const BlobVar* data, const BlobVar* metaInfo, std::int32_t result,
                               std::uint32_t moreFollows) {
    if (callback == nullptr) {
        ADD_FAILURE() << "deliverAnswer without a callback";
        return;
    }
    // The reference is taken on the posting thread, so the caller may drop its own as soon as this
    // returns.
    post([target = CountedRef<IRpcTargetCallback>::share(callback), address, operationType, method,
          dataCopy = CopyOf(data), metaCopy = CopyOf(metaInfo), result, moreFollows] {
        target->OnRpcCallback(address, operationType, method, PointerTo(dataCopy),
                              PointerTo(metaCopy), result, moreFollows);
    });
}

void RpcThreads::deliverIndication(IRpcTargetCallback* callback, const RpcAddress& address,
                                   std::uint32_t operationType, std::uint32_t method,
                                   const BlobVar* data, const BlobVar* metaInfo) {
    if (callback == nullptr) {
        ADD_FAILURE() << "deliverIndication without a callback";
        return;
    }
    post([target = CountedRef<IRpcTargetCallback>::share(callback), address, operationType, method,
          dataCopy = CopyOf(data), metaCopy = CopyOf(metaInfo)] {
        target->OnRpcIndication(address, operationType, method, PointerTo(dataCopy),
                                PointerTo(metaCopy));
    });
}

}  // namespace Testing
}  // namespace Hmi
