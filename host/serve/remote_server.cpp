#include "host/serve/remote_server.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <grpcpp/grpcpp.h>

#include "hmi/result_codes.h"
#include "host/counted.h"
#include "host/remote/pem_file.h"
#include "host/remote/wire.h"
#include "host/runtime/rpc_layer.h"
#include "host/station/station.h"
#include "remote_plant.grpc.pb.h"

namespace Hmi {
namespace Host {

namespace {

using Frames = grpc::ServerReaderWriter<hmi::remote::ServerFrame, hmi::remote::ClientFrame>;

// How long the end of a connection waits for its RPC threads.
constexpr std::chrono::milliseconds kSessionStopWait{5000};

void Say(const std::string& text) {
    std::fprintf(stderr, "hmi-host: %s\n", text.c_str());
}

// Writes the frames of one connection, one at a time, from whichever RPC thread answers. After
// Close nothing more is written: the stream is gone once its handler has returned.
class FrameWriter {
  public:
    FrameWriter(Frames* stream, std::size_t maxMessageBytes)
        : m_stream(stream), m_maxMessageBytes(maxMessageBytes) {}

    void Answer(const RpcAddress& address, std::uint32_t method, const BlobVar* data,
                const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows) {
        const CallKey key(address.ProxyId.value(), address.ContextId, address.TargetSystemId);
        hmi::remote::ServerFrame frame;
        Wire::FillAnswer(address, method, data, metaInfo, result, moreFollows,
                         *frame.mutable_answer());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed.count(key) != 0) {
            // The call has failed already; the rest of its answer is not sent.
            if (moreFollows == 0) {
                m_failed.erase(key);
            }
            return;
        }
        const std::size_t size = frame.ByteSizeLong();
        if (size > m_maxMessageBytes) {
            Say("an answer part of " + std::to_string(size) + " bytes for context " +
                std::to_string(address.ContextId) + " of system " +
                std::to_string(address.TargetSystemId) + " is over the bound of " +
                std::to_string(m_maxMessageBytes) + " bytes; the call fails (a smaller " +
                "part_size keeps the parts within it)");
            if (moreFollows != 0) {
                m_failed.insert(key);
            }
            frame.Clear();
            Wire::FillAnswer(address, method, nullptr, nullptr,
                             static_cast<std::int32_t>(HMI_E_PARAMETER), 0,
                             *frame.mutable_answer());
        }
        WriteLocked(frame);
    }

    void Event(std::uint32_t eventId, std::uint32_t value) {
        hmi::remote::ServerFrame frame;
        frame.mutable_event()->set_event_id(eventId);
        frame.mutable_event()->set_value(value);
        std::lock_guard<std::mutex> lock(m_mutex);
        WriteLocked(frame);
    }

    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stream = nullptr;
    }

  private:
    using CallKey = std::tuple<Uuid, std::uint32_t, std::uint32_t>;

    void WriteLocked(const hmi::remote::ServerFrame& frame) {
        if (m_stream != nullptr) {
            m_stream->Write(frame);
        }
    }

    std::mutex m_mutex;
    Frames* m_stream;
    const std::size_t m_maxMessageBytes;
    std::set<CallKey> m_failed;
};

// The target of every proxy of a connection: the answers go back over its stream.
class AnswerForwarder final : public Counted<IRpcTargetCallback> {
  public:
    explicit AnswerForwarder(std::shared_ptr<FrameWriter> writer)
        : Counted<IRpcTargetCallback>(IID_IRpcTargetCallback), m_writer(std::move(writer)) {}

    void OnRpcCallback(const RpcAddress& address, std::uint32_t /*operationType*/,
                       std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                       std::int32_t result, std::uint32_t moreFollows) override {
        m_writer->Answer(address, method, data, metaInfo, result, moreFollows);
    }
    void OnRpcIndication(const RpcAddress& /*address*/, std::uint32_t /*operationType*/,
                         std::uint32_t /*method*/, const BlobVar* /*data*/,
                         const BlobVar* /*metaInfo*/) override {}

  private:
    ~AnswerForwarder() override = default;
    const std::shared_ptr<FrameWriter> m_writer;
};

class PlantService final : public hmi::remote::RemotePlant::Service {
  public:
    PlantService(const PlantSettings& plant, const ServeSettings& settings)
        : m_plant(plant), m_settings(settings) {}

    grpc::Status Connect(grpc::ServerContext* context, Frames* stream) override {
        const std::string peer = context->peer();
        ++m_open;
        if (m_settings.logConnections) {
            Say("connection opened: " + peer);
        }
        const std::size_t calls = Serve(stream);
        if (m_settings.logConnections) {
            Say("connection closed: " + peer + " (" + std::to_string(calls) + " call(s))");
        }
        --m_open;
        return grpc::Status::OK;
    }

    std::size_t Open() const noexcept { return m_open.load(); }

