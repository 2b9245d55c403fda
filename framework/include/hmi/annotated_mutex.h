// Mutexes and scoped locks that Clang's thread safety analysis understands. The standard
// library's carry no annotations, so a field marked HMI_GUARDED_BY a std::mutex could never be
// checked; these are the same mutexes with the annotations on, and cost nothing beyond them.
//
//   Hmi::Mutex m_lock;
//   int m_count HMI_GUARDED_BY(m_lock) = 0;
//
//   { Hmi::LockGuard guard(m_lock); ++m_count; }
//   { Hmi::UniqueLock lock(m_lock); while (m_count == 0) { lock.Wait(m_changed); } }
//
// A waiting loop is written out (not a predicate handed to the condition variable) so that the
// analysis sees the condition read with the lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "hmi/platform.h"

namespace Hmi {

namespace Detail {
template <class Lockable>
struct NativeLock;
}  // namespace Detail

// std::mutex.
class HMI_CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() HMI_ACQUIRE() { m_mutex.lock(); }
    void unlock() HMI_RELEASE() { m_mutex.unlock(); }
    bool try_lock() HMI_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

  private:
    friend struct Detail::NativeLock<Mutex>;
    std::mutex m_mutex;
};

// A lock for a few instructions' work that two threads often want at the same moment (one
// thread ends what the other begins, as a request's block freed while the next call takes
// one): a waiter spins instead of sleeping, so neither side pays a sleep and a wake for a wait
// far shorter than either. It yields after a while, as the holder may have lost its core.
class HMI_CAPABILITY("mutex") SpinMutex {
  public:
    SpinMutex() = default;
    SpinMutex(const SpinMutex&) = delete;
    SpinMutex& operator=(const SpinMutex&) = delete;

    void lock() HMI_ACQUIRE() {
        unsigned int looks = 0;
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed)) {
                if (++looks < kLooksBeforeYield) {
                    Platform::CpuRelax();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() HMI_RELEASE() { m_held.store(false, std::memory_order_release); }
    bool try_lock() HMI_TRY_ACQUIRE(true) {
        return !m_held.load(std::memory_order_relaxed) &&
               !m_held.exchange(true, std::memory_order_acquire);
    }

  private:
    static constexpr unsigned int kLooksBeforeYield = 128;
    std::atomic<bool> m_held{false};
};

// std::shared_mutex: many readers or one writer.
class HMI_CAPABILITY("shared mutex") SharedMutex {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() HMI_ACQUIRE() { m_mutex.lock(); }
    void unlock() HMI_RELEASE() { m_mutex.unlock(); }
    void lock_shared() HMI_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() HMI_RELEASE_SHARED() { m_mutex.unlock_shared(); }

  private:
    std::shared_mutex m_mutex;
};

// Holds a lock exclusively for its scope: a Mutex, a SharedMutex or any other capability with
// lock() and unlock().
template <class Lockable>
class HMI_SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(Lockable& lockable) HMI_ACQUIRE(lockable) : m_lockable(lockable) {
        m_lockable.lock();
    }
    ~LockGuard() HMI_RELEASE() { m_lockable.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lockable& m_lockable;
};

// Holds a lock shared for its scope: a SharedMutex or any other capability with lock_shared()
// and unlock_shared().
template <class Lockable>
class HMI_SCOPED_CAPABILITY SharedLockGuard {
  public:
    explicit SharedLockGuard(Lockable& lockable) HMI_ACQUIRE_SHARED(lockable)
        : m_lockable(lockable) {
        m_lockable.lock_shared();
    }
    ~SharedLockGuard() HMI_RELEASE() { m_lockable.unlock_shared(); }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

  private:
    Lockable& m_lockable;
};

namespace Detail {
// What a UniqueLock holds and waits with: std::mutex and std::condition_variable for a Mutex; the
// lockable itself and std::condition_variable_any for any other.
template <class Lockable>
struct NativeLock {
    using Type = Lockable;
    using Condition = std::condition_variable_any;
    static Type& Of(Lockable& lockable) noexcept { return lockable; }
};
template <>
struct NativeLock<Mutex> {
    using Type = std::mutex;
    using Condition = std::condition_variable;
    static Type& Of(Mutex& mutex) noexcept { return mutex.m_mutex; }
};
}  // namespace Detail

// Holds a lock exclusively for its scope, may leave and take it again inside it, and waits on a
// condition variable with it (each wait leaves the lock while it sleeps and holds it again when
// it returns, which the analysis takes as held throughout).
template <class Lockable>
class HMI_SCOPED_CAPABILITY UniqueLock {
  public:
    using Condition = typename Detail::NativeLock<Lockable>::Condition;

    explicit UniqueLock(Lockable& lockable) HMI_ACQUIRE(lockable)
        : m_lock(Detail::NativeLock<Lockable>::Of(lockable)) {}
    ~UniqueLock() HMI_RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void Unlock() HMI_RELEASE() { m_lock.unlock(); }
    void Lock() HMI_ACQUIRE() { m_lock.lock(); }

    void Wait(Condition& condition) { condition.wait(m_lock); }
    template <class Clock, class Duration>
    std::cv_status WaitUntil(Condition& condition,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(m_lock, deadline);
    }
    template <class Rep, class Period>
    std::cv_status WaitFor(Condition& condition,
                           const std::chrono::duration<Rep, Period>& timeout) {
        return condition.wait_for(m_lock, timeout);
    }

  private:
    std::unique_lock<typename Detail::NativeLock<Lockable>::Type> m_lock;
};

}  // namespace Hmi
