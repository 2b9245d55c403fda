/*
 * Ties the life of a trace engine handle to a reference count: the Release that reaches zero
 * deletes the object, whose destructor destroys the handle.
 */
#include "hmi/proxy_trace_settings.h"

namespace Hmi {

ProxyTraceSettings::ProxyTraceSettings() = default;

ProxyTraceSettings::~ProxyTraceSettings() {
    if (engine.m_handle != nullptr) {
        trace_engine_destroy(engine.m_handle);
    }
}

int ProxyTraceSettings::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

int ProxyTraceSettings::Release() {
    const int count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

}  // namespace Hmi
