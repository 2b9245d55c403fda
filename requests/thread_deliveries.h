// The replies that the calling thread is delivering right now, per request. A cancellation that
// waits for replies still on their way into OnReply must not wait for those of its own thread:
// a client may cause one from inside its callback (a synchronous deactivation), and waiting for
// itself would never end. The same for the cancellations it is delivering.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Hmi {
namespace Detail {

// Requests marked by the calling thread, per kind of mark; a request may be marked more than
// once (nested calls).
template <typename Kind>
class ThreadMarks {
  public:
    static void Enter(const void* request) { Active().push_back(request); }
    static void Leave(const void* request) noexcept {
        std::vector<const void*>& active = Active();
        const auto last = std::find(active.rbegin(), active.rend(), request);
        if (last != active.rend()) {
            active.erase(std::next(last).base());
        }
    }
    static std::uint32_t Count(const void* request) noexcept {
        const std::vector<const void*>& active = Active();
        return static_cast<std::uint32_t>(std::count(active.begin(), active.end(), request));
    }

  private:
    static std::vector<const void*>& Active() noexcept {
        thread_local std::vector<const void*> active;
        return active;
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
