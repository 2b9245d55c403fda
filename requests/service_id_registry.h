// ServiceIdRegistry: hands out a service id that stays valid as long as the registry, so that a
// request can answer GetServiceId with a pointer that outlives the request and its proxy. The
// first id ever asked for is kept as the first id, every further distinct id in a list of its
// own, in the order first seen. One mutex serialises all of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/trace_library.h"
#include "hmi/uuid.h"

namespace Hmi {

class ServiceIdRegistry {
  public:
    // The module's registry, created on first use and destroyed when the module unloads.
    static ServiceIdRegistry& Module();

    ServiceIdRegistry() = default;
    ServiceIdRegistry(const ServiceIdRegistry&) = delete;
    ServiceIdRegistry& operator=(const ServiceIdRegistry&) = delete;

    // The stored id equal to `id`, stored now if it is new. Storing an additional id is traced
    // under flag `flagNumber` of the first request that stored one (kept for all later ones),
    // on `engine` with the request's proxy name and context id.
    const UuidVar* Intern(const UuidVar& id, const Tracing::TraceEngine& engine,
                          std::uint8_t flagNumber, const char* proxyName, std::uint32_t contextId);

  private:
    // Guards everything below. The first id is set once and the others are only appended, each
    // in a block of its own, so a pointer handed out stays valid without the lock.
    Mutex m_lock;
    UuidVar m_serviceId HMI_GUARDED_BY(m_lock);  // s_serviceId
    std::vector<std::unique_ptr<UuidVar>> m_additionalIds
        HMI_GUARDED_BY(m_lock);  // s_additionalServiceIds
    std::uint8_t m_flagNumber HMI_GUARDED_BY(m_lock) = 0;
    bool m_flagKept HMI_GUARDED_BY(m_lock) = false;
};

}  // namespace Hmi
