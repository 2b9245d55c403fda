// A client's reply interface for the live-proxy script: counts its callbacks and final
// callbacks, notices anything after the final one, walks every collection it is given and may
// keep it, and may deactivate the proxy from inside its first callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hierarchy/tam_hierarchy_read_reply.h"
#include "hmi/component.h"
#include "support/counted_object.h"
#include "tests/hierarchy/hierarchy_test_data.h"

namespace Hmi {
namespace Fuzzing {

class CountingReply final : public Testing::CountedObject<ITamHierarchyReadReply> {
  public:
    // `deactivate` (not counted: the script forgets it before it lets the proxy go) is
    // deactivated from inside the first callback when not null.
    CountingReply(bool keepCollections, IHmiComponent* deactivate)
        : m_keepCollections(keepCollections), m_deactivate(deactivate) {}

    unsigned int OnGetHierarchies(std::int32_t /*hmiErrorCode*/, std::uint32_t /*systemId*/,
                                  ITamHierarchyDataConstCollection* collection,
                                  std::uint32_t moreFollows) override {
        if (collection != nullptr) {
            // Every record must be readable for as long as the callback runs.
            const std::vector<Testing::RecordValues> records = Testing::ReadRecords(*collection);
            if (records.size() != collection->GetCount()) {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_badCollections;
            }
            if (m_keepCollections) {
                collection->AddRef();
                std::lock_guard<std::mutex> guard(m_lock);
                m_kept.push_back(collection);
            }
        }
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            first = m_callbacks == 0;
            ++m_callbacks;
            if (m_finals > 0) {
                ++m_afterFinal;
            }
            if (moreFollows == 0) {
                ++m_finals;
            }
        }
        IHmiComponent* const target = m_deactivate.load();
        if (first && target != nullptr) {
            target->Deactivate();
        }
        return 0;
    }

    void forgetProxy() { m_deactivate.store(nullptr); }

    int finals() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_finals;
    }
    int afterFinal() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_afterFinal;
    }
    int badCollections() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_badCollections;
    }

  private:
    ~CountingReply() override {
        // The kept collections go after the proxy, which shows that they do not need it.
        for (ITamHierarchyDataConstCollection* collection : m_kept) {
            collection->Release();
        }
    }

    const bool m_keepCollections;
    std::atomic<IHmiComponent*> m_deactivate;
    mutable std::mutex m_lock;
    std::vector<ITamHierarchyDataConstCollection*> m_kept;
    int m_callbacks = 0;
    int m_finals = 0;
    int m_afterFinal = 0;
    int m_badCollections = 0;
};

}  // namespace Fuzzing
}  // namespace Hmi
