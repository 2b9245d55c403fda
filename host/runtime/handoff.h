// How a thread of the host waits for work or an answer that another thread hands it: it spins
// for a bounded time on the waiter's own condition, then sleeps on a condition variable. Work
// that follows work closely (a busy plant) is taken without a sleep and a wake in between; a
// waiter with nothing to do sleeps and costs no processor time.
//
// A spin is worth at most what it saves: a sleep and a wake. A Handoff built without a spin of
// its own measures that: every wait that slept tells how long it took from the other side's Wake
// until the waiter ran again, and the spin is bounded by that cost (seeded from the waits of the
// process's other hand-offs). A wait shorter than a wake is spun through; a longer one costs its
// spin, at most once more the wake it could not save, then it sleeps. The spin also adapts: a
// wait that outlasted the whole spin halves the next one (spinning then only burns a core that a
// busy machine needs), a wait that a full spin would have covered restores it.
//
// One waiter per Handoff. The condition is the waiter's own (an atomic it reads, with the default
// sequentially consistent order); the other side changes it the same way and then calls Wake,
// which costs a lock and a notification only when the waiter has gone to sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "hmi/annotated_mutex.h"
#include "hmi/platform.h"

namespace Hmi {
namespace Host {

class Handoff {
  public:
    // The most a measured spin may be: a round trip of a busy client (a client waits for its
    // answer while the service writes it; the RPC thread waits for the next call meanwhile) with
    // room for a late thread.
    static constexpr std::chrono::microseconds kDefaultSpin{50};
    // What a wake is taken to cost before any was measured.
    static constexpr std::chrono::microseconds kFirstWakeCost{10};

    // The spin bounded by the measured cost of a wake, at most kDefaultSpin.
    Handoff() noexcept;
    // A fixed spin, not bounded by what a wake costs.
    explicit Handoff(std::chrono::nanoseconds spin) noexcept;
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
            UniqueLock lock(m_mutex);
            m_wokenAt.store(0, std::memory_order_relaxed);
            m_sleeping.store(true);
            while (!ready()) {
                lock.Wait(m_wake);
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
            UniqueLock lock(m_mutex);
            m_wokenAt.store(0, std::memory_order_relaxed);
            m_sleeping.store(true);
            while (!(met = ready())) {
                if (lock.WaitUntil(m_wake, deadline) == std::cv_status::timeout) {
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
            // The first wake of a sleep tells the waiter when its answer came (and so what the
            // wake cost).
            std::int64_t none = 0;
            m_wokenAt.compare_exchange_strong(none, Ticks(std::chrono::steady_clock::now()),
                                              std::memory_order_relaxed);
            // Taken and left at once: the waiter is either still before its last look at the
            // condition (holding the lock) or inside the wait, where the notification reaches it.
            { LockGuard lock(m_mutex); }
            m_wake.notify_one();
        }
    }

    // True while the waiter sleeps (not while it spins).
    bool Sleeping() const noexcept { return m_sleeping.load(); }
    // How long the next wait spins; the waiter's own thread only.
    std::chrono::nanoseconds NextSpin() const noexcept { return m_nextSpin; }
    // What a wake costs as this waiter measured it (a Handoff with a fixed spin measures
    // nothing and gives zero); the waiter's own thread only.
    std::chrono::nanoseconds WakeCost() const noexcept { return m_wakeCost; }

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

    static std::int64_t Ticks(std::chrono::steady_clock::time_point at) noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }

    // After a wait that slept: what did its wake cost, and would the full spin have covered it?
    // Covered means the answer came within the spin: the wake's own delay does not count, or a
    // spin bounded by the wake cost, once halved, would never come back (every wait that sleeps
    // lasts at least a wake).
    void Learn(std::chrono::steady_clock::time_point start) noexcept {
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t wokenAt = m_wokenAt.load(std::memory_order_relaxed);
        if (m_measured) {
            Measure(now, wokenAt);
        }
        const auto answeredAfter =
            wokenAt != 0 ? std::chrono::nanoseconds(wokenAt - Ticks(start)) : now - start;
        if (answeredAfter <= m_spin) {
            m_nextSpin = m_spin;
        } else {
            m_nextSpin /= 2;
            if (m_nextSpin < kShortestSpin) {
                m_nextSpin = std::chrono::nanoseconds::zero();
            }
        }
    }

    // Folds the wake of the sleep that just ended into the cost, and bounds the spin by it.
    void Measure(std::chrono::steady_clock::time_point now, std::int64_t wokenAt) noexcept;

    static constexpr std::chrono::nanoseconds kShortestSpin{100};
    const bool m_measured;
    const std::chrono::nanoseconds m_ceiling;  // the longest spin
    std::chrono::nanoseconds m_wakeCost;       // the waiter's own, measured
    std::chrono::nanoseconds m_spin;           // the waiter's own: the full spin
    std::chrono::nanoseconds m_nextSpin;       // the waiter's own
    // Guards no field: the waiter's condition is its own atomic. Held by the waiter from its last
    // look at the condition until it sleeps, and taken by Wake before it notifies, so that no
    // wake falls between the two.
    Mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_sleeping{false};
    std::atomic<std::int64_t> m_wokenAt{0};  // steady clock ns of the first Wake of a sleep
};

}  // namespace Host
}  // namespace Hmi
