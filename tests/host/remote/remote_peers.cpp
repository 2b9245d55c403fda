/*
 * Plays the other end of the remote link for tests: gRPC servers on loopback ports that answer by
 * script, in batches or not at all, a plain socket that sends nonsense, and a TCP relay that can
 * lose or garble bytes. Each gRPC peer pairs a service with a `LoopbackServer`; the service has to
 * exist before the server and outlive it, as the server keeps just a pointer. Streams run on the
 * server's threads, so what they share with the test goes through a mutex or an atomic.
 * `RawClient` and `ReadFrame` make the client's side by hand, `AnswerTo` and `HierarchyBlob` the
 * replies. The /proc readers at the end find and measure processes.
 */
#include "remote_peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "host/plant/hierarchy_writer.h"
#include "host/remote/wire.h"
#include "host/settings/settings.h"
#include "support/read_parameters.h"

namespace Hmi {
namespace RemoteTest {

namespace {

// A loopback socket bound to a free port; its address in `address`.
int BindLoopback(std::string& address) {
    // Close-on-exec keeps the socket out of child processes, which could otherwise hold the port
    // open after the test closed it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = 0;
    socklen_t size = sizeof where;
    // Port 0 lets the system choose; `getsockname` then overwrites `where` with the port it chose.
    // The socket is bound but not listening: that is left to the caller.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        // Not fatal to the caller: the descriptor comes back as it is, possibly -1, and `address`
        // keeps its old value.
        ADD_FAILURE() << "cannot bind a loopback port";
        return fd;
    }
    address = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
    return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(grpc::Service* service) {
    grpc::ServerBuilder builder;
    // Filled in by `BuildAndStart`, not by `AddListeningPort`, so it may be read only after the
    // start. It stays 0 when the port could not be bound.
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service);
    m_server = builder.BuildAndStart();
    EXPECT_NE(port, 0);
    m_address = "127.0.0.1:" + std::to_string(port);
}

LoopbackServer::~LoopbackServer() {
    if (m_server != nullptr) {
        // A deadline of now cancels the streams still open, so a handler blocked in Read gets
        // false and returns. Without it the shutdown would wait for clients to finish by
        // themselves.
        m_server->Shutdown(std::chrono::system_clock::now());
        m_server->Wait();
    }
}

// Binds just to learn a free port number and gives it up at once, so a connect to the address
// finds no listener and is refused.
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
            // Clients are served one after another on this one thread; the wait here ends when the
            // destructor shuts the socket down.
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) {
                return;  // closed
            }
            const char garbage[] = "\x17\x03\x03 this is no protocol at all \xff\xfe\x00\x01";
            for (int i = 0; i < 8; ++i) {
                // `sizeof`, because the array holds a zero byte before its end where a string
                // length would stop. MSG_NOSIGNAL turns a client that has already gone into an
                // error return instead of a SIGPIPE that ends the test process.
                if (::send(client, garbage, sizeof garbage, MSG_NOSIGNAL) < 0) {
                    break;
                }
            }
            ::close(client);
        }
    });
}

// The shutdown wakes the thread blocked in `accept`, which then fails and returns; closing alone
// need not wake it, and the join would hang.
GarbageListener::~GarbageListener() {
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_thread.join();
}

Relay::Relay(const std::string& upstream) {
    const std::size_t colon = upstream.rfind(':');
    m_upstreamHost = upstream.substr(0, colon);
    m_upstreamPort = std::stoi(upstream.substr(colon + 1));
    m_socket = BindLoopback(m_address);
    EXPECT_EQ(::listen(m_socket, 64), 0);
    // Started last, since the thread uses the upstream address and the listening socket right
    // away.
    m_acceptor = std::thread([this] { Accept(); });
}

Relay::~Relay() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // The acceptor goes first: it alone adds threads and sockets, so after this join both lists
    // can be walked without the lock. The sockets are closed once no pump uses them any more. Each
    // loop sees the flag after at most one 20 ms wait, unless it is blocked in a connect or send.
    m_acceptor.join();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    for (const int socket : m_sockets) {
        ::close(socket);
    }
    ::close(m_socket);
}

