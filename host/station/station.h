// A station: one RPC layer and the systems that answer on it, the simulated plant's and those
// reached over the network. The in-process runtime and each connection of `serve` are both one
// station; they differ only in where its answers and events go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/plant/plant.h"
#include "host/remote/remote_systems.h"
#include "host/runtime/rpc_layer.h"
#include "host/runtime/rpc_pool.h"
#include "host/runtime/task_thread.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

// Threads that many stations of one process share (serve's connections), so that a station costs
// memory, not threads: the RPC threads of every service and the plant's timer.
struct SharedThreads {
    std::shared_ptr<RpcPool> rpc;
    std::shared_ptr<TaskThread> timer;
};

class Station {
  public:
    // Raises a runtime event (id, system); called on host threads.
    using EventRaiser = std::function<void(std::uint32_t eventId, std::uint32_t value)>;

    // Without `shared` the station has threads of its own.
    Station(const PlantSettings& settings, const EventRaiser& raiseEvent,
            const SharedThreads& shared = SharedThreads());
    // Stops what Stop has not stopped yet.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    RpcLayer& Rpc() const noexcept { return *m_rpc; }
    Plant& GetPlant() const noexcept { return *m_plant; }

    // Takes no more calls and stops the plant's and the remote systems' threads; the RPC layer
    // still delivers what is under way until Shutdown.
    void StopSystems();
    // StopSystems, then every RPC thread, bounded by `wait`. True when every thread ended in time.
    bool Shutdown(std::chrono::milliseconds wait);

  private:
    const std::shared_ptr<RpcLayer> m_rpc;
    const std::shared_ptr<Plant> m_plant;
    const std::shared_ptr<RemoteSystems> m_remote;  // null without remote systems
    bool m_systemsStopped = false;
    bool m_shutDown = false;
};

}  // namespace Host
}  // namespace Hmi
