// Doubles for the component layer's tests: a proxy on top of ORTAProxyImpl, requests and
// subscriptions that behave like the module's (a request removes itself once its last system
// has ended), an event callback, a registration target, and a log that keeps the order in which
// they were called across all of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hmi/event.h"
#include "hmi/interface_ids.h"
#include "hmi/multi_object.h"
#include "hmi/ort_proxy_impl.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/runtime.h"
#include "support/counted_object.h"

namespace Hmi {
namespace ComponentTest {

// The calls of every double that was given the log, in the order they happened.
class CallLog {
  public:
    void add(std::string entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// Set when the double it belongs to is destroyed; outlives the double.
using DestroyedFlag = std::shared_ptr<std::atomic<bool>>;

inline DestroyedFlag MakeDestroyedFlag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// A proxy with nothing but the framework's base: the IHmiProxy slots that the module's proxy
// supplies are answered from plain members. Not deleted by Release; tests own it.
class TestProxy : public ORTAProxyImpl {
  public:
    int AddRef() override { return ++m_references; }
    int Release() override { return --m_references; }
    unsigned int QueryInterface(const UuidVar& /*iid*/, IHmiUnknown** out) override {
        if (out == nullptr) {
            return HMI_E_POINTER;
        }
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }

    unsigned int SetProxyServiceId(const UuidVar& serviceId) override {
        m_serviceId = serviceId;
        return HMI_S_OK;
    }
    unsigned int GetProxyServiceId(UuidVar& serviceId) override {
        serviceId = m_serviceId;
        return HMI_S_OK;
    }
    unsigned int GetProxyId(UuidVar& proxyId) override {
        proxyId = m_proxyId;
        return HMI_S_OK;
    }
    unsigned int NewContextId() override { return m_nextContextId.fetch_add(1); }
    Tracing::TraceEngine* GetTraceEngine() override { return m_traceEngine; }
    ProxyTraceSettings* GetTraceSettings() override { return m_traceSettings; }
    const CharString* GetProxyName() override { return &m_name; }

    Tracing::TraceEngine* traceEngine() const { return m_traceEngine; }
    int references() const { return m_references.load(); }

    UuidVar m_proxyId{"5D3C8E0A-4B7F-4C21-9A6E-1F2B3C4D5E6F"};
    UuidVar m_serviceId{"0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F"};
    CharString m_name{"TestProxy"};

  private:
    std::atomic<int> m_references{0};
    std::atomic<unsigned int> m_nextContextId{1};
};

// A request of the kind the module builds: it holds sub-requests for some systems, and once the
// last one has ended (answered or cancelled) it removes itself from the proxy and drops the
// registry's reference, exactly like RemoveFromProxy.
class FakeRequest : public ORTAProxyMultiRequestBase {
  public:
    FakeRequest(IHmiProxy* proxy, std::uint32_t contextId, std::vector<std::uint32_t> systems,
                CallLog* log = nullptr, DestroyedFlag destroyed = nullptr)
        : ORTAProxyMultiRequestBase(contextId),
          m_proxy(proxy),
          m_systems(std::move(systems)),
          m_log(log),
          m_destroyed(std::move(destroyed)) {}

    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override {
        const std::uint32_t remaining = --m_references;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    const UuidVar* GetServiceId() override { return &m_serviceId; }

    void HandleRpcCallback(std::uint32_t, std::uint32_t, std::uint32_t, const BlobVar*,
                           const BlobVar*, std::int32_t, std::uint32_t) override {}

    std::uint32_t CancelSubRequest(std::uint32_t systemId, std::int32_t code) override {
        bool removeFromProxy = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = std::find(m_systems.begin(), m_systems.end(), systemId);
            if (it == m_systems.end()) {
                return HMI_E_NOT_FOUND;
            }
            m_systems.erase(it);
            m_cancelled.emplace_back(systemId, static_cast<unsigned int>(code));
            removeFromProxy = m_systems.empty();
        }
        log("CancelSubRequest " + std::to_string(GetContextId()) + " system " +
            std::to_string(systemId));
        if (removeFromProxy) {
            RemoveFromProxy();
        }
        return HMI_S_OK;
    }

    std::uint32_t CancelAllSubRequests() override {
        std::vector<std::uint32_t> taken;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            taken.swap(m_systems);
            for (std::uint32_t systemId : taken) {
                m_cancelled.emplace_back(systemId, HMI_E_REQUEST_CANCELLED);
            }
        }
        log("CancelAllSubRequests " + std::to_string(GetContextId()));
        RemoveFromProxy();
        return HMI_S_OK;
    }

    bool IsAbortRequested() override { return false; }
    bool IsChained() override { return false; }

    // Registers the request and takes the registry's reference, as InitializeRequest does.
    bool registerIn(IHmiProxy& proxy) {
        if (!proxy.AddRequest(this)) {
            return false;
        }
        AddRef();
        return true;
    }

    std::vector<std::pair<std::uint32_t, unsigned int>> cancelled() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cancelled;
    }
    std::vector<std::uint32_t> systems() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_systems;
    }
    std::uint32_t references() const { return m_references.load(); }

  protected:
    ~FakeRequest() override {
        if (m_destroyed) {
            m_destroyed->store(true);
        }
    }