void Relay::Cut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cut = true;
    // Keeps connections from before the cut dead after `Heal`. A pump that started at generation 0
    // sees 1 from here on, and clearing `m_cut` does not bring the 0 back; only new connections
    // get through.
    ++m_generation;
}

void Relay::Heal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cut = false;
}

// Takes effect on running connections too, as each pump reads the flag anew in every round.
void Relay::Garble(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_garble = on;
}

// Counts connections that also reached the upstream; one whose upstream connect failed is not
// included.
std::size_t Relay::Connections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

void Relay::Accept() {
    for (;;) {
        bool cut = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            cut = m_cut;
        }
        // Cut, a connection is not taken: it waits in the backlog, as its packets would on the
        // wire, and goes through once healed.
        pollfd waiting{m_socket, POLLIN, 0};
        // The poll is skipped as well: with a connection waiting it would return at once, and the
        // loop would spin for the length of the cut.
        if (cut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(m_upstreamPort));
        ::inet_pton(AF_INET, m_upstreamHost.c_str(), &where.sin_addr);
        // With no upstream the client is closed too, so it sees a connection that opened and then
        // ended.
        if (upstream < 0 ||
            ::connect(upstream, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            ::close(client);
            if (upstream >= 0) {
                ::close(upstream);
            }
            continue;
        }
        // Held to the end of the round, so the sockets and their thread are recorded together. The
        // new pump takes the same mutex first and therefore waits for this.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connections;
        m_sockets.push_back(client);
        m_sockets.push_back(upstream);
        m_threads.emplace_back([this, client, upstream] { Pump(client, upstream); });
    }
}

void Relay::Pump(int client, int upstream) {
    std::size_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        generation = m_generation;
    }
    // Index 0 is the client and 1 the upstream, so `1 - i` is the other end of whatever was read.
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[65536];
    for (;;) {
        bool dead = false;
        bool garble = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            // True during the cut and, by the generation, for good afterwards on a connection that
            // was there before it.
            dead = m_cut || generation != m_generation;
            garble = m_garble;
        }
        // The 20 ms limit lets an idle pump notice a stop; without it the destructor's join could
        // wait for traffic that never comes.
        if (::poll(ends, 2, 20) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].revents == 0) {
                continue;
            }
            // A dead connection is still read and its bytes thrown away. The sender's writes keep
            // succeeding, as on a pulled cable at first, so it has to notice the missing answers
            // rather than an error.
            const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // A dead connection tells nothing to the other end: its sockets stay open.
                if (!dead) {
                    ::shutdown(client, SHUT_RDWR);
                    ::shutdown(upstream, SHUT_RDWR);
                }
                return;
            }
            // Just the upstream's bytes are changed, so requests arrive intact and the client is
            // the one that reads nonsense. XOR with a nonzero mask alters each byte: 0x00 becomes
            // 0x5a.
            if (garble && i == 1) {
                for (ssize_t at = 0; at < got; ++at) {
                    buffer[at] = static_cast<char>(buffer[at] ^ 0x5a);
                }
            }
            // Across a cut, bytes are lost.
            for (ssize_t sent = 0; !dead && sent < got;) {
                // `send` may take less than asked: of 1000 bytes it may accept 600, and the next
                // round sends the other 400 from `buffer + 600`.
                const ssize_t now = ::send(ends[1 - i].fd, buffer + sent,
                                           static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                if (now <= 0) {
                    break;
                }
                sent += now;
            }
        }
    }
}

class ScriptedPeer::Service final : public hmi::remote::RemotePlant::Service {
  public:
    explicit Service(Script script) : m_script(std::move(script)) {}

