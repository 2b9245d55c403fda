// How a thread of the host waits for work or an answer that another thread hands it: it spins
// for a bounded time on the waiter's own condition, then sleeps on a condition variable. Work
// that follows work closely (a busy plant) is taken without a sleep and a wake in between; a
// waiter with nothing to do sleeps and costs no processor time. The spin adapts: a wait that
// outlasted the whole spin halves the next one (spinning then only burns a core that a busy
// machine needs), a wait that a full spin would have covered restores it.
//
// One waiter per Handoff. The condition is the waiter's own (an atomic it reads, with the default
// sequentially consistent order); the other side changes it the same way and then calls Wake,
// which costs a lock and a notification only when the waiter has gone to sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hmi/platform.h"

namespace Hmi {
namespace Host {

class Handoff {
  public:
    // Covers a round trip of a busy client (a client waits for its answer while the service
    // writes it; the RPC thread waits for the next call meanwhile) with room for a late thread:
    // at 20 us a wait that was once woken late outlasted the spin, the spin shrank and every
    // answer paid two sleeps and wakes (26 us a call instead of 15 us).
    static constexpr std::chrono::microseconds kDefaultSpin{50};

    explicit Handoff(std::chrono::nanoseconds spin = kDefaultSpin) noexcept;
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Returns once `ready()` is true.
    template <typename Ready>
    void Wait(Ready ready) {
        const auto start = std::chrono::steady_clock::now();
        if (Spin(ready, start)) {
            return;
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_sleeping.store(true);
            while (!ready()) {
                m_wake.wait(lock);
            }
            m_sleeping.store(false);
        }
        Learn(start);
    }

    // As Wait; false when `deadline` passed first.
    template <typename Ready>
    bool WaitUntil(Ready ready, std::chrono::steady_clock::time_point deadline) {
        const auto start = std::chrono::steady_clock::now();
        if (Spin(ready, start)) {
            return true;
        }
        bool met = true;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_sleeping.store(true);
            while (!(met = ready())) {
                if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout) {
                    met = ready();
                    break;
                }
            }
            m_sleeping.store(false);
        }
        Learn(start);
        return met;
    }

    // After the waiter's condition was made true: wakes the waiter if it sleeps.
    void Wake() {
        if (m_sleeping.load()) {
            // Taken and left at once: the waiter is either still before its last look at the
            // condition (holding the lock) or inside the wait, where the notification reaches it.
            { std::lock_guard<std::mutex> lock(m_mutex); }
            m_wake.notify_one();
        }
    }

    // True while the waiter sleeps (not while it spins).
    bool Sleeping() const noexcept { return m_sleeping.load(); }
    // How long the next wait spins; the waiter's own thread only.
    std::chrono::nanoseconds NextSpin() const noexcept { return m_nextSpin; }

  private:
    template <typename Ready>
    bool Spin(Ready& ready, std::chrono::steady_clock::time_point start) {
        if (ready()) {
            return true;
        }
        if (m_nextSpin.count() <= 0) {
            return false;
        }
        const auto until = start + m_nextSpin;
        for (;;) {
            // The clock is read now and then only: a read costs as much as many looks.
            for (int i = 0; i < 32; ++i) {
                Platform::CpuRelax();
                if (ready()) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
        }
    }

    // After a wait that slept: would the full spin have covered it?
    void Learn(std::chrono::steady_clock::time_point start) noexcept {
        if (std::chrono::steady_clock::now() - start <= m_spin) {
            m_nextSpin = m_spin;
        } else {
            m_nextSpin /= 2;
            if (m_nextSpin < kShortestSpin) {
                m_nextSpin = std::chrono::nanoseconds::zero();
            }
        }
    }

    static constexpr std::chrono::nanoseconds kShortestSpin{100};
    const std::chrono::nanoseconds m_spin;
    std::chrono::nanoseconds m_nextSpin;  // the waiter's own
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_sleeping{false};
};

}  // namespace Host
}  // namespace Hmi
