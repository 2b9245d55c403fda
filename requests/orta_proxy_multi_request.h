// ORTAProxyMultiRequest: one client call carried to every system its key list names. The request
// keeps one sub-request per target system, sends each as an RPC call, collects the systems'
// replies on RPC threads, can be aborted while it runs and carries a call context both ways.
//
// Tables: the primary one (slots 0-9 are the framework's ORTAProxyMultiRequestBase, through
// which the registry and the proxy's routing reach the request; 10-21 below), then IHmiRequest,
// then ICallContext. All three share one reference count and one destructor.
//
// The operations are defined by concern in the orta_proxy_multi_request_*_impl.h headers; the
// translation unit that defines a concrete request includes orta_proxy_multi_request_impl.h.
//
// Threads: created, initialised and executed on the client's thread; replies, cancellations and
// aborts arrive on RPC and framework threads, several at a time. m_abortLock guards the
// per-system lists and is held across the calls of Execute and Abort and across OnReply in
// CancelSubRequest: nothing that runs inside those on the same thread may take it again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hmi/annotated_mutex.h"
#include "hmi/blob.h"
#include "hmi/dyn_var.h"
#include "hmi/multi_object.h"
#include "hmi/proxy_interface.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/request_interfaces.h"
#include "hmi/rpc.h"
#include "hmi/small_vector.h"
#include "hmi/time_var.h"
#include "hmi/trace_library.h"
#include "hmi/uuid.h"
#include "requests/abort_lock_word.h"
#include "requests/orta_meta_info_map.h"
#include "requests/request_blocks.h"
#include "requests/request_views.h"

