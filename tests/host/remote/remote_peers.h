// Peers that are no `serve`: a port where nothing listens, a listener that answers garbage, and
// a gRPC peer that speaks the wire but answers as its script says.
#pragma once

#include <functional>
#include <memory>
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

using PeerFrames = grpc::ServerReaderWriter<hmi::remote::ServerFrame, hmi::remote::ClientFrame>;

class ScriptedPeer {
  public:
    // Runs for each call that arrives; false ends the stream.
    using Script = std::function<bool(const hmi::remote::Call& call, PeerFrames& stream)>;

    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& Address() const noexcept { return m_address; }

  private:
    class Service;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<grpc::Server> m_server;
    std::string m_address;
};

// An answer part for `call`, with `data` as its blob.
hmi::remote::ServerFrame AnswerTo(const hmi::remote::Call& call, const std::string* data,
                                  std::uint32_t moreFollows, std::int32_t result = 0);
// The blob of a hierarchy part with `count` records "P1", "P2", ... of `system`.
std::string HierarchyBlob(std::uint32_t system, std::size_t count);

}  // namespace RemoteTest
}  // namespace Hmi
