// The simulated runtime as a whole: the RPC layer, the plant (and the systems that answer from
// elsewhere), the settings reader and the event thread, installed into CHmiRuntime so that a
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
#include "host/plant.h"
#include "host/remote/remote_systems.h"
#include "host/rpc_layer.h"
#include "host/settings.h"
#include "host/task_thread.h"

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
    RpcLayer& Rpc() const noexcept { return *m_rpc; }
    Plant& GetPlant() const noexcept { return *m_plant; }
    const PlantSettings& Settings() const noexcept { return m_settings; }

  private:
    const PlantSettings m_settings;
    const std::shared_ptr<RpcLayer> m_rpc;
    Ref<IConfigurationReader> m_reader;
    Ref<IRegisterTarget> m_registerTarget;
    Ref<IRpcCall> m_rpcCall;
    Ref<IHmiRuntimeInfo> m_runtimeInfo;
    TaskThread m_events;
    std::shared_ptr<Plant> m_plant;
    std::shared_ptr<RemoteSystems> m_remote;  // null without remote systems
    bool m_started = false;
    bool m_stopped = false;
};

}  // namespace Host
}  // namespace Hmi