    grpc::Status Connect(grpc::ServerContext* /*context*/, PeerFrames* stream) override {
        hmi::remote::ClientFrame frame;
        // False once the client has finished writing or the stream is broken or cancelled, which
        // ends the handler.
        while (stream->Read(&frame)) {
            // Frames without a call, such as aborts, never reach the script. Frames in `following`
            // are not looked at: this peer announces no batch size, so a link should not send it
            // any.
            if (frame.has_call() && !m_script(frame.call(), *stream)) {
                break;
            }
        }
        return grpc::Status::OK;
    }

  private:
    // One script serves all streams of the peer, possibly on several threads at once, so a script
    // that captures state must guard it.
    const Script m_script;
};

ScriptedPeer::ScriptedPeer(Script script)
    : m_service(std::make_unique<Service>(std::move(script))), m_server(m_service.get()) {}

ScriptedPeer::~ScriptedPeer() = default;

class BatchingPeer::Service final : public hmi::remote::RemotePlant::Service {
  public:
    Service(BatchingPeer& peer, std::size_t bound, std::size_t per, std::uint32_t event)
        : m_peer(peer), m_bound(bound), m_per(per), m_event(event) {}

    grpc::Status Connect(grpc::ServerContext* context, PeerFrames* stream) override {
        {
            // The metadata value is a view without a terminating zero, hence the copy by pointer
            // and length. A client that sends no such entry leaves an empty string.
            const auto told = context->client_metadata().find("hmi-batch-bytes");
            std::lock_guard<std::mutex> lock(m_peer.m_mutex);
            m_peer.m_clientBound = told == context->client_metadata().end()
                                       ? std::string()
                                       : std::string(told->second.data(), told->second.size());
        }
        // Has to come before the first Write, which sends the initial metadata along. The client
        // thus learns the bound with the first answers and must send its earlier calls one to a
        // message.
        if (m_bound != 0) {
            context->AddInitialMetadata("hmi-batch-bytes", std::to_string(m_bound));
        }
        const std::string blob = HierarchyBlob(1, 1);
        std::vector<hmi::remote::Call> calls;
        bool first = true;
        hmi::remote::ClientFrame message;
        while (stream->Read(&message)) {
            // Counts messages, not frames: one message with five following frames adds 1.
            m_peer.m_batched += message.following_size() != 0 ? 1 : 0;
            // The frame's own call goes in before the following ones, which keeps the calls in the
            // order they were sent.
            if (message.has_call()) {
                calls.push_back(message.call());
            }
            for (const hmi::remote::ClientFrame& frame : message.following()) {
                if (frame.has_call()) {
                    calls.push_back(frame.call());
                }
            }
            // Answers full groups only: with `m_per` 50 and 120 calls waiting, two messages go out
            // and 20 calls stay until 30 more arrive. A test has to send a multiple of `m_per`,
            // which must be at least 1, or its last calls get no answer.
            while (calls.size() >= m_per) {
                // The outer frame is itself the first answer, so a group of 50 is one message with
                // 49 following frames.
                hmi::remote::ServerFrame out = AnswerTo(calls[0], &blob, 0);
                for (std::size_t i = 1; i < m_per; ++i) {
                    *out.add_following() = AnswerTo(calls[i], &blob, 0);
                }
                // Placed behind all answers of the first message and sent once a stream, so a test
                // can check that the event does not overtake them. An event id of 0 turns it off.
                if (first && m_event != 0) {
                    hmi::remote::Event& event = *out.add_following()->mutable_event();
                    event.set_event_id(m_event);
                    event.set_value(1);
                }
                first = false;
                calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(m_per));
                if (!stream->Write(out)) {
                    return grpc::Status::OK;
                }
            }
        }
        return grpc::Status::OK;
    }

  private:
    BatchingPeer& m_peer;
    const std::size_t m_bound;
    const std::size_t m_per;
    const std::uint32_t m_event;
};

BatchingPeer::BatchingPeer(std::size_t bound, std::size_t per, std::uint32_t event)
    : m_service(std::make_unique<Service>(*this, bound, per, event)), m_server(m_service.get()) {}

BatchingPeer::~BatchingPeer() = default;

std::string BatchingPeer::ClientBound() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientBound;
}

