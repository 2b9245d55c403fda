// The latency histogram: percentiles of known distributions within its resolution, bucket
// bounds, merging, and reading while another thread records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/load/latency_histogram.h"

namespace {

using Hmi::Host::LatencyHistogram;

constexpr std::uint64_t kMicro = 1000;
constexpr std::uint64_t kMilli = 1000 * kMicro;
constexpr std::uint64_t kHour = 3600ull * 1000 * kMilli;
// The widest a bucket may be relative to its low bound: at 50000 ns that is about 390 ns.
constexpr double kResolution = 1.0 / 128;

// The value of rank ceil(p * n) among the sorted values, as the percentile is defined.
std::uint64_t ExactPercentile(std::vector<std::uint64_t> values, double percent) {
    // Sorts its own copy, as the vector is passed by value. It must not be empty, because an
    // element is read in either branch.
    std::sort(values.begin(), values.end());
    if (percent <= 0) {
        return values.front();
    }
    // With 1000 values the 50th percentile has rank 500, which is index 499. The lower limit of 1
    // keeps the index from wrapping below zero.
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

struct Distribution {
    std::string name;
    std::vector<std::uint64_t> values;
};

std::vector<Distribution> Distributions() {
    std::vector<Distribution> all;
    all.push_back({"constant", std::vector<std::uint64_t>(1000, 50 * kMicro)});
    Distribution uniform{"uniform", {}};
    for (std::uint64_t i = 1; i <= 10000; ++i) {
        uniform.values.push_back(i * 10 * kMicro);  // 10 us to 100 ms
    }
    all.push_back(uniform);
    Distribution modes{"two modes", {}};
    for (int i = 0; i < 5000; ++i) {
        // The modes are 100 to 106 us and 10 to 10.01 ms, with 5000 values each, recorded in turn
        // and so not in sorted order. Rank 5000, the 50th percentile, is the last value of the
        // lower mode, so an error of one rank would show as a jump to 10 ms.
        modes.values.push_back(100 * kMicro + static_cast<std::uint64_t>(i % 7) * kMicro);
        modes.values.push_back(10 * kMilli + static_cast<std::uint64_t>(i % 11) * kMicro);
    }
    all.push_back(modes);
    // 10000 values in all, so the outlier alone holds the top rank.
    Distribution outlier{"one huge outlier", std::vector<std::uint64_t>(9999, kMilli)};
    outlier.values.push_back(kHour);
    all.push_back(outlier);
    Distribution small{"below a microsecond", {}};
    // Runs from 0 to 999 ns, which covers zero and the smallest buckets.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        small.values.push_back(i);
    }
    all.push_back(small);
    return all;
}

TEST(LatencyHistogram, PercentilesOfKnownDistributionsAreWithinTheResolution) {
    for (const Distribution& distribution : Distributions()) {
        SCOPED_TRACE(distribution.name);
        LatencyHistogram histogram;
        double sum = 0;
        for (std::uint64_t value : distribution.values) {
            histogram.Record(value);
            sum += static_cast<double>(value);
        }
        const std::vector<std::uint64_t>& values = distribution.values;
        EXPECT_EQ(histogram.Count(), values.size());
        EXPECT_EQ(histogram.Min(), *std::min_element(values.begin(), values.end()));
        EXPECT_EQ(histogram.Max(), *std::max_element(values.begin(), values.end()));
        EXPECT_NEAR(histogram.Mean(), sum / static_cast<double>(values.size()), 1e-6 * sum);
        for (double percent : {0.0, 1.0, 25.0, 50.0, 90.0, 99.0, 99.9, 99.99, 100.0}) {
            const std::uint64_t exact = ExactPercentile(values, percent);
            const std::uint64_t reported = histogram.Percentile(percent);
            // Never below the true value, and at most one bucket above it.
            EXPECT_GE(reported, exact) << "p" << percent;
            // For an exact 1000000 the limit is about 1007813. The extra 1 leaves room at small
            // values, where the relative part is less than one nanosecond.
            EXPECT_LE(static_cast<double>(reported),
                      static_cast<double>(exact) * (1 + kResolution) + 1)
                << "p" << percent;
        }
    }
}

TEST(LatencyHistogram, TheOutlierShowsOnlyAtTheTop) {
    LatencyHistogram histogram;
    for (int i = 0; i < 9999; ++i) {
        histogram.Record(kMilli);
    }
    histogram.Record(kHour);
    // Rank 9999 of 10000 is still a 1 ms value, so the limit is 1 ms plus one bucket's width,
    // 1007812 ns.
    EXPECT_LE(histogram.Percentile(99.99), kMilli + kMilli / 128);
    EXPECT_EQ(histogram.Percentile(100), kHour);
    // The mean does feel the outlier: 9999 ms plus 3600000 ms over 10000 values is about 361 ms.
    EXPECT_GT(histogram.Mean(), 300.0 * kMilli);
}

TEST(LatencyHistogram, EveryValueLiesInItsBucketAndBucketsAreNarrow) {
    std::vector<std::uint64_t> values = {
        0,   1,    127,  128,  255,    256,    257,   511,
        512, 1000, 1023, 1024, 999999, kMilli, kHour, LatencyHistogram::kMaxTrackable};
    // Tries each power of two, the value just below it and one inside the range above it, where an
    // index computed from the top bit would go wrong first. Bit 8 gives 256, 255 and 293.
    for (unsigned bit = 8; bit <= LatencyHistogram::kTopBit; ++bit) {
        values.push_back(std::uint64_t{1} << bit);
        values.push_back((std::uint64_t{1} << bit) - 1);
        values.push_back((std::uint64_t{1} << bit) + (std::uint64_t{1} << (bit - 3)) + 5);
    }
    for (std::uint64_t value : values) {
        const std::size_t index = LatencyHistogram::BucketIndex(value);
        // Stops the test here, because the calls below need a valid index.
        ASSERT_LT(index, LatencyHistogram::kBucketCount) << value;
        EXPECT_LE(LatencyHistogram::BucketLow(index), value) << value;
        EXPECT_GE(LatencyHistogram::BucketHigh(index), value) << value;
        const std::uint64_t width =
            LatencyHistogram::BucketHigh(index) - LatencyHistogram::BucketLow(index) + 1;
        // A bucket starting at 256 may hold at most 2 values and one starting at 1024 at most 8.
        // Below 128 the fraction is less than one, so the limit becomes a single value.
        EXPECT_LE(
            static_cast<double>(width),
            std::max(1.0, static_cast<double>(LatencyHistogram::BucketLow(index)) * kResolution))
            << value;
    }
    // Adjacent buckets meet without a gap or an overlap.
    for (std::size_t i = 1; i < LatencyHistogram::kBucketCount; ++i) {
        ASSERT_EQ(LatencyHistogram::BucketLow(i), LatencyHistogram::BucketHigh(i - 1) + 1) << i;
    }
    // Together with the adjacency check this pins the upper end: the last bucket closes exactly at
    // the largest trackable value.
    EXPECT_EQ(LatencyHistogram::BucketHigh(LatencyHistogram::kBucketCount - 1),
              LatencyHistogram::kMaxTrackable);
}

TEST(LatencyHistogram, ValuesBeyondTheRangeCountInTheLastBucketWithTheirExactMaximum) {
    LatencyHistogram histogram;
    const std::uint64_t huge = LatencyHistogram::kMaxTrackable * 4;
    histogram.Record(huge);
    EXPECT_EQ(histogram.NonEmptyBuckets().size(), 1u);
    EXPECT_EQ(histogram.NonEmptyBuckets().front().high, LatencyHistogram::kMaxTrackable);
    EXPECT_EQ(histogram.Max(), huge);
    // The bucket's upper bound would be too low an answer here, so the percentile has to give the
    // recorded maximum instead.
    EXPECT_EQ(histogram.Percentile(50), huge);
}

TEST(LatencyHistogram, AnEmptyHistogramReportsZeros) {
    const LatencyHistogram histogram;
    EXPECT_EQ(histogram.Count(), 0u);
    // Zero is also a value that can be recorded, so only Count tells an empty histogram from one
    // holding zeros.
    EXPECT_EQ(histogram.Min(), 0u);
    EXPECT_EQ(histogram.Max(), 0u);
    EXPECT_EQ(histogram.Mean(), 0.0);
    EXPECT_EQ(histogram.Percentile(99), 0u);
    EXPECT_TRUE(histogram.NonEmptyBuckets().empty());
}

TEST(LatencyHistogram, MergedPerThreadHistogramsEqualOneOfAllValues) {
    std::mt19937_64 random(7);
    // The median is 200 us, and about two thirds of the values lie between 45 and 900 us, so they
    // spread over many buckets. The fixed seed repeats the same values on each run with the same
    // standard library.
    std::lognormal_distribution<double> latency(std::log(200.0 * kMicro), 1.5);
    std::vector<LatencyHistogram> parts(4);
    LatencyHistogram all;
    for (int i = 0; i < 20000; ++i) {
        const auto value = static_cast<std::uint64_t>(latency(random));
        // Dealt out in turn, so each of the four parts gets 5000 of the 20000 values.
        parts[static_cast<std::size_t>(i) % parts.size()].Record(value);
        all.Record(value);
    }
    // Each part recorded on a thread of its own, merged after they ended.
    std::vector<LatencyHistogram> recorded(parts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element of recorded, which therefore needs no lock.
        threads.emplace_back([&, i] { recorded[i].Merge(parts[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    LatencyHistogram merged;
    for (const LatencyHistogram& part : recorded) {
        merged.Merge(part);
    }
    EXPECT_EQ(merged.Count(), all.Count());
    EXPECT_EQ(merged.Min(), all.Min());
    EXPECT_EQ(merged.Max(), all.Max());
    EXPECT_DOUBLE_EQ(merged.Mean(), all.Mean());
    const auto mergedBuckets = merged.NonEmptyBuckets();
    const auto allBuckets = all.NonEmptyBuckets();
    // Stops on unequal sizes, since the loop below indexes both lists with one counter.
    ASSERT_EQ(mergedBuckets.size(), allBuckets.size());
    for (std::size_t i = 0; i < allBuckets.size(); ++i) {
        EXPECT_EQ(mergedBuckets[i].low, allBuckets[i].low);
        EXPECT_EQ(mergedBuckets[i].count, allBuckets[i].count);
    }
    for (double percent : {50.0, 90.0, 99.0, 99.9}) {
        EXPECT_EQ(merged.Percentile(percent), all.Percentile(percent)) << percent;
    }
    // A copy is an independent histogram of the same values.
    LatencyHistogram copy = merged;
    // One more value at the low end moves the 99th percentile from rank 19800 of 20000 to 19801 of
    // 20001, which is the same value as before.
    copy.Record(1);
    EXPECT_EQ(copy.Count(), merged.Count() + 1);
    EXPECT_EQ(copy.Percentile(99), merged.Percentile(99));
}

TEST(LatencyHistogram, AnotherThreadMayReadWhileOneRecords) {
    LatencyHistogram histogram;
    // Atomic because the writer sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t i = 1; i <= 200000; ++i) {
            // The remainder is taken first, so the values run from 0 to 4999 us.
            histogram.Record(i % 5000 * kMicro);
        }
        done = true;
    });
    std::uint64_t lastCount = 0;
    while (!done) {
        const std::uint64_t count = histogram.Count();
        // A count read during recording may lag behind the writer but must not go backwards.
        EXPECT_GE(count, lastCount);
        lastCount = count;
        // Over the full run the 99th percentile is 4949 us, and a bucket's width adds less than 39
        // us, which stays under the limit.
        EXPECT_LE(histogram.Percentile(99), 5000 * kMicro);
        // Merging from a histogram still being written must work too. The result is not compared,
        // as it depends on how far the writer has come.
        LatencyHistogram snapshot;
        snapshot.Merge(histogram);
    }
    writer.join();
    // Exact only after the join, when every Record has finished; a lost update would show here.
    EXPECT_EQ(histogram.Count(), 200000u);
}

}  // namespace
