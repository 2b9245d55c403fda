// Peers that are no `serve`: a port where nothing listens, a listener that answers garbage, gRPC
// peers that speak the wire but answer as their script says, end every stream or never read, and
// a relay whose link can be cut and healed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "remote_plant.grpc.pb.h"

namespace Hmi {
namespace RemoteTest {

// "127.0.0.1:PORT" of a port that was free a moment ago and is closed now.
std::string ClosedPortAddress();

// Accepts connections on a loopback port and writes bytes that are no protocol at all.
class GarbageListener {
  public:
    GarbageListener();
    ~GarbageListener();
    GarbageListener(const GarbageListener&) = delete;
    GarbageListener& operator=(const GarbageListener&) = delete;
    const std::string& Address() const noexcept { return m_address; }

  private:
    int m_socket = -1;
    std::string m_address;
    std::thread m_thread;
};

// Forwards the connections made to its loopback port to `upstream`. Cut: nothing passes either
// way and new connections wait unanswered (as behind a pulled cable, where no packet comes back);
// Heal: they pass again. A connection open at the cut stays dead. Garble: what the upstream says
// arrives with every byte changed, while it lasts.
class Relay {
  public:
    explicit Relay(const std::string& upstream);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    const std::string& Address() const noexcept { return m_address; }
    void Cut();
    void Heal();
    void Garble(bool on);
    std::size_t Connections();

  private:
    void Accept();
    void Pump(int client, int upstream);

    std::string m_upstreamHost;
    int m_upstreamPort = 0;
    int m_socket = -1;
    std::string m_address;
    std::mutex m_mutex;
    bool m_cut = false;
    bool m_garble = false;
    bool m_stopping = false;
    std::size_t m_generation = 0;  // of the cuts: a connection of an earlier one stays dead
    std::size_t m_connections = 0;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// A plaintext gRPC server of one service on a free loopback port, owned by a peer: ended (every
// stream cancelled at once) and waited for when the peer goes.
class LoopbackServer {
  public:
    explicit LoopbackServer(grpc::Service* service);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    const std::string& Address() const noexcept { return m_address; }

  private:
    std::unique_ptr<grpc::Server> m_server;
    std::string m_address;
};

using PeerFrames = grpc::ServerReaderWriter<hmi::remote::ServerFrame, hmi::remote::ClientFrame>;

class ScriptedPeer {
  public:
    // Runs for each call that arrives; false ends the stream.
    using Script = std::function<bool(const hmi::remote::Call& call, PeerFrames& stream)>;

    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& Address() const noexcept { return m_server.Address(); }

  private:
    class Service;
    std::unique_ptr<Service> m_service;
    LoopbackServer m_server;  // after the service, which it serves until it goes
};

// A gRPC peer that ends every stream at once with `code`; UNIMPLEMENTED: a server without the
// remote plant service.
class EndingPeer {
  public:
    explicit EndingPeer(grpc::StatusCode code);
    ~EndingPeer();
    EndingPeer(const EndingPeer&) = delete;
    EndingPeer& operator=(const EndingPeer&) = delete;
    const std::string& Address() const noexcept { return m_server.Address(); }
    std::size_t Streams() const noexcept { return m_streams.load(); }

  private:
    class Service;
    std::atomic<std::size_t> m_streams{0};
    std::unique_ptr<grpc::Service> m_service;
    LoopbackServer m_server;
};

// A gRPC peer that tells its clients it takes messages of several frames up to `bound` bytes (0:
// tells nothing, as a peer that knows no such messages), and answers the calls `per` at a time in
// one message: the first answer carries the others in `following`, and the first such message
// ends with `event` for system 1 when it is not 0. It counts the messages that came with frames
// in `following`, and keeps the bound its last client told.
class BatchingPeer {
  public:
    BatchingPeer(std::size_t bound, std::size_t per, std::uint32_t event);
    ~BatchingPeer();
    BatchingPeer(const BatchingPeer&) = delete;
    BatchingPeer& operator=(const BatchingPeer&) = delete;
    const std::string& Address() const noexcept { return m_server.Address(); }
    std::size_t BatchedMessages() const noexcept { return m_batched.load(); }
    std::string ClientBound();

  private:
    class Service;
    std::atomic<std::size_t> m_batched{0};
    std::mutex m_mutex;
    std::string m_clientBound;
    std::unique_ptr<Service> m_service;
    LoopbackServer m_server;  // after the service, which it serves until it goes
};

// A gRPC peer that takes every stream and never reads from it, until it is destroyed; it tells
// the client connections (their addresses) that it saw.
class DeafPeer {
  public:
    DeafPeer();
    ~DeafPeer();
    DeafPeer(const DeafPeer&) = delete;
    DeafPeer& operator=(const DeafPeer&) = delete;
    const std::string& Address() const noexcept { return m_server.Address(); }
    std::set<std::string> Clients();
    std::size_t Streams();

  private:
    class Service;
    std::mutex m_mutex;
    std::size_t m_streams = 0;
    std::condition_variable m_ending;
    bool m_stopping = false;
    std::set<std::string> m_clients;
    std::unique_ptr<Service> m_service;
    LoopbackServer m_server;  // after the service, which it serves until it goes
};

// A client of our own from the wire's .proto, speaking it as a test says: each one a connection
// of its own, each stream bounded by a deadline so that no test waits for ever.
class RawClient {
  public:
    using Frames = grpc::ClientReaderWriter<hmi::remote::ClientFrame, hmi::remote::ServerFrame>;
    struct Stream {
        grpc::ClientContext context;
        std::unique_ptr<Frames> frames;
    };

    // With `keepaliveMs` the client pings that often, with or without calls, as the link does.
    explicit RawClient(const std::string& address, int keepaliveMs = 0);
    // With `batchBytes` the stream tells the server it takes messages of several frames up to it.
    std::unique_ptr<Stream> Open(std::chrono::milliseconds deadline = std::chrono::seconds(60),
                                 std::size_t batchBytes = 0);
    const std::shared_ptr<grpc::Channel>& Channel() const noexcept { return m_channel; }

  private:
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<hmi::remote::RemotePlant::Stub> m_stub;
};

// A read (method 257) of system `system` for `proxy` with `context`; `abort` as an abort frame.
hmi::remote::ClientFrame ReadFrame(std::uint32_t proxy, std::uint32_t context, std::uint32_t system,
                                   bool abort = false, std::uint32_t method = 257);
// The proxy id ReadFrame gives number `proxy`.
std::string ProxyBytes(std::uint32_t proxy);

// From /proc: a process's threads and resident memory (VmRSS) in bytes; 0 when not known.
std::size_t ProcessThreads(int pid);
std::size_t ProcessResidentBytes(int pid);
// The process id of a child of this process whose command line holds `text`; -1 when none.
int ChildWithArgument(const std::string& text);

// An answer part for `call`, with `data` as its blob.
hmi::remote::ServerFrame AnswerTo(const hmi::remote::Call& call, const std::string* data,
                                  std::uint32_t moreFollows, std::int32_t result = 0);
// The blob of a hierarchy part with `count` records "P1", "P2", ... of `system`.
std::string HierarchyBlob(std::uint32_t system, std::size_t count);

}  // namespace RemoteTest
}  // namespace Hmi
