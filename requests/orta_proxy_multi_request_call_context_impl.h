// ORTAProxyMultiRequest: the ICallContext view, on top of the request's ORTAMetaInfoMap, which is
// created the first time a value is set or a reply brings a header.
#pragma once

#include <new>

#include "hmi/result_codes.h"
#include "requests/orta_proxy_multi_request.h"

namespace Hmi {

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
ORTAMetaInfoMap* ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::EnsureMetaInfoMap() {
    ORTAMetaInfoMap* map = m_metaInfoMap.load();
    if (map != nullptr) {
        return map;
    }
    // Replies of several systems may bring the first header at the same moment as the client
    // sets the first value: one of them creates the map.
    LockGuard guard(m_metaInfoCreation);
    map = m_metaInfoMap.load();
    if (map == nullptr) {
        map = new (std::nothrow) ORTAMetaInfoMap(true);
        if (map != nullptr) {
            m_metaInfo = map;  // owned outright; the base deletes it
            m_metaInfoMap.store(map);
        }
    }
    return map;
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
unsigned int ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::GetValue(
    const TextVar& key, TextVar& value) {
    ORTAMetaInfoMap* map = MetaInfoMap();
    if (map == nullptr) {
        value.setText(CharString());
        return HMI_E_NOT_FOUND;
    }
    return map->GetValue(key, value);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
unsigned int ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::SetValue(
    const TextVar& key, const TextVar& value) {
    ORTAMetaInfoMap* map = EnsureMetaInfoMap();
    if (map == nullptr) {
        return HMI_E_STORE_FAILED;
    }
    return map->SetValue(key, value);
}

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
unsigned int ORTAProxyMultiRequest<Interface, Reply, Method, N, KeyType>::GetAllValues(
    TextVar& text) {
    text.setText(CharString());
    ORTAMetaInfoMap* map = MetaInfoMap();
    if (map == nullptr) {
        return HMI_E_NOT_FOUND;
    }
    return map->GetAllValues(text);
}

}  // namespace Hmi
