#include "remote_peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/blob.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/dyn_var.h"
#include "hmi/rpc.h"
#include "hmi/serializable.h"
#include "hmi/velo_identifier_var.h"
#include "host/plant/hierarchy_writer.h"
#include "host/remote/wire.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace RemoteTest {

namespace {

// A loopback socket bound to a free port; its address in `address`.
int BindLoopback(std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = 0;
    socklen_t size = sizeof where;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        ADD_FAILURE() << "cannot bind a loopback port";
        return fd;
    }
    address = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
    return fd;
}

}  // namespace

std::string ClosedPortAddress() {
    std::string address;
    ::close(BindLoopback(address));
    return address;
}

GarbageListener::GarbageListener() {
    m_socket = BindLoopback(m_address);
    EXPECT_EQ(::listen(m_socket, 8), 0);
    m_thread = std::thread([this] {
        for (;;) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) {
                return;  // closed
            }
            const char garbage[] = "\x17\x03\x03 this is no protocol at all \xff\xfe\x00\x01";
            for (int i = 0; i < 8; ++i) {
                if (::send(client, garbage, sizeof garbage, MSG_NOSIGNAL) < 0) {
                    break;
                }
            }
            ::close(client);
        }
    });
}

GarbageListener::~GarbageListener() {
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_thread.join();
}

class ScriptedPeer::Service final : public hmi::remote::RemotePlant::Service {
  public:
    explicit Service(Script script) : m_script(std::move(script)) {}

    grpc::Status Connect(grpc::ServerContext* /*context*/, PeerFrames* stream) override {
        hmi::remote::ClientFrame frame;
        while (stream->Read(&frame)) {
            if (frame.has_call() && !m_script(frame.call(), *stream)) {
                break;
            }
        }
        return grpc::Status::OK;
    }

  private:
    const Script m_script;
};

ScriptedPeer::ScriptedPeer(Script script)
    : m_service(std::make_unique<Service>(std::move(script))) {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(m_service.get());
    m_server = builder.BuildAndStart();
    EXPECT_NE(port, 0);
    m_address = "127.0.0.1:" + std::to_string(port);
}

ScriptedPeer::~ScriptedPeer() {
    m_server->Shutdown(std::chrono::system_clock::now());
    m_server->Wait();
}

class DeafPeer::Service final : public hmi::remote::RemotePlant::Service {
  public:
    grpc::Status Connect(grpc::ServerContext* context, PeerFrames* /*stream*/) override {
        while (!context->IsCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return grpc::Status::OK;
    }
};

DeafPeer::DeafPeer() : m_service(std::make_unique<Service>()) {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(m_service.get());
    m_server = builder.BuildAndStart();
    EXPECT_NE(port, 0);
    m_address = "127.0.0.1:" + std::to_string(port);
}

DeafPeer::~DeafPeer() {
    m_server->Shutdown(std::chrono::system_clock::now());
    m_server->Wait();
}

Relay::Relay(const std::string& target) : m_target(target) {
    m_socket = BindLoopback(m_address);
    EXPECT_EQ(::listen(m_socket, 8), 0);
    m_acceptor = std::thread([this] {
        for (;;) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) {
                return;  // closed
            }
            const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            where.sin_port = htons(
                static_cast<std::uint16_t>(std::stoi(m_target.substr(m_target.rfind(':') + 1))));
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
                ::close(upstream);
                ::close(client);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sockets.push_back(client);
            m_sockets.push_back(upstream);
            m_threads.emplace_back(&Relay::Pump, this, client, upstream);
            m_threads.emplace_back(&Relay::Pump, this, upstream, client);
        }
    });
}

void Relay::Pump(int from, int to) {
    char buffer[16384];
    while (!m_stopping.load()) {
        pollfd wait{from, POLLIN, 0};
        if (m_frozen.load() || ::poll(&wait, 1, 20) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_frozen.load() ? 20 : 0));
            continue;
        }
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t put =
                ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (put <= 0) {
                return;
            }
            sent += put;
        }
    }
}

Relay::~Relay() {
    m_stopping = true;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_acceptor.join();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    for (const int socket : m_sockets) {
        ::close(socket);
    }
}

