/*
 * Keeps tasks sorted by due time and runs them one by one on its own thread. Post and Stop change
 * the shared state under m_mutex and wake that thread when its wait must change. Tasks run with
 * the mutex released, so they may call Post.
 */
#include "host/runtime/task_thread.h"

namespace Hmi {
namespace Host {

// m_thread is declared last, so every member Run uses exists before it starts.
TaskThread::TaskThread() : m_thread(&TaskThread::Run, this) {}

TaskThread::~TaskThread() {
    Stop();
}

bool TaskThread::Post(std::chrono::milliseconds delay, Task task) {
    LockGuard lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    const auto placed = m_tasks.emplace(Due(std::chrono::steady_clock::now() + delay, m_sequence++),
                                        std::move(task));
    // A task behind the first changes nothing the thread waits for: it is not woken.
    if (placed.first == m_tasks.begin()) {
        m_changed.notify_one();
    }
    return true;
}

void TaskThread::Stop() {
    // Outlives the lock, so destructors of captured objects run without m_mutex held.
    std::map<Due, Task> dropped;
    {
        LockGuard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_tasks);
        m_changed.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool TaskThread::IsCurrentThread() const {
    return std::this_thread::get_id() == m_thread.get_id();
}

void TaskThread::Run() {
    UniqueLock lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            lock.Wait(m_changed);
            continue;
        }
        const auto first = m_tasks.begin();
        if (first->first.first > std::chrono::steady_clock::now()) {
            lock.WaitUntil(m_changed, first->first.first);
            continue;
        }
        Task task = std::move(first->second);
        m_tasks.erase(first);
        lock.Unlock();
        task();
        // Frees the captures before locking again, since their destructors may call Post.
        task = nullptr;
        lock.Lock();
    }
}

}  // namespace Host
}  // namespace Hmi
