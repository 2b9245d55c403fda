/*
 * Turns the generic proxy template into the concrete hierarchy proxy, adding its destruction and
 * its service class id.
 */
#include "proxy/tam_hierarchy_proxy.h"

#include "dispatch/orta_proxy_error_reports_impl.h"
#include "dispatch/orta_proxy_routing_impl.h"
#include "module/module_ids.h"
#include "proxy/orta_proxy_activation_impl.h"
#include "proxy/orta_proxy_configuration_impl.h"
#include "proxy/orta_proxy_core_impl.h"
#include "proxy/orta_proxy_deactivation_impl.h"

namespace Hmi {

// Emits the template's members here, so the impl headers defining them must be included above.
template class ORTAProxy<ITamHierarchy>;

TamHierarchyProxy::TamHierarchyProxy(const CharString& instanceName)
    : ORTAProxy<ITamHierarchy>(instanceName) {}

TamHierarchyProxy::~TamHierarchyProxy() = default;

void TamHierarchyProxy::Destroy() {
    delete this;
}

UuidVar TamHierarchyProxy::GetServiceClassId() {
    return CLSID_TamRuntimeService;
}

}  // namespace Hmi
