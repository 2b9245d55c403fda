/*
 * Interns service ids by linear search under one lock: the first slot is compared first, then the
 * additional ids, and an id found in neither is traced and appended.
 */
#include "requests/service_id_registry.h"

#include "tracing/trace_message.h"

namespace Hmi {

ServiceIdRegistry& ServiceIdRegistry::Module() {
    static ServiceIdRegistry s_registry;
    return s_registry;
}

const UuidVar* ServiceIdRegistry::Intern(const UuidVar& id, const Tracing::TraceEngine& engine,
                                         std::uint8_t flagNumber, const char* proxyName,
                                         std::uint32_t contextId) {
    LockGuard guard(m_lock);
    if (!m_serviceId.isTrue()) {
        m_serviceId = id;
    }
    if (m_serviceId == id) {
        return &m_serviceId;
    }
    for (const std::unique_ptr<UuidVar>& stored : m_additionalIds) {
        if (*stored == id) {
            return stored.get();
        }
    }
    // With A stored first, B arriving with flag 3 and C with flag 5 are both traced under 3.
    if (!m_flagKept) {
        m_flagNumber = flagNumber;
        m_flagKept = true;
    }
    HMI_TRACE_FLAG(engine, m_flagNumber, "Proxy %1: Request %2, storing additional ServiceId: %3",
                   proxyName, contextId, id.toString());
    m_additionalIds.push_back(std::make_unique<UuidVar>(id));
    return m_additionalIds.back().get();
}

}  // namespace Hmi
