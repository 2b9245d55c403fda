// A client's reply interface that records every OnGetHierarchies call with copies of the
// records, counts the final calls and notices any call after the final one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hierarchy/tam_hierarchy_read_reply.h"
#include "support/counted_object.h"
#include "tests/hierarchy/hierarchy_test_data.h"

namespace Hmi {
namespace Testing {

struct ReadCallback {
    std::int32_t code = 0;
    std::uint32_t systemId = 0;
    std::uint32_t moreFollows = 0;
    bool hasCollection = false;
    std::vector<RecordValues> records;
};

class ReadReplyRecorder final : public CountedObject<ITamHierarchyReadReply> {
  public:
    unsigned int OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                  ITamHierarchyDataConstCollection* collection,
                                  std::uint32_t moreFollows) override {
        ReadCallback callback{hmiErrorCode, systemId, moreFollows, collection != nullptr, {}};
        if (collection != nullptr) {
            callback.records = ReadRecords(*collection);
            if (keepCollections) {
                collection->AddRef();
                std::lock_guard<std::mutex> guard(m_lock);
                m_kept.push_back(collection);
            }
        }
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_finals > 0) {
                ++m_afterFinal;
            }
            if (moreFollows == 0) {
                ++m_finals;
            }
            first = m_callbacks.empty();
            m_callbacks.push_back(std::move(callback));
            m_changed.notify_all();
        }
        if (first && duringFirstCallback) {
            duringFirstCallback();
        }
        return 0;
    }

    bool waitForFinal(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [this] { return m_finals > 0; });
    }
    std::vector<ReadCallback> callbacks() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_callbacks;
    }
    int finals() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_finals;
    }
    int afterFinal() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_afterFinal;
    }
    std::vector<ITamHierarchyDataConstCollection*> keptCollections() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_kept;
    }
    // Releases the collections kept so far.
    void dropCollections() {
        std::vector<ITamHierarchyDataConstCollection*> kept;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            kept.swap(m_kept);
        }
        for (auto* collection : kept) {
            collection->Release();
        }
    }

    bool keepCollections = false;
    // Runs inside the first callback, after it has been recorded (a client that deactivates the
    // proxy from there, say). Set before the read starts.
    std::function<void()> duringFirstCallback;

  private:
    ~ReadReplyRecorder() override { dropCollections(); }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ReadCallback> m_callbacks;
    std::vector<ITamHierarchyDataConstCollection*> m_kept;
    int m_finals = 0;
    int m_afterFinal = 0;
};

}  // namespace Testing
}  // namespace Hmi
