/*
 * Keeps the count under a mutex and wakes waiters on each decrement. Every Done must follow its
 * own Add, since the count is unsigned.
 */
#include "host/runtime/pending_count.h"

namespace Hmi {
namespace Host {

void PendingCount::Add() {
    LockGuard lock(m_mutex);
    ++m_count;
}

void PendingCount::Done() {
    LockGuard lock(m_mutex);
    --m_count;
    m_changed.notify_all();
}

bool PendingCount::WaitNone(std::chrono::milliseconds timeout) {
    UniqueLock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_count != 0) {
        if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
            // The last Done may have come just as the time ran out.
            return m_count == 0;
        }
    }
    return true;
}

std::size_t PendingCount::Count() {
    LockGuard lock(m_mutex);
    return m_count;
}

}  // namespace Host
}  // namespace Hmi
