/*
 * Builds one RPC layer with the plant and the optional remote systems behind it, and takes them
 * down in stages. New calls are cut off first, then the remote systems stop, then the plant, and
 * the RPC layer shuts down last.
 */
#include "host/station/station.h"

namespace Hmi {
namespace Host {

Station::Station(const PlantSettings& settings, const EventRaiser& raiseEvent,
                 const SharedThreads& shared)
    : m_rpc(std::make_shared<RpcLayer>(shared.rpc)),
      m_plant(Plant::Create(settings, m_rpc, raiseEvent, shared.timer)),
      m_remote(RemoteSystems::Create(settings, m_rpc, m_plant, raiseEvent)) {
    // Calls for remote systems go over the network, the rest to the plant.
    if (m_remote != nullptr) {
        m_rpc->SetCallHandler(m_remote);
    } else {
        m_rpc->SetCallHandler(m_plant);
    }
}

Station::~Station() {
    Shutdown(RpcLayer::kStopWait);
}

void Station::StopSystems() {
    if (m_systemsStopped) {
        return;
    }
    m_systemsStopped = true;
    m_rpc->SetCallHandler(nullptr);
    if (m_remote != nullptr) {
        m_remote->Stop();
    }
    m_plant->Stop();
}

bool Station::Shutdown(std::chrono::milliseconds wait) {
    StopSystems();
    // The destructor calls Shutdown again after an explicit one; the flag makes that second call
    // return here.
    if (m_shutDown) {
        return true;
    }
    m_shutDown = true;
    return m_rpc->Shutdown(wait);
}

}  // namespace Host
}  // namespace Hmi
