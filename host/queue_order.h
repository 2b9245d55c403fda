// A completion queue hands each tag from the thread that started its operation to the thread that
// takes it from the queue, and orders the two; that order lives inside gRPC, which ThreadSanitizer
// does not see into. These show it that order, and are nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define HMI_QUEUE_ORDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HMI_QUEUE_ORDER_TSAN 1
#endif
#endif

#ifdef HMI_QUEUE_ORDER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace Hmi {
namespace Host {

// Right before the operation that hands `tag` to gRPC starts.
inline void TagHandedOver(void* tag) noexcept {
#ifdef HMI_QUEUE_ORDER_TSAN
    __tsan_release(tag);
#else
    static_cast<void>(tag);
#endif
}

// Right after the queue gave `tag` back.
inline void TagTakenBack(void* tag) noexcept {
#ifdef HMI_QUEUE_ORDER_TSAN
    __tsan_acquire(tag);
#else
    static_cast<void>(tag);
#endif
}

}  // namespace Host
}  // namespace Hmi
