// The requests a proxy has open, as the host that runs it asks for them: all of them (to abort
// them), one by its context id, how many. The framework's proxy base answers from its registry,
// so a host needs neither that class nor the module's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hmi/platform.h"

namespace Hmi {

class IHmiProxy;
class ORTAProxyMultiRequestBase;

class ProxyRequests {
  public:
    // Every registered request with one reference added each; the caller releases each one.
    virtual std::vector<ORTAProxyMultiRequestBase*> SnapshotRequests() = 0;
    // The registered request with one reference added (the caller releases it), or null.
    virtual ORTAProxyMultiRequestBase* FindRequest(std::uint32_t contextId) = 0;
    virtual std::size_t RequestCount() = 0;

  protected:
    // Not deleted through this view: the proxy owns it.
    virtual ~ProxyRequests() = default;
};

// The open requests of a proxy built on the framework's proxy base; null for a null proxy.
HMI_FRAMEWORK_API ProxyRequests* RequestsOf(IHmiProxy* proxy) noexcept;

}  // namespace Hmi
