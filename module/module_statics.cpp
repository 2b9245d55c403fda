// Every module-wide value lives in this one file, so that they are built in this order at load
// and destroyed in the reverse order at unload.
#include "deactivation/proxy_deactivator.h"
#include "module/module_counters.h"
#include "module/module_ids.h"

namespace Hmi {

const UuidVar CLSID_TamHierarchyProxy("215CDD59-FB61-4653-BCCD-561AF452D057");
const UuidVar CLSID_TamRuntimeService("08D0E730-93A9-4487-BFAF-59AF4767A73E");
const UuidVar IID_ITamHierarchy("1D2F204C-A1ED-4BAC-9A3B-4A9B81846382");
const UuidVar IID_ITamHierarchyData("148DAE5C-5443-43E6-9692-2119EF6705BB");
const UuidVar IID_ITamHierarchyDataConstCollection("4E9E88CE-DBB5-4A7E-B546-150BF03D773A");

std::atomic<std::uint32_t> s_objectCount{0};
std::atomic<std::uint32_t> s_contextCounter{1};

template <>
std::uint32_t ProxyDeactivator<IHmiProxy>::s_deactivationCounter{0};
template <>
ProxyDeactivator<IHmiProxy> ProxyDeactivator<IHmiProxy>::s_deactivator{};

}  // namespace Hmi
