// The host's hand-off between threads: a waiter that spins and then sleeps is woken in both
// states, a deadline ends a wait that nothing answers, the waiter sleeps once its spin is over,
// and the spin shrinks for waits that outlast it and comes back for short ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/runtime/handoff.h"

using namespace Hmi::Host;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

bool WaitUntilSleeping(const Handoff& handoff) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!handoff.Sleeping()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Many hand-offs back and forth, with no spin (always asleep), a short one and a long one: a
// wake that got lost would hang the ping-pong, which the deadline turns into a failure.
TEST(Handoff, PingPongNeverLosesAWake) {
    for (const auto spin : {0ns, std::chrono::nanoseconds(2us), std::chrono::nanoseconds(1ms)}) {
        Handoff toWorker(spin);
        Handoff toCaller(spin);
        std::atomic<int> asked{0};
        std::atomic<int> answered{0};
        constexpr int kRounds = 2000;
        std::thread worker([&] {
            for (int round = 1; round <= kRounds; ++round) {
                if (!toWorker.WaitUntil([&] { return asked.load() >= round; },
                                        std::chrono::steady_clock::now() + kWait)) {
                    return;
                }
                answered.store(round);
                toCaller.Wake();
            }
        });
        int done = 0;
        for (int round = 1; round <= kRounds; ++round) {
            asked.store(round);
            toWorker.Wake();
            if (!toCaller.WaitUntil([&] { return answered.load() >= round; },
                                    std::chrono::steady_clock::now() + kWait)) {
                break;
            }
            done = round;
        }
        worker.join();
        EXPECT_EQ(done, kRounds) << "spin " << spin.count() << " ns";
    }
}

TEST(Handoff, ASleepingWaiterIsWoken) {
    Handoff handoff(0ns);
    std::atomic<bool> ready{false};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        handoff.Wait([&] { return ready.load(); });
        returned = true;
    });
    ASSERT_TRUE(WaitUntilSleeping(handoff));
    EXPECT_FALSE(returned.load());
    ready = true;
    handoff.Wake();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(handoff.Sleeping());
}

TEST(Handoff, AWaiterSleepsAfterItsSpin) {
    Handoff handoff(200us);
    std::atomic<bool> ready{false};
    std::thread waiter([&] { handoff.Wait([&] { return ready.load(); }); });
    EXPECT_TRUE(WaitUntilSleeping(handoff));
    ready = true;
    handoff.Wake();
    waiter.join();
}

