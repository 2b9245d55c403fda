// A count that many threads add to and that is seldom read: each thread adds to one of a few
// stripes on lines of their own, so that threads counting at once do not pass one cache line
// between them on every call; a read sums the stripes.
//
// ThreadStripe is the calling thread's stripe, for this count and for whatever else spreads its
// threads over kStripes lines the same way (ReadMostlyMutex's readers, the requests' blocks).
#pragma once

#include <atomic>
#include <cstddef>

namespace Hmi {

inline constexpr std::size_t kStripes = 16;

// Threads take stripes in turn, once each; a thread keeps its stripe for its life.
inline std::size_t ThreadStripe() noexcept {
    static std::atomic<std::size_t> s_next{0};
    thread_local const std::size_t t_stripe =
        s_next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return t_stripe;
}

class StripedCount {
  public:
    void Add() noexcept { m_stripes[ThreadStripe()].value.fetch_add(1, std::memory_order_relaxed); }
    std::size_t Sum() const noexcept {
        std::size_t sum = 0;
        for (const Line& line : m_stripes) {
            sum += line.value.load(std::memory_order_relaxed);
        }
        return sum;
    }

  private:
    struct alignas(64) Line {
        std::atomic<std::size_t> value{0};
    };
    Line m_stripes[kStripes];
};

}  // namespace Hmi
