/*
 * Keeps a request's call context as a reference-counted object with two text maps. SetValue
 * changes the outgoing map without a lock, while GetValue, GetAllValues and SetIncomingValue work
 * on the incoming map under its mutex. A value just set is therefore not what GetValue finds on
 * the same object.
 */
#include "requests/orta_meta_info_map.h"

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"

namespace Hmi {

ORTAMetaInfoMap::~ORTAMetaInfoMap() = default;

int ORTAMetaInfoMap::AddRef() {
    return static_cast<int>(m_refCount.fetch_add(1) + 1);
}

int ORTAMetaInfoMap::Release() {
    // fetch_sub gives the old count: from 1, remaining becomes 0 and the object deletes itself.
    // The local copy keeps the return value readable after that.
    const std::uint32_t remaining = m_refCount.fetch_sub(1) - 1;
    if (remaining == 0) {
        delete this;
    }
    return static_cast<int>(remaining);
}

unsigned int ORTAMetaInfoMap::QueryInterface(const UuidVar& iid, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    if (iid == IID_IHmiUnknown || iid == IID_ICallContext) {
        AddRef();
        *out = this;
        return HMI_S_OK;
    }
    *out = nullptr;
    return HMI_E_NOINTERFACE;
}

unsigned int ORTAMetaInfoMap::GetValue(const TextVar& key, TextVar& value) {
    {
        LockGuard guard(m_incomingLock);
        const ValueMap& incoming = Incoming();
        const auto it = incoming.find(key);
        // Equivalent under the order is not enough: the key itself must be equal as well.
        if (it != incoming.end() && it->first == key) {
            value.setText(it->second.text());
            return HMI_S_OK;
        }
    }
    // A miss also clears the caller's text, so no earlier value survives in it.
    value.setText(CharString());
    return m_isProxySide ? HMI_E_NOT_FOUND : HMI_E_SERVICE_KEY_NOT_FOUND;
}

unsigned int ORTAMetaInfoMap::SetValue(const TextVar& key, const TextVar& value) {
    ValueMap& outgoing = Outgoing();
    if (value.isTrue()) {
        outgoing[key].setText(value.text());
    } else {
        // An empty value takes the key out of the context.
        outgoing.erase(key);
    }
    return HMI_S_OK;
}

unsigned int ORTAMetaInfoMap::GetAllValues(TextVar& text) {
    CharString all;
    {
        // Held over the whole walk, because an RPC thread may insert entries meanwhile. Entries
        // a=1 and b=2 give "a=1;b=2;".
        LockGuard guard(m_incomingLock);
        for (const auto& entry : Incoming()) {
            all.append(entry.first.text()).append('=').append(entry.second.text()).append(';');
        }
    }
    text.setText(all);
    return HMI_S_OK;
}

void ORTAMetaInfoMap::SetIncomingValue(const TextVar& key, const TextVar& value) {
    LockGuard guard(m_incomingLock);
    Incoming()[key].setText(value.text());
}

}  // namespace Hmi
