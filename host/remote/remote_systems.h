// Systems that answer from another process: every call for one of them goes over gRPC to the
// `serve` at its endpoint, and its answers come back through the RPC layer's own delivery path
// (the call's strand on the RPC threads), so the module cannot tell them from local ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/runtime/rpc_layer.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

// False in a build without gRPC: there a settings file may name no endpoint.
bool RemoteSystemsAvailable() noexcept;

class RemoteSystems : public RpcCallHandler {
  public:
    // Raises a runtime event (id, system) on a host thread.
    using EventRaiser = std::function<void(std::uint32_t eventId, std::uint32_t value)>;

    // Null when `settings` names no remote system. Calls for the other systems go to `local`.
    static std::shared_ptr<RemoteSystems> Create(const PlantSettings& settings,
                                                 const std::shared_ptr<RpcLayer>& rpc,
                                                 const std::shared_ptr<RpcCallHandler>& local,
                                                 const EventRaiser& raiseEvent);

    // Ends every connection and joins its threads; later calls for remote systems are refused.
    virtual void Stop() = 0;
};

}  // namespace Host
}  // namespace Hmi
