/*
 * Gives a proxy's settings a trace engine and registers its flags there. The engine must exist
 * first, because registration goes through its handle and the resulting flag numbers are stored in
 * the settings.
 */
#include "tracing/trace_engine_install.h"

#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

CharString TraceModuleNameFromInterfaceName(const char* interfaceName) {
    CharString name(interfaceName);
    // For "Hmi::ITamHierarchy" the last colon is at index 4, so the name starts at index 5:
    // "ITamHierarchy".
    const int colon = name.lastIndexOf(":");
    if (colon < 0) {
        return name;
    }
    return name.substring(static_cast<std::size_t>(colon) + 1, name.length());
}

void InstallProxyTraceEngine(ProxyTraceSettings& settings, const CharString& moduleName,
                             const CharString& instanceName) {
    Tracing::TraceEngine& engine = settings.engine;
    if (engine.m_handle == nullptr) {
        const int created = trace_engine_create("VeloApi", moduleName.c_str(), 100, 0, false,
                                                &engine.m_handle, &engine);
        if (created != 0) {
            // A non-zero result that still left a handle keeps that engine; the warning is written
            // either way.
            if (engine.m_handle == nullptr) {
                trace_engine_create("VeloApi", "VeloFacade", 100, 0, false, &engine.m_handle,
                                    &engine);
            }
            HMI_TRACE_LEVEL(
                engine, 3,
                "ORTAProxy %1: InstallTraceEngine - too many modules in subsystem VeloApi, "
                "using default module VeloFacade",
                instanceName);
        }
    }
    // Runs even when the engine already existed. Flag indexes start at 1 and the name array at 0,
    // so index 8 registers "RPCDetails" from element 7.
    for (int index = 1; index <= ProxyTraceSettings::kFlagCount; ++index) {
        settings.SetFlag(index, trace_engine_register_flag_checked(
                                    engine.m_handle, kProxyTraceFlagNames[index - 1], 0));
    }
}

}  // namespace Hmi
