// The allocation counter's interface without the counting, for programs that measure time across
// many threads: the replaced operator new would put shared counters on every allocation's path.
#include "alloc_counter.h"

namespace Hmi {
namespace Bench {
namespace Alloc {

std::uint64_t Count() noexcept {
    return 0;
}

std::uint64_t OursCount() noexcept {
    return 0;
}

std::int64_t LiveBytes() noexcept {
    return 0;
}

std::int64_t PeakBytes() noexcept {
    return 0;
}

std::int64_t LiveBlocks() noexcept {
    return 0;
}

void ResetPeak() noexcept {}

NotCounted::NotCounted() noexcept = default;

NotCounted::~NotCounted() = default;

OursScope::OursScope(bool ours) noexcept : m_previous(ours) {}

OursScope::~OursScope() {
    static_cast<void>(m_previous);  // nothing to restore
}

}  // namespace Alloc
}  // namespace Bench
}  // namespace Hmi
