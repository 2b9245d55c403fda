// The module's record of the threads that deliver RPC callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/rpc_thread_list.h"
#include "hmi/platform.h"
#include "hmi/trace_control.h"
#include "support/trace_capture.h"

using namespace Hmi;

namespace {

std::uint32_t IdOfANewThread() {
    std::uint32_t id = 0;
    std::thread([&id] { id = Platform::CurrentThreadId(); }).join();
    return id;
}

std::size_t SizeIn(const std::string& text) {
    const auto at = text.find("size: ");
    return std::stoul(text.substr(at + 6));
}

}  // namespace

TEST(RpcThreadList, EveryNewThreadIsReportedOnceWithTheNewSize) {
    Testing::TraceCapture capture;
    Tracing::SetModuleTrace("ThreadList", 0, {"Work"});
    // Thread ids that no other test of this program uses.
    const std::uint32_t first = 0xFFFF0001u;
    const std::uint32_t second = 0xFFFF0002u;
    EXPECT_FALSE(RpcThreadList::IsRpcThread(first));
    EXPECT_TRUE(capture.empty());

    RpcThreadList::AddRpcThread(first);
    ASSERT_EQ(capture.size(), 1u);
    const std::string text = capture.texts()[0];
    EXPECT_EQ(text.rfind("Modified thread list 0x", 0), 0u) << text;
    EXPECT_NE(text.find(", threadId: ffff0001"), std::string::npos) << text;
    const std::size_t size = SizeIn(text);

    RpcThreadList::AddRpcThread(first);
    EXPECT_EQ(capture.size(), 1u);

    RpcThreadList::AddRpcThread(second);
    ASSERT_EQ(capture.size(), 2u);
    EXPECT_EQ(SizeIn(capture.texts()[1]), size + 1);
    EXPECT_TRUE(RpcThreadList::IsRpcThread(first));
    EXPECT_TRUE(RpcThreadList::IsRpcThread(second));
    EXPECT_EQ(capture.size(), 2u);
    const auto record = capture.records()[1];
    EXPECT_EQ(record.module, "ThreadList");
}

TEST(RpcThreadList, NothingIsWrittenWithoutTheWorkFlag) {
    Testing::TraceCapture capture;
    Tracing::SetModuleTrace("ThreadList", 7, {});
    const std::uint32_t id = IdOfANewThread() ^ 0x40000000u;
    RpcThreadList::AddRpcThread(id);
    EXPECT_TRUE(RpcThreadList::IsRpcThread(id));
    EXPECT_TRUE(capture.empty());
}

// More threads than the list finds without its lock, added from several threads at once: every
// one is reported exactly once, with sizes that count up by one, and every one is found again.
TEST(RpcThreadList, ManyThreadsAddedAtOnceAreEachReportedOnceAndFound) {
    Testing::TraceCapture capture;
    Tracing::SetModuleTrace("ThreadList", 0, {"Work"});
    constexpr std::uint32_t kIds = 600;
    constexpr int kAdders = 4;
    // A range no real thread has; each adder adds every id, in its own order.
    constexpr std::uint32_t kBase = 0xFFF00000u;
    std::vector<std::thread> adders;
    for (int a = 0; a < kAdders; ++a) {
        adders.emplace_back([a] {
            for (std::uint32_t i = 0; i < kIds; ++i) {
                const std::uint32_t n = a % 2 == 0 ? i : kIds - 1 - i;
                RpcThreadList::AddRpcThread(kBase + n);
            }
        });
    }
    for (std::thread& adder : adders) {
        adder.join();
    }
    ASSERT_EQ(capture.size(), kIds);
    std::set<std::size_t> sizes;
    for (const std::string& text : capture.texts()) {
        sizes.insert(SizeIn(text));
    }
    EXPECT_EQ(sizes.size(), kIds);
    EXPECT_EQ(*sizes.rbegin() - *sizes.begin(), kIds - 1);
    for (std::uint32_t i = 0; i < kIds; ++i) {
        EXPECT_TRUE(RpcThreadList::IsRpcThread(kBase + i)) << i;
        RpcThreadList::AddRpcThread(kBase + i);
    }
    EXPECT_EQ(capture.size(), kIds);
    EXPECT_FALSE(RpcThreadList::IsRpcThread(kBase + kIds));
}
