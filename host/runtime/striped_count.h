// A count that many threads add to and that is seldom read: each thread adds to one of a few
// stripes on lines of their own, so that threads counting at once do not pass one cache line
// between them on every call; a read sums the stripes.
#pragma once

#include <atomic>
#include <cstddef>

namespace Hmi {
namespace Host {

class StripedCount {
  public:
    void Add() noexcept { m_stripes[Stripe()].value.fetch_add(1, std::memory_order_relaxed); }
    std::size_t Sum() const noexcept {
        std::size_t sum = 0;
        for (const Line& line : m_stripes) {
            sum += line.value.load(std::memory_order_relaxed);
        }
        return sum;
    }

  private:
    static constexpr std::size_t kStripes = 16;
    struct alignas(64) Line {
        std::atomic<std::size_t> value{0};
    };
    // Threads take stripes in turn, once each.
    static std::size_t Stripe() noexcept {
        static std::atomic<std::size_t> s_next{0};
        thread_local const std::size_t t_stripe =
            s_next.fetch_add(1, std::memory_order_relaxed) % kStripes;
        return t_stripe;
    }
    Line m_stripes[kStripes];
};

}  // namespace Host
}  // namespace Hmi
