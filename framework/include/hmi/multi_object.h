// The views through which the framework's registries and a proxy's callback routing handle the
// objects that wait for answers: requests and subscriptions, both identified by a context id.
// The request side is implemented by the module's request machinery.
#pragma once

#include <atomic>
#include <cstdint>

#include "hmi/blob.h"
#include "hmi/request_interfaces.h"
#include "hmi/uuid.h"

namespace Hmi {

template <class Object>
class ContextRegistry;

class ORTAProxyMultiObjectBase {
  public:
    explicit ORTAProxyMultiObjectBase(std::uint32_t contextId) : m_contextId(contextId) {}
    virtual ~ORTAProxyMultiObjectBase() { delete m_metaInfo; }    // 0
    virtual std::uint32_t AddRef() = 0;                           // 1
    virtual std::uint32_t Release() = 0;                          // 2
    virtual std::uint32_t GetContextId() { return m_contextId; }  // 3
    // A service id that stays valid for the life of the module.
    virtual const UuidVar* GetServiceId() = 0;  // 4

    // The object's own IHmiUnknown view (not counted), through which a holder that found it in a
    // registry reaches its interfaces (a request's IHmiRequest); null when it has none.
    IHmiUnknown* OuterUnknown() const noexcept { return m_outerUnknown; }

    ORTAProxyMultiObjectBase(const ORTAProxyMultiObjectBase&) = delete;
    ORTAProxyMultiObjectBase& operator=(const ORTAProxyMultiObjectBase&) = delete;

  protected:
    // The call-context map (an ORTAMetaInfoMap), created on first need. Owned outright: deleted
    // here, never counted.
    ICallContext* m_metaInfo = nullptr;
    std::uint32_t m_contextId;
    // Set once by the implementation's constructor.
    IHmiUnknown* m_outerUnknown = nullptr;

  private:
    template <class Object>
    friend class ContextRegistry;

    // The registry's link: the registry that holds the object (null when none), the context id
    // it holds it under and the next object of the same shard, guarded by that shard's lock.
    std::atomic<const void*> m_registry{nullptr};
    std::uint32_t m_registryId = 0;
    ORTAProxyMultiObjectBase* m_registryNext = nullptr;
};

class ORTAProxyMultiRequestBase : public ORTAProxyMultiObjectBase {
  public:
    using ORTAProxyMultiObjectBase::ORTAProxyMultiObjectBase;

    // `data` and `metaInfo` may be null, which reads as empty.
    virtual void HandleRpcCallback(std::uint32_t systemId, std::uint32_t operationType,
                                   std::uint32_t method, const BlobVar* data,
                                   const BlobVar* metaInfo, std::int32_t result,
                                   std::uint32_t moreFollows) = 0;                          // 5
    virtual std::uint32_t CancelSubRequest(std::uint32_t systemId, std::int32_t code) = 0;  // 6
    virtual std::uint32_t CancelAllSubRequests() = 0;                                       // 7
    virtual bool IsAbortRequested() = 0;                                                    // 8
    virtual bool IsChained() = 0;                                                           // 9
};

class ORTAProxyMultiSubscriptionBase : public ORTAProxyMultiObjectBase {
  public:
    using ORTAProxyMultiObjectBase::ORTAProxyMultiObjectBase;

    virtual std::uint32_t Subscribe() = 0;                                                    // 5
    virtual std::uint32_t Unsubscribe() = 0;                                                  // 6
    virtual std::uint32_t Resubscribe(std::uint32_t systemId) = 0;                            // 7
    virtual std::uint32_t CancelSubscription(std::uint32_t systemId, std::int32_t code) = 0;  // 8
    virtual bool IsActive() = 0;                                                              // 9
    virtual void HandleRpcIndication(std::uint32_t systemId, std::uint32_t method,
                                     const BlobVar* data,
                                     const BlobVar* metaInfo) = 0;  // 10
    virtual void HandleCallbackType3(std::uint32_t systemId, std::uint32_t method,
                                     const BlobVar* data, const BlobVar* metaInfo,
                                     std::int32_t result,
                                     std::uint32_t moreFollows) = 0;  // 11
    virtual void HandleCallbackType4(std::uint32_t systemId, std::uint32_t method,
                                     const BlobVar* data, const BlobVar* metaInfo,
                                     std::int32_t result,
                                     std::uint32_t moreFollows) = 0;  // 12
    virtual void HandleCallbackType5(std::uint32_t systemId, std::uint32_t method,
                                     const BlobVar* data, const BlobVar* metaInfo,
                                     std::int32_t result,
                                     std::uint32_t moreFollows) = 0;  // 13
    virtual bool IsAbortRequested() = 0;                              // 14
    virtual bool IsChained() = 0;                                     // 15
};

}  // namespace Hmi
