#include "host/runtime/handoff.h"

#include <algorithm>
#include <thread>

namespace Hmi {
namespace Host {

namespace {

// On one core the other side cannot run while we spin.
bool WorthSpinning() {
    static const bool several = std::thread::hardware_concurrency() > 1;
    return several;
}

// The last wake cost any hand-off of the process measured: where a new one starts. Written only
// after a sleep, which costs far more than the store.
std::atomic<std::int64_t> s_wakeCostNs{
    std::chrono::duration_cast<std::chrono::nanoseconds>(Handoff::kFirstWakeCost).count()};

}  // namespace

Handoff::Handoff() noexcept
    : m_measured(WorthSpinning()),
      m_ceiling(WorthSpinning() ? std::chrono::nanoseconds(kDefaultSpin)
                                : std::chrono::nanoseconds::zero()),
      m_wakeCost(s_wakeCostNs.load(std::memory_order_relaxed)),
      m_spin(std::min(m_ceiling, std::max(m_wakeCost, kShortestSpin))),
      m_nextSpin(m_spin) {}

Handoff::Handoff(std::chrono::nanoseconds spin) noexcept
    : m_measured(false),
      m_ceiling(WorthSpinning() ? spin : std::chrono::nanoseconds::zero()),
      m_wakeCost(std::chrono::nanoseconds::zero()),
      m_spin(m_ceiling),
      m_nextSpin(m_spin) {}

void Handoff::Measure(std::chrono::steady_clock::time_point now, std::int64_t wokenAt) noexcept {
    if (wokenAt == 0) {
        return;  // a deadline or a spurious wake: nothing measured
    }
    // A wake delayed beyond the longest spin is counted as the longest spin: one stall of a busy
    // machine does not make every later wait spin for it.
    const std::chrono::nanoseconds sample =
        std::clamp(std::chrono::nanoseconds(Ticks(now) - wokenAt), std::chrono::nanoseconds::zero(),
                   m_ceiling);
    // Three parts the old cost, one part the new: a few wakes move it, one does not.
    m_wakeCost = (m_wakeCost * 3 + sample) / 4;
    s_wakeCostNs.store(m_wakeCost.count(), std::memory_order_relaxed);
    const bool full = m_nextSpin == m_spin;
    m_spin = std::min(m_ceiling, std::max(m_wakeCost, kShortestSpin));
    if (full || m_nextSpin > m_spin) {
        m_nextSpin = m_spin;
    }
}

}  // namespace Host
}  // namespace Hmi
