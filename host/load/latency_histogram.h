// A log-linear histogram of latencies in nanoseconds: exact below 256 ns, then 128 equal
// buckets per power of two (a bucket is at most 0.8 % of its values wide) up to about 73
// minutes; larger values count in the last bucket. Bounded memory (4608 counters), no
// allocation when recording.
//
// One thread records; any thread may read while it does (the counters are atomics written by
// their one writer, so a reader sees each counter whole, perhaps a few values behind). Each
// client thread keeps its own histogram, merged into one after the run: no lock, no shared cache
// line on the hot path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Hmi {
namespace Host {

class LatencyHistogram {
  public:
    static constexpr unsigned kSubBucketBits = 7;
    static constexpr std::uint64_t kSubBuckets = std::uint64_t{1} << kSubBucketBits;
    // The largest value told apart from larger ones: 2^42 - 1 ns.
    static constexpr unsigned kTopBit = 41;
    static constexpr std::uint64_t kMaxTrackable = (std::uint64_t{1} << (kTopBit + 1)) - 1;
    static constexpr std::size_t kBucketCount =
        static_cast<std::size_t>((kTopBit - kSubBucketBits + 1) * kSubBuckets + kSubBuckets);

    struct Bucket {
        std::uint64_t low = 0;   // the smallest value of the bucket, ns
        std::uint64_t high = 0;  // the largest value of the bucket, ns
        std::uint64_t count = 0;
    };

    LatencyHistogram();
    LatencyHistogram(const LatencyHistogram& other);
    LatencyHistogram& operator=(const LatencyHistogram& other);
    ~LatencyHistogram() = default;

    // By the one writing thread only.
    void Record(std::uint64_t nanoseconds) noexcept;
    // Adds every value of `other`; the caller is the one writer of this histogram.
    void Merge(const LatencyHistogram& other) noexcept;
    void Clear() noexcept;

    std::uint64_t Count() const noexcept;
    std::uint64_t Min() const noexcept;  // 0 when empty
    std::uint64_t Max() const noexcept;  // exact, also beyond kMaxTrackable
    double Mean() const noexcept;        // 0 when empty
    std::uint64_t Sum() const noexcept;  // of every value recorded
    // The value below or at which `percent` of the values lie, as the largest value of its
    // bucket, never below Min nor above Max; 0 when empty. 0 gives Min, 100 gives Max.
    std::uint64_t Percentile(double percent) const noexcept;
    // The buckets that hold values, in order.
    std::vector<Bucket> NonEmptyBuckets() const;
    // Adds the buckets and totals of a histogram written out before (NonEmptyBuckets, Sum, Min,
    // Max): afterwards it holds what it would hold had it recorded those values itself. False,
    // and nothing added, when a bucket is not one of this layout's or the counts disagree.
    bool AddWritten(const std::vector<Bucket>& buckets, std::uint64_t sum, std::uint64_t min,
                    std::uint64_t max) noexcept;

    static std::size_t BucketIndex(std::uint64_t nanoseconds) noexcept;
    static std::uint64_t BucketLow(std::size_t index) noexcept;
    static std::uint64_t BucketHigh(std::size_t index) noexcept;

  private:
    static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }

    std::unique_ptr<std::atomic<std::uint64_t>[]> m_buckets;
    std::atomic<std::uint64_t> m_count{0};
    std::atomic<std::uint64_t> m_sum{0};
    std::atomic<std::uint64_t> m_min{UINT64_MAX};
    std::atomic<std::uint64_t> m_max{0};
};

}  // namespace Host
}  // namespace Hmi
