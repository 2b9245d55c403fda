// The client of a read: an ITamHierarchyReadReply that keeps a copy of what each OnGetHierarchies
// delivered, for one GetHierarchies call, and lets the caller wait for the call's last answer.
// The host's reads use it, and so do the tests' clients.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "hierarchy/tam_hierarchy_read_reply.h"
#include "hmi/annotated_mutex.h"
#include "host/counted.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

struct CallbackRecord {
    std::int32_t hmiErrorCode = 0;
    std::uint32_t systemId = 0;
    std::uint32_t moreFollows = 0;
    bool hasCollection = false;
    std::vector<HierarchyRecord> records;  // empty without a collection
};

// What a call has received so far, taken at one moment.
struct ReplyProgress {
    std::size_t callbacks = 0;
    std::uint64_t records = 0;  // counted also when not kept
    bool finished = false;
    std::chrono::steady_clock::time_point firstCallback;  // when callbacks != 0
    std::chrono::steady_clock::time_point finalCallback;  // when finished
    std::size_t failedCallbacks = 0;
    std::int32_t firstFailure = 0;
    std::uint32_t firstFailureSystem = 0;
};

class ReplyCollector final : public Counted<ITamHierarchyReadReply> {
  public:
    // Runs on the callback's thread after each callback was recorded, without any lock of the
    // collector; `index` counts this call's callbacks from 1.
    using Observer = std::function<void(const CallbackRecord& callback, std::size_t index)>;

    // With `keepRecords` false only the codes are kept (for long runs).
    explicit ReplyCollector(bool keepRecords, Observer observer = Observer());

    unsigned int OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                  ITamHierarchyDataConstCollection* dataConstCollection,
                                  std::uint32_t moreFollows) override;

    // True once a callback with moreFollows 0 came; false when `deadline` passed first.
    bool WaitFinal(std::chrono::steady_clock::time_point deadline);
    bool Finished();
    std::vector<CallbackRecord> Callbacks();
    std::size_t CallbackCount();
    std::size_t FailedCallbacks();
    // Callbacks with moreFollows 0 (one, for a well-behaved call), and callbacks that came after
    // the first of them (none).
    std::size_t Finals();
    std::size_t AfterFinal();
    ReplyProgress Progress();

  private:
    ~ReplyCollector() override = default;

    const bool m_keepRecords;
    const Observer m_observer;
    Mutex m_mutex;
    std::condition_variable m_changed;  // notified with each callback recorded
    // Every callback in the order recorded; m_progress.callbacks is its length.
    std::vector<CallbackRecord> m_callbacks HMI_GUARDED_BY(m_mutex);
    std::size_t m_failed HMI_GUARDED_BY(m_mutex) = 0;      // callbacks with a failure code
    std::size_t m_finals HMI_GUARDED_BY(m_mutex) = 0;      // callbacks with moreFollows 0
    std::size_t m_afterFinal HMI_GUARDED_BY(m_mutex) = 0;  // callbacks after the first final one
    bool m_finished HMI_GUARDED_BY(m_mutex) = false;       // a final callback came; never cleared
    ReplyProgress m_progress HMI_GUARDED_BY(m_mutex);
};

}  // namespace Host
}  // namespace Hmi
