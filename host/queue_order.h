// The tags of the host's completion queues. A queue hands each tag from the thread that started its
// operation to the thread that takes it from the queue, and orders the two; that order lives
// inside gRPC, which ThreadSanitizer does not see into. TagHandedOver and TagTakenBack show it that
// order, and are nothing in other builds.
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

// A tag on a completion queue: one operation of a call or stream, told on the queue's thread how
// it ended. Every user of a queue (serve's streams and health calls, the link's streams and its
// watch on the channel) brings its own, and the queue's loop just hands each one back.
class QueueTag {
  public:
    virtual void Ended(bool ok) = 0;

  protected:
    ~QueueTag() = default;
};

// The tag of operation `op` of `owner`: it ends in owner->Ended(op, ok).
template <class Owner, class Op>
class OpTag final : public QueueTag {
  public:
    OpTag(Owner* owner, Op op) noexcept : m_owner(owner), m_op(op) {}
    OpTag(const OpTag&) = delete;
    OpTag& operator=(const OpTag&) = delete;

    void Ended(bool ok) override { m_owner->Ended(m_op, ok); }
    // The tag as gRPC takes it; right before the operation that hands it over starts.
    void* HandOver() noexcept {
        void* const tag = static_cast<QueueTag*>(this);
        TagHandedOver(tag);
        return tag;
    }

  private:
    Owner* const m_owner;
    const Op m_op;
};

}  // namespace Host
}  // namespace Hmi
