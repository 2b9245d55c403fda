// The RPC threads of one registration: how many there are for each threading model, the order
// of one call's answers, work that waits behind a busy thread, idle threads asleep, and stopping
// from outside and from one of the pool's own threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "hmi/platform.h"
#include "host/runtime/rpc_pool.h"

using namespace Hmi;
using namespace Hmi::Host;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

// Counts down to zero; tasks wait on it to hold threads busy.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [this] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

class Latch {
  public:
    explicit Latch(std::size_t count) : m_count(count) {}
    void arrive() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count > 0) {
            --m_count;
        }
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [this] { return m_count == 0; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count;
};

TEST(RpcPoolLimits, FollowTheThreadingModel) {
    struct Case {
        ThreadingModel model;
        int minimum;
        int maximum;
        std::size_t expectedMin;
        std::size_t expectedMax;
    };
    const Case cases[] = {
        {TMD_STA, 0, 1, 1, 1},
        {TMD_STA, 4, 8, 1, 1},  // STA is one thread whatever the limits say
        {TMD_MTA, 2, 8, 2, 8},
        {TMD_MTA, 0, 0, 1, kDefaultMaxThreads},
        {TMD_MTAPLUS, 0, 0, 1, kDefaultMaxThreads},
        {TMD_MTA, 6, 0, 6, 6},  // a default below the minimum gives way to it
        {TMD_MTAPLUS, 3, 3, 3, 3},
    };
    for (const Case& c : cases) {
        const PoolLimits limits = LimitsFor(c.model, c.minimum, c.maximum);
        EXPECT_EQ(limits.minThreads, c.expectedMin)
            << c.model << " " << c.minimum << " " << c.maximum;
        EXPECT_EQ(limits.maxThreads, c.expectedMax)
            << c.model << " " << c.minimum << " " << c.maximum;
    }
}

TEST(RpcPool, StartsTheMinimumAndGrowsWithLoadUpToTheMaximum) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{2, 3}, count);
    EXPECT_EQ(pool->ThreadCount(), 2u);

    // Five calls that block: only three can run at once, on three different threads.
    Gate release;
    Latch running(3);
    std::mutex mutex;
    std::set<std::uint32_t> threads;
    std::atomic<int> concurrent{0};
    std::atomic<int> peak{0};
    Latch finished(5);
    for (std::uint32_t call = 1; call <= 5; ++call) {
        ASSERT_TRUE(pool->Post(StrandKey{call, 1}, [&] {
            const int now = ++concurrent;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(Platform::CurrentThreadId());
            }
            running.arrive();
            release.wait();
            --concurrent;
            finished.arrive();
        }));
    }
    ASSERT_TRUE(running.wait());
    EXPECT_EQ(pool->ThreadCount(), 3u);
    release.open();
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(peak.load(), 3);
    EXPECT_EQ(threads.size(), 3u);
    pool->Stop(kWait);
    EXPECT_TRUE(count->WaitNone(kWait));
}

TEST(RpcPool, StaDeliversEverythingOnOneThread) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(LimitsFor(TMD_STA, 0, 1), count);
    std::mutex mutex;
    std::set<std::uint32_t> threads;
    Latch finished(20);
    for (std::uint32_t call = 0; call < 20; ++call) {
        pool->Post(StrandKey{call, 1}, [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(Platform::CurrentThreadId());
            }
            finished.arrive();
        });
    }
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(pool->ThreadCount(), 1u);
    pool->Stop(kWait);
}

// The answers of one call must not overtake each other even with many threads: a last part that
// overtook an earlier one would make the proxy drop that one.
TEST(RpcPool, AnswersOfOneCallRunInOrderAndOneAtATime) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{8, 8}, count);
    constexpr std::uint32_t kCalls = 8;
    constexpr int kParts = 200;
    std::vector<std::vector<int>> seen(kCalls);
    std::vector<std::atomic<int>> inside(kCalls);
    std::atomic<bool> overlapped{false};
    Latch finished(kCalls * kParts);
    for (int part = 0; part < kParts; ++part) {
        for (std::uint32_t call = 0; call < kCalls; ++call) {
            pool->Post(StrandKey{call, 1}, [&, call, part] {
                if (++inside[call] != 1) {
                    overlapped = true;
                }
                seen[call].push_back(part);  // one at a time per call, so unguarded
                std::this_thread::yield();
                --inside[call];
                finished.arrive();
            });
        }
    }
    ASSERT_TRUE(finished.wait());
    EXPECT_FALSE(overlapped.load());
    for (std::uint32_t call = 0; call < kCalls; ++call) {
        ASSERT_EQ(seen[call].size(), static_cast<std::size_t>(kParts));
        for (int part = 0; part < kParts; ++part) {
            ASSERT_EQ(seen[call][part], part) << "call " << call;
        }
    }
    pool->Stop(kWait);
}

