// The replies that the calling thread is delivering right now, per request. A cancellation that
// waits for replies still on their way into OnReply must not wait for those of its own thread:
// a client may cause one from inside its callback (a synchronous deactivation), and waiting for
// itself would never end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Hmi {
namespace Detail {

class ThreadDeliveries {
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

}  // namespace Detail
}  // namespace Hmi
