// The platform layer's detached threads: the count that tells a library when none of its code is
// still running on one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "hmi/platform.h"

namespace Hmi {
namespace {

using namespace std::chrono_literals;

// Sets its flag when destroyed, a little late: what a task holds is gone before the count falls.
class SlowToGo {
  public:
    explicit SlowToGo(std::atomic<bool>& gone) : m_gone(gone) {}
    ~SlowToGo() {
        std::this_thread::sleep_for(20ms);
        m_gone.store(true);
    }
    SlowToGo(const SlowToGo&) = delete;
    SlowToGo& operator=(const SlowToGo&) = delete;

  private:
    std::atomic<bool>& m_gone;
};

// A thread still on its way out when the process exits can take the exit down with it under
// Wine: the tests let their threads end first where the platform can tell that they have.
void WaitUntilEnded(const std::vector<std::uint32_t>& threads) {
#if HMI_PLATFORM_WINDOWS
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (const std::uint32_t thread : threads) {
        while (Platform::ThreadIsRunning(thread) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
#else
    static_cast<void>(threads);  // threads end harmlessly at a process's exit
#endif
}

bool WaitForZero(const std::atomic<int>& running) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (running.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(DetachedThreads, TheCountFallsOnlyAfterTheTaskAndWhatItHeldAreGone) {
    std::atomic<int> running{0};
    std::atomic<bool> ran{false};
    std::atomic<bool> gone{false};
    std::atomic<std::uint32_t> threadId{0};
    auto held = std::make_shared<SlowToGo>(gone);
    ASSERT_TRUE(Platform::StartDetachedThread(
        [held = std::move(held), &ran, &threadId] {
            threadId.store(Platform::CurrentThreadId());
            std::this_thread::sleep_for(20ms);
            ran.store(true);
        },
        running));
    ASSERT_TRUE(WaitForZero(running));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(gone.load());
    EXPECT_NE(threadId.load(), Platform::CurrentThreadId());
    WaitUntilEnded({threadId.load()});
}

TEST(DetachedThreads, EveryThreadIsCountedWhileItRuns) {
    std::atomic<int> running{0};
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::atomic<std::uint32_t> threads[4] = {};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Platform::StartDetachedThread(
            [&, i] {
                threads[i].store(Platform::CurrentThreadId());
                started.fetch_add(1);
                while (!release.load()) {
                    std::this_thread::yield();
                }
            },
            running));
    }
    EXPECT_EQ(running.load(), 4);  // counted before each thread started
    while (started.load() != 4) {
        std::this_thread::yield();
    }
    EXPECT_EQ(running.load(), 4);
    release.store(true);
    EXPECT_TRUE(WaitForZero(running));
    std::vector<std::uint32_t> ids;
    for (const std::atomic<std::uint32_t>& thread : threads) {
        ids.push_back(thread.load());
    }
    WaitUntilEnded(ids);
}

}  // namespace
}  // namespace Hmi