RawClient::RawClient(const std::string& address, int keepaliveMs) {
    grpc::ChannelArguments arguments;
    if (keepaliveMs > 0) {
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, keepaliveMs);
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, keepaliveMs);
        arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
        arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
        // Else a keepalive ping waits behind the one sent last (by flow control, say) for more
        // than its own timeout, which then ends a healthy connection.
        arguments.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS, 0);
    }
    // A connection of its own, whatever other channels of this process reach the same address.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    arguments.SetMaxReceiveMessageSize(-1);
    arguments.SetMaxSendMessageSize(-1);
    m_channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
    m_stub = hmi::remote::RemotePlant::NewStub(m_channel);
}

std::unique_ptr<RawClient::Stream> RawClient::Open(std::chrono::milliseconds deadline) {
    auto stream = std::make_unique<Stream>();
    stream->context.set_deadline(std::chrono::system_clock::now() + deadline);
    stream->frames = m_stub->Connect(&stream->context);
    return stream;
}

std::string ProxyBytes(std::uint32_t proxy) {
    Uuid id;
    id.bytes[0] = 0xA5;
    for (int i = 0; i < 4; ++i) {
        id.bytes[12 + i] = static_cast<std::uint8_t>(proxy >> (8 * i));
    }
    return Host::Wire::Bytes(id);
}

hmi::remote::ClientFrame ReadFrame(std::uint32_t proxy, std::uint32_t context, std::uint32_t system,
                                   bool abort, std::uint32_t method) {
    RpcAddress address;
    Uuid proxyId;
    Host::Wire::ToUuid(ProxyBytes(proxy), proxyId);
    address.ProxyId = UuidVar(proxyId);
    address.ServiceId = UuidVar(Host::DefaultServiceId());
    address.ContextId = context;
    address.TargetSystemId = system;
    address.ProxySystemId = system;
    DynVar keys;
    keys.append(VeloIdentifierVar(system, 0, 0, 0, 0, 0));
    SimpleSerializable<Variable, s_NameCVariant> keyList(&keys, true);
    BlobSerializationHelper writer;
    writer.AddParameter(&keyList);
    BlobVar parameters;
    writer.GetCBlob(parameters);
    hmi::remote::ClientFrame frame;
    Host::Wire::FillCall(address, RPC_OP_READ, method, parameters, BlobVar(),
                         abort ? *frame.mutable_abort() : *frame.mutable_call());
    return frame;
}

namespace {

std::size_t StatusField(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(field.size() + 1)));
        }
    }
    return 0;
}

}  // namespace

std::size_t ProcessThreads(int pid) {
    return StatusField(pid, "Threads");
}

std::size_t ProcessResidentBytes(int pid) {
    return StatusField(pid, "VmRSS") * 1024;
}

int ChildWithArgument(const std::string& text) {
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) {
        return -1;
    }
    const std::string self = std::to_string(::getpid());
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        std::istringstream rest(close == std::string::npos ? std::string()
                                                           : line.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent != self) {
            continue;
        }
        std::ifstream commandLine("/proc/" + name + "/cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(commandLine)),
                                    std::istreambuf_iterator<char>());
        if (arguments.find(text) != std::string::npos) {
            found = std::stoi(name);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

hmi::remote::ServerFrame AnswerTo(const hmi::remote::Call& call, const std::string* data,
                                  std::uint32_t moreFollows, std::int32_t result) {
    hmi::remote::ServerFrame frame;
    hmi::remote::AnswerPart& answer = *frame.mutable_answer();
    answer.set_proxy_id(call.proxy_id());
    answer.set_context_id(call.context_id());
    answer.set_system_id(call.system_id());
    answer.set_method(kHierarchyReadReplyMethod);
    answer.set_has_data(data != nullptr);
    if (data != nullptr) {
        answer.set_data(*data);
    }
    answer.set_more_follows(moreFollows);
    answer.set_result(result);
    return frame;
}

std::string HierarchyBlob(std::uint32_t system, std::size_t count) {
    std::vector<Host::HierarchyRecord> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        records[i].id[0] = system;
        records[i].id[5] = static_cast<std::uint32_t>(i + 1);
        records[i].name = "P" + std::to_string(i + 1);
    }
    BlobVar blob;
    EXPECT_TRUE(Host::WriteHierarchyPart(records.data(), records.size(), blob));
    return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

}  // namespace RemoteTest
}  // namespace Hmi
