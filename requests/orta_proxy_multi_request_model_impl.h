// ORTAProxyMultiRequest: construction and destruction, the interface views, the sub-request
// lists, the lock word, and registration in and removal from the proxy's request registry.
#pragma once

#include <cstddef>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "requests/orta_proxy_multi_request.h"
#include "requests/request_statics.h"
#include "requests/thread_deliveries.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::ORTAProxyMultiRequest(IHmiProxy* proxy)
    : CountedMultiRequest(proxy->NewContextId()),
      m_traceEngine(proxy->GetTraceEngine()),
      m_proxy(proxy),
      m_traceSettings(proxy->GetTraceSettings()) {
    if (m_traceEngine == nullptr) {
        m_traceEngine = &SilentTraceEngine();
    }
    if (m_traceSettings != nullptr) {
        m_traceSettings->AddRef();
    }
    // What a holder that found the request in the registry queries for IHmiRequest.
    m_outerUnknown = static_cast<IHmiRequest*>(this);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::~ORTAProxyMultiRequest() {
    // The key lists go without RefKeyType::Delete: that is for lists whose sub-request ended.
    m_systemKeys.clear();
    m_systems.clear();
    if (m_reply != nullptr) {
        m_reply->Release();
    }
    if (m_traceSettings != nullptr) {
        m_traceSettings->Release();
    }
    // The base deletes the call-context map.
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
unsigned int ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::QueryInterface(
    const UuidVar& iid, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    if (iid == IID_IHmiUnknown || iid == IID_IHmiRequest) {
        *out = static_cast<IHmiRequest*>(this);
        CountedMultiRequest::AddRef();
        return HMI_S_OK;
    }
    if (iid == IID_ICallContext) {
        *out = static_cast<ICallContext*>(this);
        CountedMultiRequest::AddRef();
        return HMI_S_OK;
    }
    *out = nullptr;
    return HMI_E_NOINTERFACE;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::InitializeRequest(
    const DynVar& keys, bool sendKeys, Reply* reply) {
    return Initialize(keys, nullptr, sendKeys, reply);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::InitializeRequest(
    DynVar&& keys, bool sendKeys, Reply* reply) {
    return Initialize(keys, &keys, sendKeys, reply);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::Initialize(
    const DynVar& keys, DynVar* handedOver, bool sendKeys, Reply* reply) {
    if (reply != m_reply) {
        Reply* old = m_reply;
        m_reply = reply;
        if (reply != nullptr) {
            reply->AddRef();
        }
        if (old != nullptr) {
            old->Release();
        }
    }
    m_sendKeys = sendKeys ? 1u : 0u;
    m_handedOverKeys = handedOver;
    const std::uint32_t result = AddSubRequests(keys);
    m_handedOverKeys = nullptr;
    if (HmiFailed(result)) {
        return result;
    }
    // The registry's reference is added before the request becomes visible in the registry: a
    // lookup and release on another thread in between would otherwise delete it.
    m_refCount.fetch_add(1);
    const bool registeredBefore = m_registered.exchange(true);
    if (!m_proxy->AddRequest(this)) {
        m_registered.store(registeredBefore);
        m_refCount.fetch_sub(1);  // back to the creator's alone, without deleting
        HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Request with context ID %2 exists already.",
                        ProxyName(), GetContextId());
        return HMI_E_REQUEST_EXISTS;
    }
    HMI_TRACE_FLAG(Engine(), Flag(PTF_RPCDetails), "Proxy %1: Created request %2", ProxyName(),
                   GetContextId());
    return result;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::AddSubRequests(
    const DynVar& keys) {
    // Only the list that InitializeRequest was handed, and only once, is taken over.
    DynVar* const handedOver = &keys == m_handedOverKeys ? m_handedOverKeys : nullptr;
    m_handedOverKeys = nullptr;
    std::uint32_t systemId = 0;
    if (KeyType::NamesOneSystem(keys, systemId)) {
        // Split would give one entry with every key in order: the list itself is that entry.
        const bool added = handedOver != nullptr ? AddSubRequest(systemId, std::move(*handedOver))
                                                 : AddSubRequest(systemId, keys);
        return added ? HMI_S_OK : SubRequestNotStored();
    }
    std::unordered_map<std::uint32_t, DynVar> bySystem;
    // Keys that are no identifiers are left out; what remains is still sent.
    KeyType::Split(bySystem, keys);
    std::uint32_t result = HMI_S_OK;
    for (auto& entry : bySystem) {
        // The split list is not needed afterwards.
        if (!AddSubRequest(entry.first, std::move(entry.second))) {
            result = SubRequestNotStored();
            break;
        }
    }
    KeyType::Clear(bySystem);
    return result;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::uint32_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::SubRequestNotStored() {
    HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Failed to add sub request to container. Out of memory?",
                    ProxyName());
    return HMI_E_STORE_FAILED;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::size_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::SubRequestOf(
    std::uint32_t systemId) {
    const std::size_t index = FindSystem(systemId);
    if (index == m_systems.size()) {
        // Room in both lists first, so that they never differ in length.
        m_systems.reserve(index + 1);
        m_systemKeys.reserve(index + 1);
        m_systems.push_back(systemId);
        m_systemKeys.emplace_back();
        KeyType::New(m_systemKeys.back());
    }
    return index;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
bool ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::AddSubRequest(
    std::uint32_t systemId, const DynVar& keys) {
    const std::uint32_t system = ResolveSystemId(systemId);
    bool stored = true;
    try {
        KeyType::Add(m_systemKeys[SubRequestOf(system)], keys);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    m_remaining.store(static_cast<std::uint32_t>(m_systems.size()));
    return stored;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
bool ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::AddSubRequest(
    std::uint32_t systemId, DynVar&& keys) {
    const std::uint32_t system = ResolveSystemId(systemId);
    bool stored = true;
    try {
        KeyType::Move(m_systemKeys[SubRequestOf(system)], std::move(keys));
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    m_remaining.store(static_cast<std::uint32_t>(m_systems.size()));
    return stored;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::RemoveFromProxy() {
    const std::uint32_t contextId = GetContextId();
    // The registry's reference goes exactly once, also when two threads end the request at the
    // same moment (a cancellation of the whole request meeting its last reply).
    if (m_proxy->ContainsRequest(contextId) && m_registered.exchange(false)) {
        HMI_TRACE_FLAG(Engine(), Flag(PTF_RPCDetails), "Proxy %1: Removing request %2", ProxyName(),
                       contextId);
        m_proxy->RemoveRequest(this);
        // May delete the request: nothing touches it afterwards.
        CountedMultiRequest::Release();
        return;
    }
    HMI_TRACE_LEVEL(Engine(), 3, "Proxy %1: Request %2 not stored in the proxy, won't be removed",
                    ProxyName(), contextId);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::ReleaseAbortLock() {
    std::uint32_t found = 0;
    if (!m_abortLock.Release(IsAbortRequested(), found)) {
        HMI_TRACE_LEVEL(Engine(), 2, "Proxy %1: Unexpected value in m_abortLock: %2", ProxyName(),
                        static_cast<std::int32_t>(found));
    }
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::size_t ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::FindSystem(
    std::uint32_t systemId) const noexcept {
    // Linear: requests have few systems.
    std::size_t index = 0;
    while (index < m_systems.size() && m_systems[index] != systemId) {
        ++index;
    }
    return index;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::EraseSubRequest(
    std::size_t index) {
    KeyType::Delete(m_systemKeys[index]);
    m_systemKeys.erase(m_systemKeys.begin() + static_cast<std::ptrdiff_t>(index));
    m_systems.erase(m_systems.begin() + static_cast<std::ptrdiff_t>(index));
    m_remaining.store(static_cast<std::uint32_t>(m_systems.size()));
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
DynVar ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::TakeSubRequest(
    std::size_t index) {
    DynVar finished = std::move(m_systemKeys[index]);
    m_systemKeys.erase(m_systemKeys.begin() + static_cast<std::ptrdiff_t>(index));
    m_systems.erase(m_systems.begin() + static_cast<std::ptrdiff_t>(index));
    m_remaining.store(static_cast<std::uint32_t>(m_systems.size()));
    return finished;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
void ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::WaitForDeliveries()
    const noexcept {
    // This thread's own deliveries (a cancellation caused from inside a callback) are not waited
    // for.
    const std::uint32_t own = Detail::ThreadDeliveries::Count(this);
    while (m_deliveries.load() > own) {
        std::this_thread::yield();
    }
}

}  // namespace Hmi