namespace Hmi {

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
class ORTAProxyMultiRequest
    : public Detail::CountedMultiRequest,
      public Detail::UnknownView<IHmiRequest,
                                 ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>>,
      public Detail::UnknownView<ICallContext,
                                 ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>> {
  public:
    // Takes a fresh context id from the proxy first; not registered, count 0.
    explicit ORTAProxyMultiRequest(IHmiProxy* proxy);
    ~ORTAProxyMultiRequest() override;  // 0

    // Requests come and go with every call: their blocks are kept for the next ones.
    static void* operator new(std::size_t size) { return Detail::AllocateRequestBlock(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        Detail::FreeRequestBlock(block, size);
    }

    // The primary table's count; the same count the secondary tables reach.
    using Detail::CountedMultiRequest::AddRef;
    using Detail::CountedMultiRequest::Release;

    // Primary table, slots 4 to 9.
    const UuidVar* GetServiceId() override;  // 4
    void HandleRpcCallback(std::uint32_t systemId, std::uint32_t operationType,
                           std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                           std::int32_t result, std::uint32_t moreFollows) override;     // 5
    std::uint32_t CancelSubRequest(std::uint32_t systemId, std::int32_t code) override;  // 6
    std::uint32_t CancelAllSubRequests() override;                                       // 7
    bool IsAbortRequested() override { return m_abortLock.IsAborted(); }                 // 8
    bool IsChained() override { return false; }                                          // 9

    // Primary table, slots 10 to 21.
    virtual std::uint32_t Execute(const BlobVar& parameters);  // 10
    // One reply of a system, or a cancellation in its place. `moreFollows` (0 or 1) tells
    // whether this request delivers further replies. May run with m_abortLock held.
    virtual void OnReply(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                         std::int32_t result, std::uint32_t moreFollows) = 0;  // 11
    // Consulted when a reply would end the request; false keeps it open.
    virtual bool IsRequestComplete(std::uint32_t systemId, std::uint32_t method,
                                   const BlobVar* data, std::int32_t result);         // 12
    virtual IHmiProxy* GetProxy() { return m_proxy; }                                 // 13
    virtual Reply* GetReply() { return m_reply; }                                     // 14
    virtual std::uint32_t GetMethod() { return Method; }                              // 15
    virtual std::uint32_t GetOperationType() { return RPC_OP_READ; }                  // 16
    virtual std::uint32_t GetRemainingSubRequests() { return m_remaining.load(); }    // 17
    virtual std::uint32_t AddSubRequests(const DynVar& keys);                         // 18
    virtual RpcAddress& FillRpcAddress(RpcAddress& address, std::uint32_t systemId);  // 19
    virtual void RemoveFromProxy();                                                   // 20
    // Called just before each system's call; lets a derived request adjust what is sent.
    virtual void PrepareSubRequest(const DynVar& keys, RpcAddress& address, std::uint32_t method,
                                   BlobVar& parameters, BlobVar& metaInfo);  // 21

    // IHmiUnknown of both secondary tables (AddRef and Release come from the views).
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;

    // IHmiRequest.
    unsigned int Abort() override;      // 4
    unsigned int IsPending() override;  // 5

    // ICallContext.
    unsigned int GetValue(const TextVar& key, TextVar& value) override;        // 4
    unsigned int SetValue(const TextVar& key, const TextVar& value) override;  // 5
    unsigned int GetAllValues(TextVar& text) override;                         // 6
    unsigned int GetContextKind() override { return 1; }                       // 7

    // Prepares a freshly constructed request and registers it in the proxy. On failure the
    // request is not registered and belongs to its creator alone.
    std::uint32_t InitializeRequest(const DynVar& keys, bool sendKeys, Reply* reply);
    // The same for a key list that the caller no longer needs: the sub-requests take its keys
    // over instead of copying them.
    std::uint32_t InitializeRequest(DynVar&& keys, bool sendKeys, Reply* reply);
    // Adds one system's keys; false when they could not be stored.
    bool AddSubRequest(std::uint32_t systemId, const DynVar& keys);
    // The same, taking the keys over.
    bool AddSubRequest(std::uint32_t systemId, DynVar&& keys);
    void AcquireAbortLock() noexcept { m_abortLock.Acquire(); }
    void ReleaseAbortLock();
    std::uint32_t DoRequest(const RpcAddress& address, std::uint32_t method,
                            const BlobVar& parameters, const BlobVar& metaInfo);

  protected:
    const Tracing::TraceEngine& Engine() const noexcept { return *m_traceEngine; }
    // %1 of every message of a request.
    const char* ProxyName() const noexcept {
        return m_traceSettings != nullptr ? m_traceSettings->name.c_str() : "";
    }
    std::uint8_t Flag(int index) const noexcept {
        return m_traceSettings != nullptr ? m_traceSettings->GetFlag(index) : 0;
    }

    // Index of `systemId` in m_systems, or m_systems.size(); with m_abortLock held.
    std::size_t FindSystem(std::uint32_t systemId) const noexcept;
    // Index of the sub-request of `systemId`, appended with an empty key list when there is none
    // yet; throws std::bad_alloc when it cannot be stored.
    std::size_t SubRequestOf(std::uint32_t systemId);
    // Traces that a sub-request could not be stored; HMI_E_STORE_FAILED.
    std::uint32_t SubRequestNotStored();
    // Ends the sub-request at `index`; with m_abortLock held.
    void EraseSubRequest(std::size_t index);
    // The same, handing the finished key list to the caller, who deletes it (KeyType::Delete)
    // once the lock is left: a reply frees it after the client has its callback.
    DynVar TakeSubRequest(std::size_t index);
    // The call-context map, once it exists; null before.
    ORTAMetaInfoMap* MetaInfoMap() const noexcept { return m_metaInfoMap.load(); }
    // The call-context map, created now if needed.
    ORTAMetaInfoMap* EnsureMetaInfoMap();
    // Waits until no reply delivery of another thread is still on its way into OnReply.
    void WaitForDeliveries() const noexcept;
    // The cancellation of one system, delivered with m_abortLock held.
    void DeliverCancellation(std::uint32_t systemId, std::int32_t code);

    Tracing::TraceEngine* m_traceEngine;
    IHmiProxy* m_proxy;                   // not counted
    ProxyTraceSettings* m_traceSettings;  // counted
    Reply* m_reply = nullptr;             // counted
    std::uint32_t m_sendKeys = 0;
    // The request's lock and abort flag in one word. A spin word, not a capability the compiler
    // checks: its release may find an unexpected value and leave the word as it is, and replies
    // run with it held or not. The rule it keeps is stated on the lists below.
    AbortLockWord m_abortLock;
    // Always the length of m_systems; atomic so that it can be read without the lock.
    std::atomic<std::uint32_t> m_remaining{0};
    TimeVar m_rqt = TimeVar::NullTimeVar;
    bool m_ztt = false;
    // Filled by InitializeRequest on the creating thread before the request is registered; from
    // then on read and changed only with m_abortLock held. A request nearly always addresses one
    // system: its entry lives in the request itself.
    using SystemList = SmallVector<std::uint32_t, 1>;
    using KeyListList = SmallVector<DynVar, 1>;
    SystemList m_systems;
    KeyListList m_systemKeys;  // same index as m_systems

  private:
    std::uint32_t Initialize(const DynVar& keys, DynVar* handedOver, bool sendKeys, Reply* reply);

    // The key list of InitializeRequest while it runs, when its caller handed it over: what
    // AddSubRequests may take the keys from instead of copying them.
    DynVar* m_handedOverKeys = nullptr;
    // m_metaInfo as its concrete type, readable without a lock; set once, under
    // m_metaInfoCreation, when the map is created.
    std::atomic<ORTAMetaInfoMap*> m_metaInfoMap{nullptr};
    Mutex m_metaInfoCreation;
    // Replies that have passed the check of their system and have not yet returned from
    // OnReply. Whoever ends a system or the whole request waits for them first, so that no
    // reply reaches the client after the callback that ends its system or the request.
    std::atomic<std::uint32_t> m_deliveries{0};
    // Whether the registry's reference is still held; taken by exactly one RemoveFromProxy.
    std::atomic<bool> m_registered{false};
    // Set by a cancellation of the whole request asked for from inside the cancellation of one
    // system on the same thread; that cancellation then ends the other systems as well.
    std::atomic<bool> m_cancelAllAsked{false};
    // Set while a cancellation of one system holds m_abortLock and waits for the replies on
    // their way. A thread inside one of those deliveries that asks for the cancellation of the
    // whole request leaves it to that cancellation (through m_cancelAllAsked): the lock is not
    // given back before its own delivery has ended.
    std::atomic<bool> m_cancellationWaits{false};
};

}  // namespace Hmi
