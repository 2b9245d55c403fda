#include "host/runtime/handoff.h"

#include <thread>

namespace Hmi {
namespace Host {

namespace {

// On one core the other side cannot run while we spin.
bool WorthSpinning() {
    static const bool several = std::thread::hardware_concurrency() > 1;
    return several;
}

}  // namespace

Handoff::Handoff(std::chrono::nanoseconds spin) noexcept
    : m_spin(WorthSpinning() ? spin : std::chrono::nanoseconds::zero()), m_nextSpin(m_spin) {}

}  // namespace Host
}  // namespace Hmi
