// One host thread that runs tasks when they are due: the plant's timer for delayed answer parts,
// and the thread on which the runtime raises its events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "hmi/annotated_mutex.h"

namespace Hmi {
namespace Host {

class TaskThread {
  public:
    using Task = std::function<void()>;

    TaskThread();
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Runs `task` after `delay`; tasks due at the same time run in the order posted. False once
    // the thread is stopping.
    bool Post(std::chrono::milliseconds delay, Task task);
    // Drops the tasks not yet run and joins the thread after its current task; never from one of
    // its own tasks.
    void Stop();
    bool IsCurrentThread() const;

  private:
    using Due = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    void Run();

    Mutex m_mutex;
    std::condition_variable m_changed;  // notified with each task posted first and at Stop
    // By due time, then in the order posted; a task leaves the map before it runs.
    std::map<Due, Task> m_tasks HMI_GUARDED_BY(m_mutex);
    std::uint64_t m_sequence HMI_GUARDED_BY(m_mutex) = 0;
    bool m_stopping HMI_GUARDED_BY(m_mutex) = false;  // once set, never cleared
    std::thread m_thread;                             // started by the constructor, joined by Stop
};

}  // namespace Host
}  // namespace Hmi
