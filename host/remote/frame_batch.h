// Frames that wait behind a write under way leave together, as one message whose first frame
// carries the rest in `following`: under load one write (one trip through gRPC and the socket)
// then serves many calls, while a lone frame leaves at once as before. Each side says in its
// metadata the largest message of such frames it takes; one that says nothing (an older peer)
// gets every frame in a message of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include <grpcpp/support/string_ref.h>

namespace Hmi {
namespace Host {
namespace FrameBatch {

// The metadata that tells the bound, in decimal bytes.
constexpr char kMetadataKey[] = "hmi-batch-bytes";
// A batch grows to this at most: past it one write already carries enough to hide its cost.
constexpr std::size_t kMostBytes = 64u << 10;
// What a frame inside another adds to it: its field's tag and its length.
constexpr std::size_t kNestingBytes = 6;

// The bound a peer's metadata tells; 0 (no batches) when it tells none or one that is no number.
std::size_t PeerBound(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata);

// The bound a side keeps to: the peer's, below what this side may send, at most kMostBytes.
inline std::size_t Bound(std::size_t peer, std::size_t ownSendLimit) {
    return std::min({peer, ownSendLimit, kMostBytes});
}

// Moves the first queued frame into `out`, with as many of those after it in its `following` as
// keep the message within `bound` (none for a bound of 0); each queued frame comes with its
// size. Returns the sizes of the frames taken, summed. The queue is not empty.
template <class Frame>
std::size_t Take(std::deque<std::pair<Frame, std::size_t>>& queue, Frame& out, std::size_t bound) {
    out = std::move(queue.front().first);
    std::size_t taken = queue.front().second;
    std::size_t message = taken;
    queue.pop_front();
    while (!queue.empty() && message + kNestingBytes + queue.front().second <= bound) {
        message += kNestingBytes + queue.front().second;
        taken += queue.front().second;
        *out.add_following() = std::move(queue.front().first);
        queue.pop_front();
    }
    return taken;
}

// Runs `handle` on every frame a message carries, in the order they were written. Frames inside
// another carry none of their own: a writer never puts them there.
template <class Frame, class Handle>
void ForEach(const Frame& message, Handle&& handle) {
    handle(message);
    for (const Frame& frame : message.following()) {
        handle(frame);
    }
}

}  // namespace FrameBatch
}  // namespace Host
}  // namespace Hmi
