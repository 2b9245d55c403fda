// The serving side: the hierarchy services of a plant's systems over gRPC. Each connection gets a
// runtime of its own (an RPC layer and a plant, as an in-process run would), whose answers go
// back over the connection's stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

struct ServeSettings {
    std::string listen = "127.0.0.1:0";  // loopback unless told otherwise; port 0: any free one
    // The largest message taken from or written to a stream.
    std::uint32_t maxMessageBytes = RemoteSettings::kDefaultMaxMessageBytes;
    // TLS: certificate and key files of the server; with a client CA, clients must show a
    // certificate it signed.
    std::string tlsCert;
    std::string tlsKey;
    std::string tlsClientCa;
    bool logConnections = true;  // a line per connection opened and closed on standard error
};

class RemoteServer {
  public:
    virtual ~RemoteServer() = default;

    // Listens and serves; null with `error` set when it cannot.
    static std::unique_ptr<RemoteServer> Start(const PlantSettings& plant,
                                               const ServeSettings& settings, std::string& error);

    // "HOST:PORT" with the port actually bound.
    virtual const std::string& Address() const = 0;
    // Ends the open streams, at the latest after `grace`, and waits for them.
    virtual void Stop(std::chrono::milliseconds grace) = 0;
    virtual std::size_t OpenConnections() = 0;
};

}  // namespace Host
}  // namespace Hmi
