// Creating a proxy's trace engine and registering its ten flags.
#pragma once

#include "hmi/char_string.h"
#include "hmi/interface_name.h"
#include "hmi/proxy_trace_settings.h"

namespace Hmi {

// The trace module of a proxy: the name of its service interface behind the last ':'.
CharString TraceModuleNameFromInterfaceName(const char* interfaceName);

// Computed once per interface and kept; safe against concurrent first use.
template <typename Interface>
const CharString& ProxyTraceModuleName() {
    static const CharString name = TraceModuleNameFromInterfaceName(GetInterfaceName<Interface>());
    return name;
}

// Creates the engine in subsystem "VeloApi" under `moduleName` when the settings have none yet
// (falling back to "VeloFacade" when the subsystem takes no further module, with a warning that
// names `instanceName`), then registers the ten flags in index order into the settings.
void InstallProxyTraceEngine(ProxyTraceSettings& settings, const CharString& moduleName,
                             const CharString& instanceName);

}  // namespace Hmi
