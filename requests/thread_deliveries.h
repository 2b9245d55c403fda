// The replies that the calling thread is delivering right now, per request. A cancellation that
// waits for replies still on their way into OnReply must not wait for those of its own thread:
// a client may cause one from inside its callback (a synchronous deactivation), and waiting for
// itself would never end. The same for the cancellations it is delivering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Hmi {
namespace Detail {

// Requests marked by the calling thread, per kind of mark; a request may be marked more than
// once (nested calls). Marks are strictly nested (entered and left by scopes), so they form a
// stack. It is a fixed array: a thread-local object with a destructor is not safe everywhere
// (MinGW-w64 runs it after the thread's storage is gone, corrupting the heap), and marking
// allocates nothing. Nesting deeper than the array (a callback inside a callback, that many
// times) is counted but not recorded.
template <typename Kind>
class ThreadMarks {
  public:
    static constexpr std::size_t kCapacity = 64;

    static void Enter(const void* request) noexcept {
        Stack& stack = Active();
        if (stack.depth < kCapacity) {
            stack.marks[stack.depth] = request;
        }
        ++stack.depth;
    }
    static void Leave(const void* request) noexcept {
        Stack& stack = Active();
        if (stack.depth == 0) {
            return;
        }
        --stack.depth;
        // Left in the order entered: the innermost mark is this one.
        static_cast<void>(request);
    }
    static std::uint32_t Count(const void* request) noexcept {
        const Stack& stack = Active();
        const std::size_t recorded = stack.depth < kCapacity ? stack.depth : kCapacity;
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < recorded; ++i) {
            count += stack.marks[i] == request ? 1u : 0u;
        }
        return count;
    }

  private:
    struct Stack {
        const void* marks[kCapacity];
        std::size_t depth;
    };
    static_assert(std::is_trivially_destructible<Stack>::value,
                  "nothing may run at a thread's end");

    static Stack& Active() noexcept {
        thread_local Stack stack{};
        return stack;
    }
};

struct DeliveryMark;
struct CancellationMark;

using ThreadDeliveries = ThreadMarks<DeliveryMark>;

// The requests whose cancellation of one system the calling thread is delivering right now,
// with the request's lock held. A client may end the whole request from inside that callback
// (a synchronous deactivation); taking the lock again there would never end.
using ThreadCancellations = ThreadMarks<CancellationMark>;

}  // namespace Detail
}  // namespace Hmi
