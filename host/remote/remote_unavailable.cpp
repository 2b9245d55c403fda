// A build without gRPC: no remote system.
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

}  // namespace Host
}  // namespace Hmi
