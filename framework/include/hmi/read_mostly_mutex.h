// A shared mutex for tables that every call reads and almost nothing changes: a reader counts
// itself on one of a few stripes of its own line instead of on the one word of a
// std::shared_mutex, which every reader of every thread writes (two writes of a shared line per
// lookup). A writer announces itself, waits until no reader is left and keeps readers out until
// it is done; it waits by yielding, as readers hold the lock only for a lookup.
//
// Meets SharedMutex for std::shared_lock, std::lock_guard, std::unique_lock and
// std::condition_variable_any, and is a capability for the compiler's lock checks (held through
// Hmi::LockGuard, Hmi::SharedLockGuard and Hmi::UniqueLock). Not recursive for writers; a thread
// holding it shared must not take it exclusively.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "hmi/annotated_mutex.h"
#include "hmi/striped_count.h"

namespace Hmi {

class HMI_CAPABILITY("read-mostly mutex") ReadMostlyMutex {
  public:
    ReadMostlyMutex() = default;
    ReadMostlyMutex(const ReadMostlyMutex&) = delete;
    ReadMostlyMutex& operator=(const ReadMostlyMutex&) = delete;

    void lock_shared() noexcept HMI_ACQUIRE_SHARED() {
        std::atomic<std::size_t>& readers = m_readers[ThreadStripe()].count;
        for (;;) {
            readers.fetch_add(1);
            if (!m_writing.load()) {
                return;
            }
            readers.fetch_sub(1);
            // Until the writer is done.
            std::lock_guard<std::mutex> wait(m_writer);
        }
    }
    void unlock_shared() noexcept HMI_RELEASE_SHARED() {
        m_readers[ThreadStripe()].count.fetch_sub(1);
    }

    void lock() HMI_ACQUIRE() {
        m_writer.lock();
        m_writing.store(true);
        for (const Line& line : m_readers) {
            while (line.count.load() != 0) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept HMI_RELEASE() {
        m_writing.store(false);
        m_writer.unlock();
    }

  private:
    struct alignas(64) Line {
        std::atomic<std::size_t> count{0};
    };

    Line m_readers[kStripes];
    alignas(64) std::atomic<bool> m_writing{false};
    std::mutex m_writer;
};

}  // namespace Hmi
