// A build without gRPC: no remote system, no server.
#include "host/remote/remote_server.h"
#include "host/remote/remote_systems.h"

namespace Hmi {
namespace Host {

bool RemoteSystemsAvailable() noexcept {
    return false;
}

std::shared_ptr<RemoteSystems> RemoteSystems::Create(
    const PlantSettings& /*settings*/, const std::shared_ptr<RpcLayer>& /*rpc*/,
    const std::shared_ptr<RpcCallHandler>& /*local*/, const EventRaiser& /*raiseEvent*/) {
    return nullptr;
}

std::unique_ptr<RemoteServer> RemoteServer::Start(const PlantSettings& /*plant*/,
                                                  const ServeSettings& /*settings*/,
                                                  std::string& error) {
    error = "not available in this build (it has no gRPC)";
    return nullptr;
}

}  // namespace Host
}  // namespace Hmi
