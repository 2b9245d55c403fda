#include "host/runtime/pending_count.h"

namespace Hmi {
namespace Host {

void PendingCount::Add() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
}

void PendingCount::Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_count;
    m_changed.notify_all();
}

bool PendingCount::WaitNone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_count == 0; });
}

std::size_t PendingCount::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

}  // namespace Host
}  // namespace Hmi