class EndingPeer::Service final : public hmi::remote::RemotePlant::Service {
  public:
    Service(grpc::StatusCode code, std::atomic<std::size_t>& streams)
        : m_code(code), m_streams(streams) {}

    grpc::Status Connect(grpc::ServerContext* /*context*/, PeerFrames* /*stream*/) override {
        // Counted before the stream ends, so the number tells how often a client came back.
        // Nothing is read, and calls already sent are lost with the stream.
        ++m_streams;
        return grpc::Status(m_code, "every stream ends at once here");
    }

  private:
    const grpc::StatusCode m_code;
    std::atomic<std::size_t>& m_streams;
};

EndingPeer::EndingPeer(grpc::StatusCode code)
    : m_service(std::make_unique<Service>(code, m_streams)), m_server(m_service.get()) {}

EndingPeer::~EndingPeer() = default;

class DeafPeer::Service final : public hmi::remote::RemotePlant::Service {
  public:
    explicit Service(DeafPeer& peer) : m_peer(peer) {}

    grpc::Status Connect(grpc::ServerContext* context, PeerFrames* /*stream*/) override {
        // Held through the whole handler except inside `wait_for`, which releases it; that is when
        // other streams and the test's getters get their turn.
        std::unique_lock<std::mutex> lock(m_peer.m_mutex);
        // The peer string includes the client's port, so two streams on one connection leave a
        // single entry here but add 2 to `m_streams`. Comparing the two shows whether connections
        // are shared.
        m_peer.m_clients.insert(context->peer());
        ++m_peer.m_streams;
        // Never reads, so what the client sends piles up against flow control. A cancelled stream
        // does not signal the condition variable, hence the short wait and the repeated check.
        while (!m_peer.m_stopping && !context->IsCancelled()) {
            m_peer.m_ending.wait_for(lock, std::chrono::milliseconds(20));
        }
        return grpc::Status::OK;
    }

  private:
    DeafPeer& m_peer;
};

DeafPeer::DeafPeer() : m_service(std::make_unique<Service>(*this)), m_server(m_service.get()) {}

DeafPeer::~DeafPeer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that a handler between its check and its wait cannot miss the
        // wake-up.
        m_stopping = true;
        m_ending.notify_all();
    }
    // The server ends with its member, after the streams were told to go.
}

std::size_t DeafPeer::Streams() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams;
}

std::set<std::string> DeafPeer::Clients() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients;
}

RawClient::RawClient(const std::string& address, int keepaliveMs) {
    grpc::ChannelArguments arguments;
    // Zero or less leaves gRPC's own keepalive settings. Otherwise one value is both interval and
    // timeout: with 500 a silent connection is given up after about 1000 ms.
    if (keepaliveMs > 0) {
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, keepaliveMs);
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, keepaliveMs);
        arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
        // 0 lifts the limit on pings sent without data between them; with a limit, keepalive on an
        // idle stream would stop after a few.
        arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
        // Else a keepalive ping waits behind the one sent last (by flow control, say) for more
        // than its own timeout, which then ends a healthy connection.
        arguments.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS, 0);
    }
    // A connection of its own, whatever other channels of this process reach the same address.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // -1 removes the client's own size limits, so an oversized message is judged by the server
    // under test and not stopped here.
    arguments.SetMaxReceiveMessageSize(-1);
    arguments.SetMaxSendMessageSize(-1);
    m_channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
    m_stub = hmi::remote::RemotePlant::NewStub(m_channel);
}

std::unique_ptr<RawClient::Stream> RawClient::Open(std::chrono::milliseconds deadline,
                                                   std::size_t batchBytes) {
    auto stream = std::make_unique<Stream>();
    // An absolute time that covers the stream's whole life, not just its opening; a stream still
    // in use when it passes is ended by gRPC.
    stream->context.set_deadline(std::chrono::system_clock::now() + deadline);
    if (batchBytes != 0) {
        stream->context.AddMetadata("hmi-batch-bytes", std::to_string(batchBytes));
    }
    // The stream works on the context for as long as it lives, which is why both are kept in one
    // object.
    stream->frames = m_stub->Connect(&stream->context);
    return stream;
}