  private:
    // A runtime of the connection's own, as an in-process run has: its plant's state (a system
    // that disconnected) is the connection's.
    std::size_t Serve(Frames* stream) {
        const auto writer = std::make_shared<FrameWriter>(stream, m_settings.maxMessageBytes);
        Station station(m_plant, [writer](std::uint32_t eventId, std::uint32_t value) {
            writer->Event(eventId, value);
        });
        RpcLayer& rpc = station.Rpc();
        const auto target = Ref<IRpcTargetCallback>::adopt(new AnswerForwarder(writer));
        std::set<Uuid> proxies;
        std::size_t calls = 0;

        hmi::remote::ClientFrame frame;
        while (stream->Read(&frame)) {
            const bool abort = frame.has_abort();
            if (!abort && !frame.has_call()) {
                Say("a frame of no known kind from a client; dropped");
                continue;
            }
            const hmi::remote::Call& call = abort ? frame.abort() : frame.call();
            RpcAddress address;
            if (!Wire::ToAddress(call, address)) {
                Say("a call with a malformed id from a client; dropped");
                continue;
            }
            if (proxies.insert(address.ProxyId.value()).second) {
                rpc.RegisterService(address.ProxyId, TMD_MTA, 1, 0);
                rpc.RegisterTarget(address.ProxyId, UuidVar(), target.get());
            }
            ++calls;
            const BlobVar parameters(call.parameters().data(), call.parameters().size());
            const BlobVar header(call.header().data(), call.header().size());
            const unsigned int result =
                rpc.Call(address, call.operation_type(), call.method(), parameters, header);
            if (HmiFailed(result) && !abort) {
                writer->Answer(address, call.method() | HMI_REPLY_BIT, nullptr, nullptr,
                               static_cast<std::int32_t>(result), 0);
            }
        }
        station.StopSystems();
        writer->Close();
        station.Shutdown(kSessionStopWait);
        return calls;
    }

    const PlantSettings m_plant;
    const ServeSettings m_settings;
    std::atomic<std::size_t> m_open{0};
};

class GrpcRemoteServer final : public RemoteServer {
  public:
    GrpcRemoteServer(const PlantSettings& plant, const ServeSettings& settings)
        : m_service(plant, settings) {}
    ~GrpcRemoteServer() override { Stop(std::chrono::milliseconds(0)); }

    bool Listen(const ServeSettings& settings, std::string& error) {
        std::shared_ptr<grpc::ServerCredentials> credentials = Credentials(settings, error);
        if (credentials == nullptr) {
            return false;
        }
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort(settings.listen, credentials, &port);
        builder.SetMaxReceiveMessageSize(static_cast<int>(settings.maxMessageBytes));
        builder.SetMaxSendMessageSize(static_cast<int>(settings.maxMessageBytes));
        // Clients ping their connections, idle or not, as often as every kMinKeepaliveMs: without
        // this permission the server would end such a connection for too many pings.
        builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
        builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                                   static_cast<int>(RemoteSettings::kMinKeepaliveMs / 2));
        builder.RegisterService(&m_service);
        m_server = builder.BuildAndStart();
        if (m_server == nullptr || port == 0) {
            error = "cannot listen on " + settings.listen;
            m_server.reset();
            return false;
        }
        m_address =
            settings.listen.substr(0, settings.listen.rfind(':')) + ":" + std::to_string(port);
        return true;
    }

    const std::string& Address() const override { return m_address; }

    void Stop(std::chrono::milliseconds grace) override {
        if (m_server == nullptr) {
            return;
        }
        m_server->Shutdown(std::chrono::system_clock::now() + grace);
        m_server->Wait();
        m_server.reset();
    }

    std::size_t OpenConnections() override { return m_service.Open(); }

  private:
    static std::shared_ptr<grpc::ServerCredentials> Credentials(const ServeSettings& settings,
                                                                std::string& error) {
        if (settings.tlsCert.empty() != settings.tlsKey.empty()) {
            error = "--tls-cert and --tls-key go together";
            return nullptr;
        }
        if (settings.tlsCert.empty()) {
            if (!settings.tlsClientCa.empty()) {
                error = "--tls-client-ca needs --tls-cert and --tls-key";
                return nullptr;
            }
            return grpc::InsecureServerCredentials();
        }
        const bool mutual = !settings.tlsClientCa.empty();
        grpc::SslServerCredentialsOptions options(
            mutual ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                   : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
        grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
        if (!ReadPemFile(settings.tlsKey, "--tls-key", pair.private_key, error) ||
            !ReadPemFile(settings.tlsCert, "--tls-cert", pair.cert_chain, error) ||
            (mutual && !ReadPemFile(settings.tlsClientCa, "--tls-client-ca", options.pem_root_certs,
                                    error))) {
            return nullptr;
        }
        options.pem_key_cert_pairs.push_back(std::move(pair));
        return grpc::SslServerCredentials(options);
    }

    PlantService m_service;
    std::unique_ptr<grpc::Server> m_server;
    std::string m_address;
};

}  // namespace

std::unique_ptr<RemoteServer> RemoteServer::Start(const PlantSettings& plant,
                                                  const ServeSettings& settings,
                                                  std::string& error) {
    auto server = std::make_unique<GrpcRemoteServer>(plant, settings);
    if (!server->Listen(settings, error)) {
        return nullptr;
    }
    return server;
}

}  // namespace Host
}  // namespace Hmi
