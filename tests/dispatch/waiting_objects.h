// Test doubles of the objects that wait for answers: a request and a subscription that record
// what the routing hands them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hmi/blob.h"
#include "hmi/multi_object.h"
#include "hmi/uuid.h"

namespace Hmi {
namespace Testing {

// One handler call as a flat record. The doubles fill it with positional braces, so the order of
// the fields must stay in step with every record({...}) call below.
struct RoutedAnswer {
    std::uint32_t systemId = 0;
    std::uint32_t operationType = 0;
    std::uint32_t method = 0;
    std::int32_t result = 0;
    std::uint32_t moreFollows = 0;
    // Both pointers are kept as received, without copying the blobs or extending their life, so do
    // not follow them after the delivery has ended.
    const BlobVar* data = nullptr;
    const BlobVar* metaInfo = nullptr;
};

// What both doubles share: counted like a real request (starts at 1, the test's reference;
// deleted at 0), a service id, and the answers the routing handed over, in order.
template <typename Base>
class Recording : public Base {
  public:
    Recording(std::uint32_t contextId, const UuidVar& serviceId, bool chained)
        : Base(contextId), m_serviceId(serviceId), m_chained(chained) {}

    std::uint32_t AddRef() override { return ++m_refCount; }
    // The new count is kept in a local because the members are gone after delete. The atomic
    // decrement lets just one caller see 0, even when the test and a delivering thread release at
    // the same time.
    std::uint32_t Release() override {
        const std::uint32_t remaining = --m_refCount;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    // Points into the object, so the result is valid only while the caller holds a reference.
    const UuidVar* GetServiceId() override { return &m_serviceId; }
    bool IsAbortRequested() override { return false; }
    bool IsChained() override { return m_chained; }

    // Returns a copy made under the lock, so a test can go through it while another thread records
    // further answers.
    std::vector<RoutedAnswer> answers() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_answers;
    }
    std::uint32_t refCount() const { return m_refCount.load(); }

  protected:
    // Not public, so the doubles cannot be put on the stack or deleted from outside; Release() is
    // the way they end.
    ~Recording() override = default;
    void record(const RoutedAnswer& answer) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.push_back(answer);
    }

  private:
    std::atomic<std::uint32_t> m_refCount{1};
    UuidVar m_serviceId;
    bool m_chained;
    mutable std::mutex m_lock;
    std::vector<RoutedAnswer> m_answers;
};

class RecordingRequest final : public Recording<ORTAProxyMultiRequestBase> {
  public:
    RecordingRequest(std::uint32_t contextId, const UuidVar& serviceId, bool chained = false)
        : Recording(contextId, serviceId, chained) {}

    void HandleRpcCallback(std::uint32_t systemId, std::uint32_t operationType,
                           std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                           std::int32_t result, std::uint32_t moreFollows) override {
        // Recorded before the hook runs, so the answer is kept even if the hook throws. The lock
        // is already free by then, and the hook may call answers() without blocking itself.
        record({systemId, operationType, method, result, moreFollows, data, metaInfo});
        // Calling an empty std::function would throw, and most tests set no hook.
        if (onAnswer) {
            onAnswer();
        }
    }
    std::uint32_t CancelSubRequest(std::uint32_t, std::int32_t) override { return 0; }
    std::uint32_t CancelAllSubRequests() override { return 0; }

    // Runs inside HandleRpcCallback, on the delivering thread.
    std::function<void()> onAnswer;

  private:
    ~RecordingRequest() override = default;
};

class RecordingSubscription final : public Recording<ORTAProxyMultiSubscriptionBase> {
  public:
    RecordingSubscription(std::uint32_t contextId, const UuidVar& serviceId, bool chained = false)
        : Recording(contextId, serviceId, chained) {}

    std::uint32_t Subscribe() override { return 0; }
    std::uint32_t Unsubscribe() override { return 0; }
    std::uint32_t Resubscribe(std::uint32_t) override { return 0; }
    std::uint32_t CancelSubscription(std::uint32_t, std::int32_t) override { return 0; }
    bool IsActive() override { return true; }
    // An indication comes without type, result or moreFollows. It is stored as type 6 with zeros,
    // which keeps it apart from the answers of types 3 to 5.
    void HandleRpcIndication(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                             const BlobVar* metaInfo) override {
        record({systemId, 6, method, 0, 0, data, metaInfo});
    }
    // The handler is not told the operation type, so each of the three writes its own constant. An
    // answer sent to the wrong handler therefore shows up as a wrong operationType in the record.
    void HandleCallbackType3(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                             const BlobVar* metaInfo, std::int32_t result,
                             std::uint32_t moreFollows) override {
        record({systemId, 3, method, result, moreFollows, data, metaInfo});
    }
    void HandleCallbackType4(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                             const BlobVar* metaInfo, std::int32_t result,
                             std::uint32_t moreFollows) override {
        record({systemId, 4, method, result, moreFollows, data, metaInfo});
    }
    void HandleCallbackType5(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                             const BlobVar* metaInfo, std::int32_t result,
                             std::uint32_t moreFollows) override {
        record({systemId, 5, method, result, moreFollows, data, metaInfo});
    }

  private:
    // Private in a final class, so deletion happens through the base's Release(), which reaches
    // this destructor because it is virtual.
    ~RecordingSubscription() override = default;
};

}  // namespace Testing
}  // namespace Hmi
