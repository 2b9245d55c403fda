// A lock for tables that every call reads (the runtime's interfaces, the RPC layer's tables):
// readers share it, a writer has it alone, a reader waits for a writer and a writer for every
// reader, whichever stripe they count on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "hmi/read_mostly_mutex.h"

using namespace Hmi;
using namespace std::chrono_literals;

namespace {

// Writers keep two values equal under the lock; readers on many threads (more than the stripes)
// must never see them apart. A reader that got in while a writer held the lock, or a writer
// that did not wait for a reader, shows as a difference (and as a race under TSan).
TEST(ReadMostlyMutex, ReadersNeverSeeAWriteHalfDone) {
    ReadMostlyMutex mutex;
    long first = 0;
    long second = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 20; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::shared_lock<ReadMostlyMutex> lock(mutex);
                if (first != second) {
                    torn.fetch_add(1);
                }
                reads.fetch_add(1);
            }
        });
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                std::lock_guard<ReadMostlyMutex> lock(mutex);
                ++first;
                std::this_thread::yield();
                ++second;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 4000);
    EXPECT_EQ(second, 4000);
    EXPECT_GT(reads.load(), 0);
}

// A writer waits for a reader that holds the lock, and gets it once the reader left.
TEST(ReadMostlyMutex, AWriterWaitsForAReader) {
    ReadMostlyMutex mutex;
    std::atomic<bool> written{false};
    mutex.lock_shared();
    std::thread writer([&] {
        std::lock_guard<ReadMostlyMutex> lock(mutex);
        written.store(true);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(written.load());
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
}

}  // namespace