TEST(Handoff, ADeadlineEndsAWaitThatNothingAnswers) {
    Handoff handoff(10us);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(handoff.WaitUntil([] { return false; }, start + 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    // A condition already true returns at once, deadline or not.
    EXPECT_TRUE(handoff.WaitUntil([] { return true; }, start));
}

// Waits far longer than the spin stop the spinning.
TEST(Handoff, LongWaitsStopTheSpin) {
    const std::chrono::nanoseconds spin = 200us;
    Handoff handoff(spin);
    if (handoff.NextSpin() == 0ns) {
        GTEST_SKIP() << "one core: nothing spins";
    }
    std::atomic<int> answered{0};
    // Eleven halvings take 200 us to none; a round whose answer came before the wait began
    // (a busy machine) teaches nothing, so a few more are allowed.
    for (int round = 1; round <= 40 && handoff.NextSpin() != 0ns; ++round) {
        const std::chrono::nanoseconds before = handoff.NextSpin();
        std::thread late([&, round] {
            std::this_thread::sleep_for(2ms);  // at least ten spins' worth
            answered.store(round);
            handoff.Wake();
        });
        handoff.Wait([&] { return answered.load() >= round; });
        late.join();
        EXPECT_LE(handoff.NextSpin(), before);
    }
    EXPECT_EQ(handoff.NextSpin(), 0ns);
}

// A wait that outlasted the spin halves it; one that ends asleep but within the full spin's time
// brings the whole spin back. The margins are wide: a busy machine delays a wake by milliseconds.
TEST(Handoff, AShortWaitBringsTheSpinBack) {
    const std::chrono::nanoseconds spin = 200ms;
    Handoff handoff(spin);
    if (handoff.NextSpin() == 0ns) {
        GTEST_SKIP() << "one core: nothing spins";
    }
    std::atomic<int> answered{0};
    // The answer comes `delay` after the wait began, however late the waiter got to it; gives
    // how long the wait took, as the waiter saw it.
    const auto answerAfter = [&](std::chrono::milliseconds delay, int round) {
        std::atomic<bool> began{false};
        std::chrono::steady_clock::time_point start;
        std::thread late([&, delay, round] {
            while (!began.load()) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_until(start + delay);
            answered.store(round);
            handoff.Wake();
        });
        start = std::chrono::steady_clock::now();
        began.store(true);
        handoff.Wait([&] { return answered.load() >= round; });
        const auto waited = std::chrono::steady_clock::now() - start;
        late.join();
        return waited;
    };
    answerAfter(500ms, 1);
    EXPECT_EQ(handoff.NextSpin(), spin / 2);
    // Past the halved spin, within the full one. A busy machine may wake the waiter later than
    // that: such a round halves the spin again and the next one tries once more.
    bool restored = false;
    for (int round = 2; round <= 8 && !restored; ++round) {
        const auto waited = answerAfter(150ms, round);
        if (waited < spin) {
            EXPECT_EQ(handoff.NextSpin(), spin) << "round " << round;
            restored = true;
        }
    }
    if (!restored) {
        GTEST_SKIP() << "the machine never woke the waiter within " << spin.count() << " ns";
    }
}

}  // namespace

namespace {

// A hand-off without a spin of its own spins at most as long as a wake costs it: every wait that
// slept measures the wake, and the spin never exceeds that cost (nor the longest spin). Sleeps
// are forced by answering long after the spin ended; nothing here depends on how long a wake
// takes, only on the bound.
TEST(Handoff, AMeasuredSpinIsBoundedByTheWakeCost) {
    Handoff handoff;
    if (handoff.NextSpin() == 0ns) {
        GTEST_SKIP() << "one core: nothing spins";
    }
    EXPECT_LE(handoff.NextSpin(), std::chrono::nanoseconds(Handoff::kDefaultSpin));
    std::atomic<int> answered{0};
    for (int round = 1; round <= 5; ++round) {
        std::thread late([&, round] {
            EXPECT_TRUE(WaitUntilSleeping(handoff));
            answered.store(round);
            handoff.Wake();
        });
        handoff.Wait([&] { return answered.load() >= round; });
        late.join();
        EXPECT_GT(handoff.WakeCost(), 0ns) << "round " << round;
        EXPECT_LE(handoff.NextSpin(), std::max(handoff.WakeCost(), std::chrono::nanoseconds(100)))
            << "round " << round;
        EXPECT_LE(handoff.NextSpin(), std::chrono::nanoseconds(Handoff::kDefaultSpin));
    }
}

// A fixed spin is what it was asked to be: nothing measured bounds it.
TEST(Handoff, AFixedSpinMeasuresNothing) {
    Handoff handoff(200us);
    if (handoff.NextSpin() == 0ns) {
        GTEST_SKIP() << "one core: nothing spins";
    }
    EXPECT_EQ(handoff.NextSpin(), 200us);
    EXPECT_EQ(handoff.WakeCost(), 0ns);
}

}  // namespace

namespace {

// Answers that come just after the waiter fell asleep, round after round (a partner a little
// slower than the spin), keep a spin bounded by the wake cost alive: a halved spin comes back
// whenever the answer came within the full one, although each such wait also took a wake, which
// is about as long as the spin itself. Judged by when the waiter ran again, every wait would
// outlast the spin and halve it until nothing was left, and every later wait would sleep.
TEST(Handoff, AMeasuredSpinSurvivesAnswersThatComeJustAfterASleep) {
    Handoff handoff;
    if (handoff.NextSpin() == 0ns) {
        GTEST_SKIP() << "one core: nothing spins";
    }
    // One answering thread for every round, already running when a round is asked for: a thread
    // started per round would add its start-up (long under sanitizers) to when the answer came.
    std::atomic<int> asked{0};
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        int seen = 0;
        while (!done.load()) {
            const int round = asked.load();
            if (round == seen) {
                Hmi::Platform::CpuRelax();
                continue;
            }
            seen = round;
            while (!handoff.Sleeping()) {
                Hmi::Platform::CpuRelax();
            }
            answered.store(round);
            handoff.Wake();
        }
    });
    // The longest stretch of rounds without a spin, once the measured cost has settled (the
    // first rounds spin under any rule).
    int stretch = 0;
    int longest = 0;
    constexpr int kRounds = 200;
    for (int round = 1; round <= kRounds; ++round) {
        asked.store(round);
        handoff.Wait([&] { return answered.load() >= round; });
        if (round > kRounds / 2) {
            stretch = handoff.NextSpin() > 0ns ? 0 : stretch + 1;
            longest = std::max(longest, stretch);
        }
        EXPECT_LE(handoff.NextSpin(), std::chrono::nanoseconds(Handoff::kDefaultSpin));
    }
    done.store(true);
    other.join();
    // A late answering thread (a busy machine, a sanitizer) halves the spin now and then, even
    // to nothing; the next answer that comes within the full spin brings it back. Judged by when
    // the waiter ran again, a spin halved to nothing stays there for as long as the wakes are
    // quick: tens of rounds.
    EXPECT_LE(longest, 3) << "rounds in a row without a spin, of the last " << kRounds / 2;
}

}  // namespace