TEST(RpcPool, DifferentCallsRunInParallel) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{2, 2}, count);
    // Each call's task waits for the other's: only parallel delivery finishes both.
    Latch both(2);
    std::atomic<int> met{0};
    Latch finished(2);
    for (std::uint32_t call = 1; call <= 2; ++call) {
        pool->Post(StrandKey{call, 1}, [&] {
            both.arrive();
            if (both.wait()) {
                ++met;
            }
            finished.arrive();
        });
    }
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(met.load(), 2);
    pool->Stop(kWait);
}

// Work queued on a thread that is stuck in a long answer is taken by a thread that is free:
// otherwise those calls would wait for an unrelated one.
TEST(RpcPool, WorkBehindABusyThreadRunsOnAFreeOne) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{2, 2}, count);
    Gate releaseFirst;
    Gate releaseSecond;
    Latch bothRunning(2);
    ASSERT_TRUE(pool->Post(StrandKey{1, 1}, [&] {
        bothRunning.arrive();
        releaseFirst.wait();
    }));
    ASSERT_TRUE(pool->Post(StrandKey{2, 1}, [&] {
        bothRunning.arrive();
        releaseSecond.wait();
    }));
    // Not an assertion: the gates below are opened whatever happened, or the tasks would outlive
    // them.
    EXPECT_TRUE(bothRunning.wait());
    // Both threads busy: these queue, about half of them behind the first call.
    constexpr std::uint32_t kQueued = 6;
    Latch queuedDone(kQueued);
    for (std::uint32_t call = 0; call < kQueued; ++call) {
        ASSERT_TRUE(pool->Post(StrandKey{10 + call, 1}, [&] { queuedDone.arrive(); }));
    }
    releaseSecond.open();
    EXPECT_TRUE(queuedDone.wait());  // while the first call still holds its thread
    releaseFirst.open();
    pool->Stop(kWait);
    EXPECT_TRUE(count->WaitNone(kWait));
}

// A thread that answers its own posts runs them after the post returned, on itself, in the order
// their calls became ready, with what those tasks post on their call; a call already busy on an
// RPC thread stays there, behind its running task; a call that goes on past the tasks a thread
// runs itself goes on on an RPC thread; a post to another pool is that pool's.
TEST(RpcPool, AThreadThatRunsItsOwnPostsRunsThemOnceThePostReturned) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{2, 2}, count);
    auto other = RpcPool::Start(PoolLimits{1, 1}, count);
    const std::thread::id here = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> ran;  // task, thread
    const auto task = [&](int id) {
        return [&, id] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.emplace_back(id, std::this_thread::get_id());
        };
    };
    // Call 3 is busy on an RPC thread until the gate opens.
    Gate release;
    Latch busy(1);
    ASSERT_TRUE(pool->Post(StrandKey{3, 1}, [&] {
        busy.arrive();
        release.wait();
    }));
    ASSERT_TRUE(busy.wait());
    constexpr int kLong = static_cast<int>(RpcPool::RunsHere::kTasksHere) + 3;
    Latch otherDone(1);
    Latch fourDone(1);
    Latch longDone(1);
    std::function<void(int)> longCall = [&](int step) {
        task(100 + step)();
        if (step + 1 < kLong) {
            pool->Post(StrandKey{4, 1}, [&longCall, step] { longCall(step + 1); });
        } else {
            longDone.arrive();
        }
    };
    {
        RpcPool::RunsHere runsHere(*pool);
        ASSERT_TRUE(pool->Post(StrandKey{1, 1}, [&] {
            task(1)();
            // Joins its own call, run here after it.
            pool->Post(StrandKey{1, 1}, task(2));
        }));
        ASSERT_TRUE(pool->Post(StrandKey{2, 1}, task(3)));
        ASSERT_TRUE(pool->Post(StrandKey{3, 1}, [&] {
            task(4)();
            fourDone.arrive();
        }));
        ASSERT_TRUE(pool->Post(StrandKey{4, 1}, [&] { longCall(0); }));
        ASSERT_TRUE(other->Post(StrandKey{1, 1}, [&] {
            task(5)();
            otherDone.arrive();
        }));
        ASSERT_TRUE(otherDone.wait());
        {
            // Nothing of this pool ran inside the posts.
            std::lock_guard<std::mutex> lock(mutex);
            ASSERT_EQ(ran.size(), 1u);
            EXPECT_EQ(ran[0].first, 5);
            EXPECT_NE(ran[0].second, here);
        }
        runsHere.Run();
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(ran.size(), 4u);
        EXPECT_EQ(ran[1], std::make_pair(1, here));
        EXPECT_EQ(ran[2], std::make_pair(2, here));
        EXPECT_EQ(ran[3], std::make_pair(3, here));
    }
    release.open();
    EXPECT_TRUE(longDone.wait());
    EXPECT_TRUE(fourDone.wait());
    pool->Stop(kWait);
    other->Stop(kWait);
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> longSteps;
    for (const auto& entry : ran) {
        if (entry.first == 4) {
            EXPECT_NE(entry.second, here);  // behind call 3's running task, on its thread
        } else if (entry.first >= 100) {
            const int step = entry.first - 100;
            longSteps.push_back(step);
            EXPECT_EQ(entry.second == here, step < static_cast<int>(RpcPool::RunsHere::kTasksHere))
                << "step " << step;
        }
    }
    ASSERT_EQ(longSteps.size(), static_cast<std::size_t>(kLong));
    for (int step = 0; step < kLong; ++step) {
        EXPECT_EQ(longSteps[static_cast<std::size_t>(step)], step);
    }
    EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](const auto& e) { return e.first == 4; }), 1);
}

