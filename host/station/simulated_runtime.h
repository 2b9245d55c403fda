// The simulated runtime as a whole: a station (the RPC layer, the plant and the systems that answer
// from elsewhere), the settings reader and the event thread, installed into CHmiRuntime so that a
// module loaded into this process finds them as it would find the real runtime's. One runtime at a
// time per process (CHmiRuntime is global).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "hmi/configuration_reader.h"
#include "hmi/dyn_var.h"
#include "hmi/runtime.h"
#include "host/counted.h"
#include "host/runtime/rpc_layer.h"
#include "host/runtime/task_thread.h"
#include "host/settings/settings.h"
#include "host/station/station.h"

namespace Hmi {
namespace Host {

class SimulatedRuntime {
  public:
    explicit SimulatedRuntime(const PlantSettings& settings);
    // Stops what Stop has not stopped yet.
    ~SimulatedRuntime();
    SimulatedRuntime(const SimulatedRuntime&) = delete;
    SimulatedRuntime& operator=(const SimulatedRuntime&) = delete;

    // Installs IRegisterTarget, IRpcCall and IHmiRuntimeInfo and sets the running state.
    void Start();
    // Takes the interfaces out of CHmiRuntime, stops the plant, the events and every RPC thread
    // (each bounded by `wait`). True when every thread ended in time.
    bool Stop(std::chrono::milliseconds wait = RpcLayer::kStopWait);

    // Delivers an event to the attached proxies on the runtime's event thread (not the caller's:
    // a proxy counts a thread that delivered an event as one of its RPC threads). False once
    // stopped.
    bool RaiseEvent(std::uint32_t eventId, std::uint32_t value, const DynVar& data = DynVar());

    // The settings reader for Create; valid while the runtime lives.
    IConfigurationReader* ConfigurationReader() const noexcept { return m_reader.get(); }
    RpcLayer& Rpc() const noexcept { return m_station.Rpc(); }
    Plant& GetPlant() const noexcept { return m_station.GetPlant(); }
    const PlantSettings& Settings() const noexcept { return m_settings; }

  private:
    const PlantSettings m_settings;
    TaskThread m_events;  // before the station, whose systems raise events onto it
    Station m_station;
    Ref<IConfigurationReader> m_reader;
    Ref<IRegisterTarget> m_registerTarget;
    Ref<IRpcCall> m_rpcCall;
    Ref<IHmiRuntimeInfo> m_runtimeInfo;
    bool m_started = false;
    bool m_stopped = false;
};

}  // namespace Host
}  // namespace Hmi
