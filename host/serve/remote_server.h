// The serving side: the hierarchy services of a plant's systems over gRPC. Each connection gets a
// runtime of its own (an RPC layer and a plant, as an in-process run would), shared by its
// streams, whose answers go back over the stream of their call. The streams are served on gRPC's
// asynchronous API by one queue thread, and the runtimes share one pool of RPC threads and one
// timer, so that the threads do not grow with the connections; what one peer may make the server
// hold is bounded by the settings below.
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

    // The server pings each client this often, and drops a connection whose ping is not
    // answered within as long again: a vanished client's runtime goes within twice this.
    std::uint32_t keepaliveMs = 1000;
    // What one peer may make the server hold; past each, what it asks for more is refused.
    std::uint32_t maxConnections = 1000;
    std::uint32_t maxStreams = 8;    // open at once on one connection
    std::uint32_t maxProxies = 256;  // proxy ids with calls or registrations on one connection
    std::uint32_t maxCalls = 1024;   // calls open at once on one connection
    // Answer bytes waiting for a connection that does not read; past it the stream is closed.
    std::uint64_t maxQueuedBytes = 16u << 20;
    // The memory gRPC may take for all connections' buffers together. gRPC reads a message
    // whole before it checks its size: this bounds what an oversized one costs.
    std::uint64_t memoryBytes = 256u << 20;
    // The RPC threads that every connection's answers share.
    std::uint32_t rpcThreads = 8;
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
    // Streams open across every connection.
    virtual std::size_t OpenStreams() = 0;
};

}  // namespace Host
}  // namespace Hmi
