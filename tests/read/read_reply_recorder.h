// A client's reply interface for the tests: the host's reply collector records every
// OnGetHierarchies call with copies of the records, counts the final calls and notices any call
// after the final one; this double adds the test's views of it, keeps collections on request and
// counts among the live test objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hierarchy/tam_hierarchy_read_reply.h"
#include "host/run/reply_collector.h"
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
    ReadReplyRecorder()
        : m_collector(CountedRef<Host::ReplyCollector>::adopt(new Host::ReplyCollector(
              true, [this](const Host::CallbackRecord& /*callback*/, std::size_t index) {
                  if (index == 1 && duringFirstCallback) {
                      duringFirstCallback();
                  }
              }))) {}

    unsigned int OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                  ITamHierarchyDataConstCollection* collection,
                                  std::uint32_t moreFollows) override {
        if (collection != nullptr && keepCollections) {
            collection->AddRef();
            std::lock_guard<std::mutex> guard(m_lock);
            m_kept.push_back(collection);
        }
        return m_collector->OnGetHierarchies(hmiErrorCode, systemId, collection, moreFollows);
    }

    bool waitForFinal(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return m_collector->WaitFinal(std::chrono::steady_clock::now() + timeout);
    }
    std::vector<ReadCallback> callbacks() const {
        std::vector<ReadCallback> callbacks;
        for (const Host::CallbackRecord& recorded : m_collector->Callbacks()) {
            ReadCallback callback{recorded.hmiErrorCode,
                                  recorded.systemId,
                                  recorded.moreFollows,
                                  recorded.hasCollection,
                                  {}};
            for (const Host::HierarchyRecord& record : recorded.records) {
                callback.records.push_back(Values(record));
            }
            callbacks.push_back(std::move(callback));
        }
        return callbacks;
    }
    int finals() const { return static_cast<int>(m_collector->Finals()); }
    int afterFinal() const { return static_cast<int>(m_collector->AfterFinal()); }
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

    static VeloIdentifierVar Identifier(const std::uint32_t (&c)[6]) {
        return VeloIdentifierVar(c[0], c[1], c[2], c[3], c[4], c[5]);
    }
    static RecordValues Values(const Host::HierarchyRecord& record) {
        RecordValues values;
        values.id = Identifier(record.id);
        values.name = CharString(record.name.data(), record.name.size());
        values.view = Identifier(record.view);
        values.errorCode = record.error;
        return values;
    }

    const CountedRef<Host::ReplyCollector> m_collector;
    mutable std::mutex m_lock;
    std::vector<ITamHierarchyDataConstCollection*> m_kept;
};

}  // namespace Testing
}  // namespace Hmi
