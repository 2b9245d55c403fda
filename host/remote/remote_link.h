// The client side of one endpoint: a gRPC channel, at most one open stream on it, and the calls
// waiting for answers on that stream. A call is written on the caller's thread when the stream
// is open, else a sender thread of the link connects and writes it, so that the caller never
// waits for a connection; answers are posted to the RPC layer, which delivers them on the RPC
// threads.
//
// When the stream ends while calls are open, the runtime's disconnect event is raised for every
// system reached over it, which ends those calls in the module; the next call opens a new
// stream. A call that finds no connection within its connect timeout, or that waits longer than
// its call timeout for its next answer part, fails as an unreachable system. Nothing is retried.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "host/runtime/pending_count.h"
#include "host/runtime/rpc_layer.h"
#include "host/runtime/task_thread.h"
#include "host/settings/settings.h"
#include "remote_plant.grpc.pb.h"

namespace Hmi {
namespace Host {

class RemoteLink : public std::enable_shared_from_this<RemoteLink> {
  public:
    using EventRaiser = std::function<void(std::uint32_t eventId, std::uint32_t value)>;

    // `settings` gives the endpoint and its TLS files; `systems` are the systems served there.
    static std::shared_ptr<RemoteLink> Create(const RemoteSettings& settings,
                                              std::set<std::uint32_t> systems,
                                              std::weak_ptr<RpcLayer> rpc, EventRaiser raiseEvent);
    ~RemoteLink();
    RemoteLink(const RemoteLink&) = delete;
    RemoteLink& operator=(const RemoteLink&) = delete;

    // Queues the call for the sender and returns at once. `system` holds the call's timeouts
    // and bound. HMI_E_WRONG_STATE once stopped.
    unsigned int Send(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      const BlobVar& parameters, const BlobVar& metaInfo,
                      const RemoteSettings& system);

    // Ends the stream and joins every thread of the link; the calls still open get no answer.
    void Stop();

    const std::string& Endpoint() const noexcept { return m_endpoint; }

  private:
    using CallKey = std::tuple<Uuid, std::uint32_t, std::uint32_t>;  // proxy, context, system

    // Answers of a stream posted to the RPC layer and not yet delivered: an event of the stream
    // waits for them, as the plant's own disconnect comes after the parts it delivered.
    using Undelivered = PendingCount;

    struct Stream {
        std::uint64_t generation = 0;
        grpc::ClientContext context;
        std::unique_ptr<
            grpc::ClientReaderWriter<hmi::remote::ClientFrame, hmi::remote::ServerFrame>>
            frames;
        std::thread reader;
        bool open = true;                 // under the link's mutex
        grpc::Status ended;               // how it ended, once not open; under the link's mutex
        bool readerDone = false;          // under the link's mutex
        std::set<std::uint32_t> systems;  // reached over it; under the link's mutex
        const std::shared_ptr<Undelivered> undelivered = std::make_shared<Undelivered>();
    };
    struct OpenCall {
        RpcAddress address;
        std::uint32_t operationType = 0;
        std::uint32_t method = 0;
        std::uint64_t generation = 0;  // of the stream it went out on
        std::uint64_t serial = 0;      // tells a call from a later one with the same key
        std::chrono::steady_clock::time_point lastHeard;
        std::chrono::milliseconds callTimeout{0};
        std::size_t maxMessageBytes = 0;
    };

    RemoteLink(const RemoteSettings& settings, std::set<std::uint32_t> systems,
               std::weak_ptr<RpcLayer> rpc, EventRaiser raiseEvent);

    // Registers the call as open on `stream`; false when the stream has ended.
    bool Track(Stream& stream, const RpcAddress& address, std::uint32_t operationType,
               std::uint32_t method, const RemoteSettings& system);
    void Write(Stream& stream, const hmi::remote::ClientFrame& frame);
    // On the sender thread.
    // `queued`: when the call was handed to the sender.
    void SendNow(const hmi::remote::ClientFrame& frame, const RpcAddress& address,
                 std::uint32_t operationType, const RemoteSettings& system,
                 std::chrono::steady_clock::time_point queued);
    // Connected by `deadline`, else null (and a line naming `connectTimeout`).
    std::shared_ptr<Stream> OpenStream(std::chrono::steady_clock::time_point deadline,
                                       std::chrono::milliseconds connectTimeout);
    void WriteAbort(const OpenCall& call);
    // On the stream's reader thread.
    void ReadFrames(const std::shared_ptr<Stream>& stream);
    void OnAnswer(const std::shared_ptr<Stream>& stream, const hmi::remote::AnswerPart& answer);
    void OnEvent(const std::shared_ptr<Stream>& stream, const hmi::remote::Event& event);
    void OnStreamEnded(const std::shared_ptr<Stream>& stream, const grpc::Status& status);
    void Post(const std::shared_ptr<Stream>& stream, const RpcAddress& address,
              std::uint32_t operationType, RpcAnswer answer);
    void RaiseAfterDelivery(const std::shared_ptr<Stream>& stream, std::uint32_t eventId,
                            std::uint32_t value);
    // On the timer thread.
    void CheckTimeout(const CallKey& key, std::uint64_t serial);

    void Fail(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
              unsigned int result);
    void Complain(const std::string& text);

    const std::string m_endpoint;
    const RemoteSettings m_settings;
    const std::set<std::uint32_t> m_systems;
    const std::weak_ptr<RpcLayer> m_rpc;
    const EventRaiser m_raiseEvent;

    std::mutex m_mutex;
    std::mutex m_writeMutex;  // one write at a time; never taken with m_mutex held
    bool m_stopped = false;
    std::shared_ptr<grpc::Channel> m_channel;  // sender thread only
    // When the last attempt to connect gave up; sender thread only.
    std::chrono::steady_clock::time_point m_lastFailedConnect{};
    std::unique_ptr<hmi::remote::RemotePlant::Stub> m_stub;
    std::shared_ptr<Stream> m_stream;                // the open one, or null
    std::vector<std::shared_ptr<Stream>> m_streams;  // every one whose reader is not joined
    std::uint64_t m_generation = 0;
    std::uint64_t m_serial = 0;
    std::map<CallKey, OpenCall> m_calls;

    // Last: their threads use the members above, and they are joined first.
    TaskThread m_timer;
    TaskThread m_sender;
};

}  // namespace Host
}  // namespace Hmi
