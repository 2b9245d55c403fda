#include "hmi/result_codes.h"
#include "proxy/tam_hierarchy_proxy.h"

namespace Hmi {

// The hierarchy read is not wired up yet; every call fails until the read request lands.
unsigned int TamHierarchyProxy::GetHierarchies(ITamHierarchyReadReply* /*reply*/) { return HMI_E_HIERARCHY_READ; }

}  // namespace Hmi
