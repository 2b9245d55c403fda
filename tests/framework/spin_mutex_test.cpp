// SpinMutex: the lock of a few instructions' work that two threads want at the same moment.
// It must exclude like any mutex, also when its holder is preempted and its waiters yield.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hmi/annotated_mutex.h"

namespace {

TEST(SpinMutex, ExcludesEveryOtherHolder) {
    Hmi::SpinMutex mutex;
    long count = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // More threads than cores are likely to have: holders lose their core while waiters spin.
    constexpr int kThreads = 24;
    constexpr int kRounds = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Hmi::LockGuard guard(mutex);
                if (inside.fetch_add(1) != 0) {
                    overlapped.store(true);
                }
                ++count;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(count, static_cast<long>(kThreads) * kRounds);
}

TEST(SpinMutex, TryLockFailsWhileHeldAndSucceedsOnceLeft) {
    Hmi::SpinMutex mutex;
    // Whether another thread takes it (and leaves it again at once).
    const auto takenElsewhere = [&mutex] {
        bool taken = false;
        std::thread([&] {
            if (mutex.try_lock()) {
                taken = true;
                mutex.unlock();
            }
        }).join();
        return taken;
    };
    mutex.lock();
    EXPECT_FALSE(takenElsewhere());
    mutex.unlock();
    EXPECT_TRUE(takenElsewhere());
}

}  // namespace
