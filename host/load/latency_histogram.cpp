/*
 * Counts values into buckets of a log-linear layout and answers percentile questions from those
 * counts. BucketIndex, BucketLow and BucketHigh define the layout and have to stay exact inverses,
 * since Record files by the first and readers translate back through the other two. Count, sum,
 * minimum and maximum are kept beside the buckets, from the values before capping. Counters change
 * by a separate load and store, so two threads writing to one histogram would lose counts.
 */
#include "host/load/latency_histogram.h"

#include <algorithm>
#include <cmath>

namespace Hmi {
namespace Host {

namespace {

// Shifts until nothing is left: 300 gives 8. Zero gives 0, as one does, but BucketIndex handles
// values below 256 without asking.
unsigned HighestBit(std::uint64_t value) noexcept {
    unsigned bit = 0;
    while (value >>= 1) {
        ++bit;
    }
    return bit;
}

}  // namespace

LatencyHistogram::LatencyHistogram() : m_buckets(new std::atomic<std::uint64_t>[kBucketCount]()) {}

LatencyHistogram::LatencyHistogram(const LatencyHistogram& other) : LatencyHistogram() {
    Merge(other);
}

LatencyHistogram& LatencyHistogram::operator=(const LatencyHistogram& other) {
    // Clear would otherwise wipe the source before Merge reads it.
    if (this != &other) {
        Clear();
        Merge(other);
    }
    return *this;
}

std::size_t LatencyHistogram::BucketIndex(std::uint64_t nanoseconds) noexcept {
    const std::uint64_t value = std::min(nanoseconds, kMaxTrackable);
    if (value < 2 * kSubBuckets) {
        return static_cast<std::size_t>(value);
    }
    // Values with their highest bit at `bit` fall into 128 buckets of 2^shift each.
    const unsigned shift = HighestBit(value) - kSubBucketBits;
    // The shifted value lies in 128 to 255, so each shift continues where the one before ended:
    // 300 has shift 1 and lands in 128 + 150 = 278; kMaxTrackable has shift 34 and lands in 4607,
    // the last bucket.
    return static_cast<std::size_t>(shift * kSubBuckets + (value >> shift));
}

std::uint64_t LatencyHistogram::BucketLow(std::size_t index) noexcept {
    if (index < 2 * kSubBuckets) {
        return index;
    }
    // The quotient is one more than the shift because the shifted value itself adds at least 128.
    // Index 278 gives shift 1, sub 150 and the low bound 300.
    const std::uint64_t shift = index / kSubBuckets - 1;
    const std::uint64_t sub = index - shift * kSubBuckets;
    return sub << shift;
}

std::uint64_t LatencyHistogram::BucketHigh(std::size_t index) noexcept {
    if (index < 2 * kSubBuckets) {
        return index;
    }
    const std::uint64_t shift = index / kSubBuckets - 1;
    return BucketLow(index) + (std::uint64_t{1} << shift) - 1;
}

void LatencyHistogram::Record(std::uint64_t nanoseconds) noexcept {
    Add(m_buckets[BucketIndex(nanoseconds)], 1);
    Add(m_count, 1);
    Add(m_sum, nanoseconds);
    if (nanoseconds < m_min.load(std::memory_order_relaxed)) {
        m_min.store(nanoseconds, std::memory_order_relaxed);
    }
    if (nanoseconds > m_max.load(std::memory_order_relaxed)) {
        m_max.store(nanoseconds, std::memory_order_relaxed);
    }
}

void LatencyHistogram::Merge(const LatencyHistogram& other) noexcept {
    for (std::size_t i = 0; i < kBucketCount; ++i) {
        const std::uint64_t count = other.m_buckets[i].load(std::memory_order_relaxed);
        if (count != 0) {
            Add(m_buckets[i], count);
        }
    }
    Add(m_count, other.m_count.load(std::memory_order_relaxed));
    Add(m_sum, other.m_sum.load(std::memory_order_relaxed));
    // An empty `other` carries UINT64_MAX and 0 here, so it leaves both bounds as they were.
    m_min.store(std::min(m_min.load(std::memory_order_relaxed),
                         other.m_min.load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
    m_max.store(std::max(m_max.load(std::memory_order_relaxed),
                         other.m_max.load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
}

void LatencyHistogram::Clear() noexcept {
    for (std::size_t i = 0; i < kBucketCount; ++i) {
        m_buckets[i].store(0, std::memory_order_relaxed);
    }
    m_count.store(0, std::memory_order_relaxed);
    m_sum.store(0, std::memory_order_relaxed);
    m_min.store(UINT64_MAX, std::memory_order_relaxed);
    m_max.store(0, std::memory_order_relaxed);
}

std::uint64_t LatencyHistogram::Count() const noexcept {
    return m_count.load(std::memory_order_relaxed);
}

std::uint64_t LatencyHistogram::Min() const noexcept {
    // Hides the UINT64_MAX that m_min holds while nothing is recorded.
    return Count() == 0 ? 0 : m_min.load(std::memory_order_relaxed);
}

std::uint64_t LatencyHistogram::Max() const noexcept {
    return m_max.load(std::memory_order_relaxed);
}

double LatencyHistogram::Mean() const noexcept {
    const std::uint64_t count = Count();
    return count == 0 ? 0.0
                      : static_cast<double>(m_sum.load(std::memory_order_relaxed)) /
                            static_cast<double>(count);
}

std::uint64_t LatencyHistogram::Sum() const noexcept {
    return m_sum.load(std::memory_order_relaxed);
}

bool LatencyHistogram::AddWritten(const std::vector<Bucket>& buckets, std::uint64_t sum,
                                  std::uint64_t min, std::uint64_t max) noexcept {
    std::uint64_t count = 0;
    for (const Bucket& bucket : buckets) {
        const std::size_t index = BucketIndex(bucket.low);
        // Only the exact bounds of this layout pass: 300 to 301 does, 300 to 302 does not. The
        // checks all come before the first Add, so a refusal leaves the histogram untouched.
        if (BucketLow(index) != bucket.low || BucketHigh(index) != bucket.high ||
            bucket.count == 0) {
            return false;
        }
        count += bucket.count;
    }
    // An empty list is accepted and adds nothing; front() and back() below need at least one
    // bucket.
    if (count == 0) {
        return true;
    }
    // The bounds must fall into the first and last bucket, so the list is expected in ascending
    // order. A maximum beyond kMaxTrackable fits the last bucket, as BucketIndex caps it.
    if (min > max || BucketIndex(min) != BucketIndex(buckets.front().low) ||
        BucketIndex(max) != BucketIndex(buckets.back().low)) {
        return false;
    }
    for (const Bucket& bucket : buckets) {
        Add(m_buckets[BucketIndex(bucket.low)], bucket.count);
    }
    Add(m_count, count);
    Add(m_sum, sum);
    m_min.store(std::min(m_min.load(std::memory_order_relaxed), min), std::memory_order_relaxed);
    m_max.store(std::max(m_max.load(std::memory_order_relaxed), max), std::memory_order_relaxed);
    return true;
}

std::uint64_t LatencyHistogram::Percentile(double percent) const noexcept {
    const std::uint64_t count = Count();
    if (count == 0) {
        return 0;
    }
    if (percent <= 0.0) {
        return Min();
    }
    if (percent >= 100.0) {
        return Max();
    }
    const double share = percent / 100.0;
    // The wanted value's place in sorted order, from 1: 50 percent of 5 values is 2.5, rounded up
    // to the third. A rank of 0 would be met by an empty first bucket.
    const std::uint64_t rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(count))));
    std::uint64_t seen = 0;
    std::uint64_t value = Max();
    for (std::size_t i = 0; i < kBucketCount; ++i) {
        seen += m_buckets[i].load(std::memory_order_relaxed);
        if (seen >= rank) {
            value = BucketHigh(i);
            break;
        }
    }
    // Read while another thread records, the bounds may lag a value behind: no clamp between
    // bounds that could cross.
    value = std::min(value, Max());
    // With 300 as the only value, its bucket ends at 301 and the cap above gives 300. The lower
    // bound matters when every value is beyond kMaxTrackable: the last bucket ends below them all.
    return std::max(value, std::min(Min(), Max()));
}

std::vector<LatencyHistogram::Bucket> LatencyHistogram::NonEmptyBuckets() const {
    std::vector<Bucket> buckets;
    for (std::size_t i = 0; i < kBucketCount; ++i) {
        const std::uint64_t count = m_buckets[i].load(std::memory_order_relaxed);
        if (count != 0) {
            buckets.push_back(Bucket{BucketLow(i), BucketHigh(i), count});
        }
    }
    return buckets;
}

}  // namespace Host
}  // namespace Hmi
