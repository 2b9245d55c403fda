// Frames waiting to be written go out together within the peer's bound, in the order they were
// queued; the bound is read from the peer's metadata, and anything but a number is no bound.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/remote/frame_batch.h"
#include "remote_plant.pb.h"

namespace Hmi {
namespace Host {
namespace {

using hmi::remote::ClientFrame;
using Queue = std::deque<std::pair<ClientFrame, std::size_t>>;

// A call of context `context` whose parameters are `bytes` long, with its size.
std::pair<ClientFrame, std::size_t> Frame(std::uint32_t context, std::size_t bytes) {
    ClientFrame frame;
    frame.mutable_call()->set_context_id(context);
    frame.mutable_call()->set_parameters(std::string(bytes, 'p'));
    return {frame, frame.ByteSizeLong()};
}

TEST(FrameBatch, TakesTheFramesInOrderThatKeepTheMessageWithinTheBound) {
    struct Case {
        const char* name;
        std::vector<std::size_t> parameterBytes;  // of the queued frames, in order
        std::size_t bound;
        std::size_t taken;
    };
    const Case cases[] = {
        {"no bound: one frame a message", {100, 100, 100}, 0, 1},
        {"a lone frame", {100}, 65536, 1},
        {"all within the bound", {100, 100, 100}, 65536, 3},
        {"the bound reached half way", {1000, 1000, 1000, 1000}, 2100, 2},
        {"a first frame over the bound still goes, alone", {5000, 10}, 1000, 1},
        {"a large frame ends the batch; none behind it jumps the queue", {10, 5000, 10}, 1000, 1},
        {"the largest message of 64 KiB", {16000, 16000, 16000, 16000, 16000}, 65536, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue queue;
        std::size_t queuedBytes = 0;
        for (std::size_t i = 0; i < c.parameterBytes.size(); ++i) {
            queue.push_back(Frame(static_cast<std::uint32_t>(i + 1), c.parameterBytes[i]));
            queuedBytes += queue.back().second;
        }
        ClientFrame out;
        const std::size_t taken = FrameBatch::Take(queue, out, c.bound);
        ASSERT_EQ(queue.size(), c.parameterBytes.size() - c.taken);
        std::vector<std::uint32_t> contexts;
        FrameBatch::ForEach(
            out, [&](const ClientFrame& frame) { contexts.push_back(frame.call().context_id()); });
        ASSERT_EQ(contexts.size(), c.taken);
        for (std::size_t i = 0; i < contexts.size(); ++i) {
            EXPECT_EQ(contexts[i], i + 1);
        }
        std::size_t left = 0;
        for (const auto& queued : queue) {
            left += queued.second;
        }
        EXPECT_EQ(taken + left, queuedBytes);
        if (c.taken > 1) {
            EXPECT_LE(out.ByteSizeLong(), c.bound);
        }
    }
}

TEST(FrameBatch, ThePeersBoundIsADecimalNumberUpTo64KiBOrNone) {
    struct Case {
        const char* told;  // null: no such metadata
        std::size_t bound;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"0", 0},
        {"4096", 4096},
        {"65536", 65536},
        {"8454144", 65536},
        {"4294967295", 65536},
        {"12345678901", 0},
        {"-1", 0},
        {"12a", 0},
        {" 12", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told == nullptr ? "none" : c.told);
        std::multimap<grpc::string_ref, grpc::string_ref> metadata;
        metadata.emplace("other-key", "100");
        if (c.told != nullptr) {
            metadata.emplace(FrameBatch::kMetadataKey, c.told);
        }
        EXPECT_EQ(FrameBatch::PeerBound(metadata), c.bound);
    }
    // Never more than this side may send.
    EXPECT_EQ(FrameBatch::Bound(65536, 1024), 1024u);
    EXPECT_EQ(FrameBatch::Bound(4096, 4u << 20), 4096u);
}

}  // namespace
}  // namespace Host
}  // namespace Hmi