std::string ProxyBytes(std::uint32_t proxy) {
    Uuid id;
    id.bytes[0] = 0xA5;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: proxy 0x01020304 puts 04 03 02 01 into bytes 12 to 15, so different
        // numbers give different ids.
        id.bytes[12 + i] = static_cast<std::uint8_t>(proxy >> (8 * i));
    }
    return Host::Wire::Bytes(id);
}

hmi::remote::ClientFrame ReadFrame(std::uint32_t proxy, std::uint32_t context, std::uint32_t system,
                                   bool abort, std::uint32_t method) {
    RpcAddress address;
    Uuid proxyId;
    // Goes through the same bytes as `ProxyBytes`, so a test can match an answer's proxy id
    // against `ProxyBytes(proxy)`.
    Host::Wire::ToUuid(ProxyBytes(proxy), proxyId);
    address.ProxyId = UuidVar(proxyId);
    address.ServiceId = UuidVar(Host::DefaultServiceId());
    address.ContextId = context;
    address.TargetSystemId = system;
    address.ProxySystemId = system;
    hmi::remote::ClientFrame frame;
    // An abort is filled with the same fields as a call, so the same `proxy` and `context` name
    // the call it is meant for. Only the chosen branch is evaluated, and only that kind is set in
    // the frame.
    Host::Wire::FillCall(address, RPC_OP_READ, method, Testing::ReadParameters(system), BlobVar(),
                         abort ? *frame.mutable_abort() : *frame.mutable_call());
    return frame;
}

namespace {

std::size_t StatusField(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The match must start the line and include the colon, so a longer field name with the
        // same beginning does not count. From "VmRSS:   5120 kB" the number parser skips the
        // blanks and stops before the unit, giving 5120.
        if (line.rfind(field + ":", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(field.size() + 1)));
        }
    }
    // Also the result for a process that is gone, whose file cannot be opened.
    return 0;
}

}  // namespace

std::size_t ProcessThreads(int pid) {
    return StatusField(pid, "Threads");
}

std::size_t ProcessResidentBytes(int pid) {
    // The kernel gives this field in units of 1024 bytes: 5120 becomes 5242880.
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
        // Process folders have purely numeric names; everything else in /proc is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold blanks or a ')', so the last
        // one is the end of it. From "4711 (a) b) S 900" the text after it is "S 900": state S,
        // parent 900.
        const std::size_t close = line.rfind(')');
        std::istringstream rest(close == std::string::npos ? std::string()
                                                           : line.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        // A process that ended since the folder was listed gives an empty line and so an empty
        // parent, and is passed over here. Grandchildren are not found either.
        if (parent != self) {
            continue;
        }
        std::ifstream commandLine("/proc/" + name + "/cmdline");
        // The arguments are separated by zero bytes, which the string keeps, so `text` has to lie
        // within a single argument to be found.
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
    // The ids are echoed from the call because the client finds the waiting call by them; a script
    // that wants a stray answer changes them before or after.
    answer.set_proxy_id(call.proxy_id());
    answer.set_context_id(call.context_id());
    answer.set_system_id(call.system_id());
    answer.set_method(kHierarchyReadReplyMethod);
    // Sent apart from the data so that an answer with no data differs from one whose data is
    // empty.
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
        // `HierarchyBlob(1, 2)` gives P1 with `id[0]` 1 and `id[5]` 1, and P2 with 1 and 2. Ids
        // within a blob are therefore distinct, and the record count is what tests compare.
        records[i].id[0] = system;
        records[i].id[5] = static_cast<std::uint32_t>(i + 1);
        records[i].name = "P" + std::to_string(i + 1);
    }
    BlobVar blob;
    EXPECT_TRUE(Host::WriteHierarchyPart(records.data(), records.size(), blob));
    // Copied by length, as the blob is binary and may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

}  // namespace RemoteTest
}  // namespace Hmi