  private:
    void log(const std::string& entry) {
        if (m_log != nullptr) {
            m_log->add(entry);
        }
    }

    // The registry is asked again here, so a registry that kept its lock across the
    // cancellation would block right now.
    void RemoveFromProxy() {
        if (m_proxy->ContainsRequest(GetContextId())) {
            m_proxy->RemoveRequest(this);
            Release();
        }
    }

    IHmiProxy* m_proxy;
    UuidVar m_serviceId{"0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F"};
    mutable std::mutex m_lock;
    std::vector<std::uint32_t> m_systems;
    std::vector<std::pair<std::uint32_t, unsigned int>> m_cancelled;
    std::atomic<std::uint32_t> m_references{0};
    CallLog* m_log;
    DestroyedFlag m_destroyed;
};

class FakeSubscription : public ORTAProxyMultiSubscriptionBase {
  public:
    FakeSubscription(std::uint32_t contextId, bool chained)
        : ORTAProxyMultiSubscriptionBase(contextId), m_chained(chained) {}

    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override {
        const std::uint32_t remaining = --m_references;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    const UuidVar* GetServiceId() override { return &m_serviceId; }
    std::uint32_t Subscribe() override { return HMI_S_OK; }
    std::uint32_t Unsubscribe() override { return HMI_S_OK; }
    std::uint32_t Resubscribe(std::uint32_t) override { return HMI_S_OK; }
    std::uint32_t CancelSubscription(std::uint32_t, std::int32_t) override { return HMI_S_OK; }
    bool IsActive() override { return true; }
    void HandleRpcIndication(std::uint32_t, std::uint32_t, const BlobVar*,
                             const BlobVar*) override {}
    void HandleCallbackType3(std::uint32_t, std::uint32_t, const BlobVar*, const BlobVar*,
                             std::int32_t, std::uint32_t) override {}
    void HandleCallbackType4(std::uint32_t, std::uint32_t, const BlobVar*, const BlobVar*,
                             std::int32_t, std::uint32_t) override {}
    void HandleCallbackType5(std::uint32_t, std::uint32_t, const BlobVar*, const BlobVar*,
                             std::int32_t, std::uint32_t) override {}
    bool IsAbortRequested() override { return false; }
    bool IsChained() override { return m_chained; }

    std::uint32_t references() const { return m_references.load(); }

  private:
    UuidVar m_serviceId;
    bool m_chained;
    std::atomic<std::uint32_t> m_references{1};  // the test's
};

// An event callback that records what it is given; `onEvent` runs inside each delivery.
class FakeEventCallback : public Testing::CountedObject<IEventCallback> {
  public:
    struct Event {
        std::uint32_t eventId;
        std::uint32_t value;
        IHmiUnknown* source;
        std::size_t dataSize;
    };

    // Answers no interface at all: the framework must not need to ask.
    explicit FakeEventCallback(DestroyedFlag destroyed = nullptr)
        : m_destroyed(std::move(destroyed)) {
        refuseInterface(IID_IHmiUnknown);
    }

    void OnEvent(std::uint32_t eventId, std::uint32_t value, IHmiUnknown* source,
                 const DynVar& data) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(Event{eventId, value, source, data.size()});
        }
        if (onEvent) {
            onEvent(*this);
        }
        // Still touching its members after onEvent: a callback that detached itself must be
        // alive until here.
        m_deliveriesDone.fetch_add(1);
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

    std::function<void(FakeEventCallback&)> onEvent;
    std::uint32_t cookie = 0;

  private:
    ~FakeEventCallback() override {
        if (m_destroyed) {
            m_destroyed->store(true);
        }
    }

    mutable std::mutex m_lock;
    std::vector<Event> m_events;
    std::atomic<int> m_deliveriesDone{0};
    DestroyedFlag m_destroyed;
};

// IRegisterTarget that writes its unregistrations into the log, noting how many event callbacks
// are still attached at that moment.
class FakeRegisterTarget : public Testing::CountedObject<IRegisterTarget> {
  public:
    explicit FakeRegisterTarget(CallLog& log)
        : Testing::CountedObject<IRegisterTarget>({IID_IRegisterTarget}), m_log(log) {}

    bool IsServiceRegistered(const UuidVar&) override { return false; }
    unsigned int RegisterService(const UuidVar&, ThreadingModel, int, int) override {
        return HMI_S_OK;
    }
    unsigned int RegisterTarget(const UuidVar&, const UuidVar&, IRpcTargetCallback*) override {
        return HMI_S_OK;
    }
    unsigned int UnregisterService(const UuidVar& serviceId) override {
        m_log.add("UnregisterService " + std::string(serviceId.toString().c_str()));
        return HMI_S_OK;
    }
    unsigned int UnregisterTarget(const UuidVar& serviceId, const UuidVar& secondId) override {
        m_log.add("UnregisterTarget " + std::string(serviceId.toString().c_str()) +
                  (secondId.isTrue() ? " second id set" : " null id") +
                  " attached=" + std::to_string(ORTAEventHelper::AttachedCount()));
        return HMI_S_OK;
    }

  private:
    ~FakeRegisterTarget() override = default;

    CallLog& m_log;
};

}  // namespace ComponentTest
}  // namespace Hmi
