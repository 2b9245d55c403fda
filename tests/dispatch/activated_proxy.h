// A proxy created through Create and activated against the fake runtime, with the address its
// answers come back with.
#pragma once

#include <memory>

#include "hmi/component.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "module/module_ids.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "tests/module/proxy_fixture.h"

namespace Hmi {
namespace Testing {

class ActivatedProxy {
  public:
    explicit ActivatedProxy(const char* name = "P", TableConfigurationReader* settings = nullptr)
        : created(name, settings) {
        activation = created.proxy()->Activate(nullptr);
    }
    ~ActivatedProxy() {
        if (created.proxy()->IsActivated()) {
            created.proxy()->Deactivate();
        }
    }

    TamHierarchyProxy* proxy() const { return created.proxy(); }
    IRpcTargetCallback* callback() const { return created.proxy(); }

    // An address as the proxy's own requests send it.
    RpcAddress Address(std::uint32_t contextId, std::uint32_t system = 1) const {
        RpcAddress address;
        proxy()->GetProxyServiceId(address.ServiceId);
        proxy()->GetProxyId(address.ProxyId);
        address.InterfaceId = IID_ITamHierarchy;
        address.TargetSystemId = system;
        address.ContextId = contextId;
        return address;
    }

    CreatedProxy created;
    unsigned int activation = HMI_E_WRONG_STATE;
};

}  // namespace Testing
}  // namespace Hmi
