// A count added to from many threads at once sums every add; each thread keeps one stripe, and
// threads take the stripes in turn rather than all meeting on one.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#include "hmi/striped_count.h"

using namespace Hmi;

namespace {

TEST(StripedCount, SumsEveryAddOfEveryThread) {
    StripedCount count;
    constexpr int kThreads = 2 * static_cast<int>(kStripes) + 3;
    constexpr int kAdds = 5000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&count] {
            for (int j = 0; j < kAdds; ++j) {
                count.Add();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count.Sum(), static_cast<std::size_t>(kThreads) * kAdds);
}

TEST(ThreadStripe, OneStripeForAThreadsLifeAndTheThreadsSpreadOverThem) {
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < 2 * kStripes; ++i) {
        std::size_t first = kStripes;
        bool stable = true;
        std::thread([&] {
            first = ThreadStripe();
            for (int j = 0; j < 100; ++j) {
                stable = stable && ThreadStripe() == first;
            }
        }).join();
        EXPECT_LT(first, kStripes);
        EXPECT_TRUE(stable);
        seen.insert(first);
    }
    // Taken in turn: threads started one after another do not share one stripe.
    EXPECT_GT(seen.size(), kStripes / 2);
}

}  // namespace
