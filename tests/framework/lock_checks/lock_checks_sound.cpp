// Compiled, never run, by the lock checks' own test: every way the wrappers are meant to be used,
// which the analysis must accept without a warning.
#include <chrono>
#include <condition_variable>

#include "hmi/annotated_mutex.h"

namespace {

// Ties one field to each kind of mutex: m_count to the plain one, m_table to the shared one,
// m_spun to the spinning one.
class Guarded {
  public:
    void Exclusive() {
        Hmi::LockGuard guard(m_mutex);
        ++m_count;
    }
    // A shared hold is enough to read m_table; Write takes the same mutex exclusively.
    int Shared() {
        Hmi::SharedLockGuard guard(m_shared);
        return m_table;
    }
    void Write() {
        Hmi::LockGuard guard(m_shared);
        m_table = 1;
    }
    bool WaitAndLeave(std::chrono::steady_clock::time_point deadline) {
        Hmi::UniqueLock lock(m_mutex);
        // Checked in a loop, since a condition variable can wake without m_count having changed.
        while (m_count == 0) {
            if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
                return false;
            }
        }
        // Outside excludes the mutex and HeldPart requires it, so the lock is left for the first
        // and taken again before the second.
        lock.Unlock();
        Outside();
        lock.Lock();
        return HeldPart() != 0;
    }
    bool Try() {
        // Only the successful branch holds the mutex, so only that path unlocks it.
        if (!m_mutex.try_lock()) {
            return false;
        }
        ++m_count;
        m_mutex.unlock();
        return true;
    }
    int ByPredicate() {
        Hmi::LockGuard guard(m_mutex);
        // The analysis treats a lambda as a function of its own, so it must state the requirement
        // itself.
        const auto ready = [this]() HMI_REQUIRES(m_mutex) { return m_count; };
        return ready();
    }

    int Spun() {
        Hmi::LockGuard guard(m_spin);
        return ++m_spun;
    }

  private:
    int HeldPart() HMI_REQUIRES(m_mutex) { return m_count; }
    void Outside() HMI_EXCLUDES(m_mutex) {}

    Hmi::Mutex m_mutex;
    std::condition_variable m_changed;
    int m_count HMI_GUARDED_BY(m_mutex) = 0;
    Hmi::SharedMutex m_shared;
    int m_table HMI_GUARDED_BY(m_shared) = 0;
    Hmi::SpinMutex m_spin;
    int m_spun HMI_GUARDED_BY(m_spin) = 0;
};

}  // namespace

int main() {
    Guarded guarded;
    guarded.Exclusive();
    guarded.Write();
    return guarded.Shared() + guarded.Spun() + (guarded.Try() ? 1 : 0) + guarded.ByPredicate() +
           (guarded.WaitAndLeave(std::chrono::steady_clock::now()) ? 1 : 0);
}
