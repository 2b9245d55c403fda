#include "remote_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/blob.h"
#include "host/plant/hierarchy_writer.h"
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
