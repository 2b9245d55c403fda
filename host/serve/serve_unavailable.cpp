// A build without gRPC: no server.
#include "host/serve/remote_server.h"

namespace Hmi {
namespace Host {

std::unique_ptr<RemoteServer> RemoteServer::Start(const PlantSettings& /*plant*/,
                                                  const ServeSettings& /*settings*/,
                                                  std::string& error) {
    error = "not available in this build (it has no gRPC)";
    return nullptr;
}

}  // namespace Host
}  // namespace Hmi
