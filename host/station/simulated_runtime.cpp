/*
 * Publishes a station's interfaces through the process-wide CHmiRuntime and withdraws them again.
 * Events from callers and from the station's systems both pass through RaiseEvent onto one event
 * thread. Start must come first for modules to find anything; Stop runs once, at the latest from
 * the destructor.
 */
#include "host/station/simulated_runtime.h"

#include "hmi/event.h"
#include "hmi/interface_ids.h"
#include "hmi/runtime.h"
#include "host/runtime/configuration_reader.h"
#include "host/runtime/runtime_info.h"

namespace Hmi {
namespace Host {

SimulatedRuntime::SimulatedRuntime(const PlantSettings& settings)
    : m_settings(settings),
      m_station(m_settings, [this](std::uint32_t eventId,
                                   std::uint32_t system) { RaiseEvent(eventId, system); }),
      m_reader(Ref<IConfigurationReader>::adopt(new SettingsConfigurationReader(settings.proxies))),
      m_registerTarget(m_station.Rpc().MakeRegisterTarget()),
      m_rpcCall(m_station.Rpc().MakeRpcCall()),
      m_runtimeInfo(
          Ref<IHmiRuntimeInfo>::adopt(new SimulatedRuntimeInfo(settings.runtime.ownSystem))) {}

SimulatedRuntime::~SimulatedRuntime() {
    Stop();
}

void SimulatedRuntime::Start() {
    CHmiRuntime::SetInterface(IID_IRegisterTarget, m_registerTarget.get());
    CHmiRuntime::SetInterface(IID_IRpcCall, m_rpcCall.get());
    CHmiRuntime::SetInterface(IID_IHmiRuntimeInfo, m_runtimeInfo.get());
    CHmiRuntime::SetRunning(m_settings.runtime.running);
    m_started = true;
}

bool SimulatedRuntime::RaiseEvent(std::uint32_t eventId, std::uint32_t value, const DynVar& data) {
    // Captured by value, as the task can run after the caller's arguments are gone.
    return m_events.Post(std::chrono::milliseconds(0), [eventId, value, data] {
        ORTAEventHelper::RaiseEvent(eventId, value, data);
    });
}

bool SimulatedRuntime::Stop(std::chrono::milliseconds wait) {
    if (m_stopped) {
        // Only the first call reports whether the threads ended in time.
        return true;
    }
    m_stopped = true;
    if (m_started) {
        CHmiRuntime::SetInterface(IID_IRegisterTarget, nullptr);
        CHmiRuntime::SetInterface(IID_IRpcCall, nullptr);
        CHmiRuntime::SetInterface(IID_IHmiRuntimeInfo, nullptr);
        // Left at true, even if the settings had said false.
        CHmiRuntime::SetRunning(true);
    }
    // Systems raise events, so they stop before the thread that delivers them.
    m_station.StopSystems();
    m_events.Stop();
    return m_station.Shutdown(wait);
}

}  // namespace Host
}  // namespace Hmi
