// A few threads that stand for the runtime's RPC threads: tests post answers here so that they
// arrive on other threads than the one that sent the call, never inside IRpcCall::Call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "support/fake_runtime.h"

namespace Hmi {
namespace Testing {

class RpcThreads {
  public:
    explicit RpcThreads(std::size_t threadCount = 2);
    // Runs what is still queued, then joins. Must not be destroyed from one of its own tasks.
    ~RpcThreads();
    RpcThreads(const RpcThreads&) = delete;
    RpcThreads& operator=(const RpcThreads&) = delete;

    // Runs `task` on one of the threads. A task that throws is reported as a test failure.
    void post(std::function<void()> task);
    // True once every task posted so far has finished; false when the timeout ran out first.
    bool waitIdle(std::chrono::milliseconds timeout = kDefaultWait);

    // Platform::CurrentThreadId of each thread, known from construction on.
    std::vector<std::uint32_t> threadIds() const { return m_threadIds; }
    bool isPoolThread(std::uint32_t threadId) const;

    // Posts one answer to `callback`, as the runtime delivers it: the callback holds a reference
    // until the delivery returns, and the arguments are copies, so the caller's may go away.
    // A null `data` or `metaInfo` is passed on as null.
    void deliverAnswer(IRpcTargetCallback* callback, const RpcAddress& address,
                       std::uint32_t operationType, std::uint32_t method, const BlobVar* data,
                       const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows);
    void deliverIndication(IRpcTargetCallback* callback, const RpcAddress& address,
                           std::uint32_t operationType, std::uint32_t method, const BlobVar* data,
                           const BlobVar* metaInfo);

  private:
    void run(std::size_t index);

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_unfinished = 0;  // queued plus running
    bool m_stopping = false;
    std::vector<std::uint32_t> m_threadIds;
    std::vector<std::thread> m_threads;
};

}  // namespace Testing
}  // namespace Hmi
