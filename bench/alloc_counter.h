// Heap accounting for the benchmarks: the program that compiles alloc_counter.cpp replaces the
// global operator new and delete, so that every allocation of the process (the framework's and
// the module's shared code included) is counted, with the bytes it holds.
//
// Counts are process-wide. An allocation also counts as "ours" when the allocating thread is
// inside an OursScope: that is how a benchmark tells the module's allocations from the host's
// and the client's on the same threads.
//
// Counting writes lines that every allocating thread shares: a timed loop runs inside a
// NotCounted scope, and what it allocates is counted in a pass of its own, untimed.
#pragma once

#include <cstdint>

namespace Hmi {
namespace Bench {
namespace Alloc {

// Allocations since the program started, on every thread.
std::uint64_t Count() noexcept;
// Allocations made inside an OursScope, on every thread.
std::uint64_t OursCount() noexcept;
// Bytes held right now (usable size of every live block) and the most held since ResetPeak.
std::int64_t LiveBytes() noexcept;
std::int64_t PeakBytes() noexcept;
// Blocks held right now.
std::int64_t LiveBlocks() noexcept;
void ResetPeak() noexcept;

// Nothing is counted, on any thread, while one lives (from the start, everything is). The live
// bytes and blocks then miss what is allocated or freed meanwhile: read them only across
// stretches that are counted whole.
class NotCounted {
  public:
    NotCounted() noexcept;
    ~NotCounted();
    NotCounted(const NotCounted&) = delete;
    NotCounted& operator=(const NotCounted&) = delete;
};

// Marks the calling thread as running our code (true) or someone else's (false) until the
// scope ends; scopes nest.
class OursScope {
  public:
    explicit OursScope(bool ours) noexcept;
    ~OursScope();
    OursScope(const OursScope&) = delete;
    OursScope& operator=(const OursScope&) = delete;

  private:
    bool m_previous;
};

}  // namespace Alloc
}  // namespace Bench
}  // namespace Hmi