// A pool without work sleeps: its threads spin only briefly after their last answer.
TEST(RpcPool, IdleThreadsSleep) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{4, 4}, count);
    Latch finished(8);
    for (std::uint32_t call = 0; call < 8; ++call) {
        ASSERT_TRUE(pool->Post(StrandKey{call, 1}, [&] { finished.arrive(); }));
    }
    ASSERT_TRUE(finished.wait());
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (pool->SleepingThreads() != pool->ThreadCount() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pool->SleepingThreads(), 4u);
    // And a sleeping pool still answers.
    Latch again(1);
    ASSERT_TRUE(pool->Post(StrandKey{99, 1}, [&] { again.arrive(); }));
    EXPECT_TRUE(again.wait());
    pool->Stop(kWait);
    EXPECT_TRUE(count->WaitNone(kWait));
}

// Many posters at once, each call with several parts, on a pool that grows: every part runs once,
// in its call's order, and the strands that went idle are used again for later calls.
TEST(RpcPool, ConcurrentPostersLoseNothing) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{1, 6}, count);
    constexpr std::uint32_t kPosters = 6;
    constexpr std::uint32_t kCallsEach = 200;
    constexpr int kParts = 3;
    std::vector<std::vector<int>> seen(kPosters * kCallsEach);
    Latch finished(kPosters * kCallsEach * kParts);
    std::vector<std::thread> posters;
    for (std::uint32_t poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (std::uint32_t i = 0; i < kCallsEach; ++i) {
                const std::uint32_t call = poster * kCallsEach + i;
                for (int part = 0; part < kParts; ++part) {
                    pool->Post(StrandKey{call, poster}, [&, call, part] {
                        seen[call].push_back(part);
                        finished.arrive();
                    });
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(finished.wait());
    for (std::size_t call = 0; call < seen.size(); ++call) {
        ASSERT_EQ(seen[call], (std::vector<int>{0, 1, 2})) << "call " << call;
    }
    EXPECT_LE(pool->ThreadCount(), 6u);
    pool->Stop(kWait);
    EXPECT_TRUE(count->WaitNone(kWait));
}

TEST(RpcPool, StopDropsWhatHasNotStartedAndRefusesMore) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{1, 1}, count);
    Gate release;
    Latch started(1);
    std::atomic<int> ran{0};
    pool->Post(StrandKey{1, 1}, [&] {
        started.arrive();
        release.wait();
        ++ran;
    });
    pool->Post(StrandKey{1, 1}, [&] { ++ran; });
    pool->Post(StrandKey{2, 1}, [&] { ++ran; });
    ASSERT_TRUE(started.wait());
    std::thread stopper([&] { pool->Stop(kWait); });
    // The running task finishes; the queued ones never start.
    std::this_thread::sleep_for(20ms);
    release.open();
    stopper.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(pool->Post(StrandKey{3, 1}, [&] { ++ran; }));
    EXPECT_TRUE(count->WaitNone(kWait));
    EXPECT_EQ(ran.load(), 1);
}

// A deactivation inside a callback unregisters the very service whose thread runs it: that
// thread is not joined, it ends by itself after its answer.
TEST(RpcPool, StopFromOneOfItsOwnThreadsLetsThatThreadEndByItself) {
    auto count = std::make_shared<RpcThreadCount>();
    auto pool = RpcPool::Start(PoolLimits{3, 3}, count);
    Latch stopped(1);
    std::atomic<bool> afterStop{false};
    pool->Post(StrandKey{1, 1}, [&] {
        pool->Stop(kWait);
        afterStop = true;  // still running the current answer after Stop returned
        stopped.arrive();
    });
    ASSERT_TRUE(stopped.wait());
    EXPECT_TRUE(afterStop.load());
    pool.reset();  // the ending thread still holds the pool
    EXPECT_TRUE(count->WaitNone(kWait));
    EXPECT_EQ(count->Count(), 0u);
}

}  // namespace
