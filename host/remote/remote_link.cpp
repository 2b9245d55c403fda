#include "host/remote/remote_link.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include <pthread.h>

#include <grpcpp/resource_quota.h>

#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "host/plant/plant.h"
#include "host/queue_order.h"
#include "host/remote/frame_batch.h"
#include "host/remote/pem_file.h"
#include "host/remote/wire.h"

namespace Hmi {
namespace Host {

namespace {

// The first pause before a connection or a stream is tried again; it doubles up to the cap.
constexpr std::chrono::milliseconds kInitialBackoff{100};
// How long an event of a stream waits for the answers before it to be delivered.
constexpr std::chrono::milliseconds kDeliveryWait{10000};
// How often the channel's state is looked at again without a change of it: the pause before a
// stream is tried again ends, or the link's channel was replaced.
constexpr std::chrono::milliseconds kMonitorTick{100};
// Calls queued on a stream whose peer does not take them; beyond this a call fails at once.
constexpr std::size_t kMaxQueuedBytes = 4u << 20;

std::shared_ptr<grpc::ChannelCredentials> Credentials(const RemoteSettings& settings,
                                                      std::string& error) {
    if (settings.tlsCa.empty()) {
        return grpc::InsecureChannelCredentials();
    }
    grpc::SslCredentialsOptions options;
    if (!ReadPemFile(settings.tlsCa, "tls_ca", options.pem_root_certs, error)) {
        return nullptr;
    }
    if (!settings.tlsCert.empty() &&
        (!ReadPemFile(settings.tlsCert, "tls_cert", options.pem_cert_chain, error) ||
         !ReadPemFile(settings.tlsKey, "tls_key", options.pem_private_key, error))) {
        return nullptr;
    }
    return grpc::SslCredentials(options);
}

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

int ClampToInt(long long value) {
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

long long Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// One stream of the link on gRPC's asynchronous API: a read is always pending, and one write at a
// time takes the frames queued meanwhile, so that no thread of ours ever waits on the network.
// Every reaction runs on the link's queue thread; no operation runs one inline, so each may be
// started with a lock held.
class RemoteLink::Stream final {
  public:
    enum class Queued { Yes, Ended, Full };
    enum class Op { Start, Read, Write, Finish };

    Stream(RemoteLink& link, std::uint64_t generationOf) : generation(generationOf), m_link(link) {}

    // `receiveBound`: the largest message this side takes, told to the peer.
    void Start(hmi::remote::RemotePlant::Stub& stub, grpc::CompletionQueue& queue,
               std::size_t receiveBound) {
        // Not wait-for-ready: a channel that cannot connect ends the stream at once, saying why.
        context.set_wait_for_ready(false);
        context.AddMetadata(FrameBatch::kMetadataKey, std::to_string(receiveBound));
        m_frames = stub.PrepareAsyncConnect(&context, &queue);
        LockGuard lock(m_writeMutex);
        // Frames wait in the queue until the call has started.
        m_writing = true;
        m_frames->StartCall(m_started.HandOver());
    }

    Queued Write(const hmi::remote::ClientFrame& frame) {
        const std::size_t size = frame.ByteSizeLong();
        LockGuard lock(m_writeMutex);
        if (m_closed) {
            return Queued::Ended;
        }
        if (m_writing) {
            if (m_queuedBytes + size > kMaxQueuedBytes) {
                return Queued::Full;
            }
            m_queuedBytes += size;
            m_queue.emplace_back(frame, size);
            return Queued::Yes;
        }
        m_writing = true;
        // Serialized before Write returns.
        m_frames->Write(frame, m_written.HandOver());
        return Queued::Yes;
    }

    void Cancel() { context.TryCancel(); }

    grpc::ClientContext context;
    const std::uint64_t generation;
    const std::shared_ptr<PendingCount> undelivered = std::make_shared<PendingCount>();
    // Under the link's mutex.
    bool open = true;
    Clock::time_point lastHeard = Clock::now();  // opened, or its last frame
    std::string cancelled;                       // why the link ended it; empty: it did not

  private:
    using Tag = OpTag<Stream, Op>;
    friend Tag;

    // On the queue's thread; the stream may be gone when it returns.
    void Ended(Op op, bool ok) {
        switch (op) {
            case Op::Start: {
                {
                    LockGuard lock(m_writeMutex);
                    // A call that did not start: the read fails next and ends the stream.
                    m_closed = m_closed || !ok;
                    WriteNextLocked();
                }
                m_frames->Read(&m_in, m_read.HandOver());
                break;
            }
            case Op::Read:
                if (!ok) {
                    Close();
                    break;
                }
                if (!m_heardPeer) {
                    // Its initial metadata came with its first frame: frames written from now on
                    // go out together within the bound it tells (the link itself may send any).
                    m_heardPeer = true;
                    const std::size_t bound =
                        FrameBatch::PeerBound(context.GetServerInitialMetadata());
                    LockGuard lock(m_writeMutex);
                    m_batchBytes = bound;
                }
                FrameBatch::ForEach(m_in, [this](const hmi::remote::ServerFrame& frame) {
                    m_link.OnFrame(*this, frame);
                });
                m_frames->Read(&m_in, m_read.HandOver());
                break;
            case Op::Write: {
                LockGuard lock(m_writeMutex);
                m_closed = m_closed || !ok;
                WriteNextLocked();
                break;
            }
            case Op::Finish:
                m_link.OnStreamDone(*this, m_status);
                break;
        }
    }

    // The next queued frame goes out, or the write side rests; once the stream has ended and
    // nothing is under way, it is finished.
    void WriteNextLocked() HMI_REQUIRES(m_writeMutex) {
        if (!m_closed && !m_queue.empty()) {
            m_queuedBytes -= FrameBatch::Take(m_queue, m_out, m_batchBytes);
            // Serialized before Write returns: m_out is free again once it has.
            m_frames->Write(m_out, m_written.HandOver());
            return;
        }
        m_writing = false;
        FinishIfEndedLocked();
    }

    // The stream has ended (its read failed): nothing more is written.
    void Close() {
        LockGuard lock(m_writeMutex);
        m_closed = true;
        m_readEnded = true;
        m_queue.clear();
        m_queuedBytes = 0;
        FinishIfEndedLocked();
    }

    void FinishIfEndedLocked() HMI_REQUIRES(m_writeMutex) {
        if (m_readEnded && !m_writing && !m_finishing) {
            m_finishing = true;
            m_frames->Finish(&m_status, m_finished.HandOver());
        }
    }

    RemoteLink& m_link;
    std::unique_ptr<
        grpc::ClientAsyncReaderWriter<hmi::remote::ClientFrame, hmi::remote::ServerFrame>>
        m_frames;
    Tag m_started{this, Op::Start};
    Tag m_read{this, Op::Read};
    Tag m_written{this, Op::Write};
    Tag m_finished{this, Op::Finish};
    hmi::remote::ServerFrame m_in;  // on the queue's thread only
    bool m_heardPeer = false;       // on the queue's thread only
    grpc::Status m_status;          // the finish's, read once it is back
    Mutex m_writeMutex;
    std::deque<std::pair<hmi::remote::ClientFrame, std::size_t>> m_queue
        HMI_GUARDED_BY(m_writeMutex);
    std::size_t m_queuedBytes HMI_GUARDED_BY(m_writeMutex) = 0;
    hmi::remote::ClientFrame m_out HMI_GUARDED_BY(m_writeMutex);  // the queued frames written next
    // The largest message of several frames the peer takes; 0 (one frame a message) until it
    // has told.
    std::size_t m_batchBytes HMI_GUARDED_BY(m_writeMutex) = 0;
    bool m_writing HMI_GUARDED_BY(m_writeMutex) = false;  // a write, or the start, under way
    bool m_closed HMI_GUARDED_BY(m_writeMutex) = false;
    bool m_readEnded HMI_GUARDED_BY(m_writeMutex) = false;
    bool m_finishing HMI_GUARDED_BY(m_writeMutex) = false;
};

std::shared_ptr<RemoteLink> RemoteLink::Create(const RemoteSettings& settings,
                                               std::set<std::uint32_t> systems,
                                               std::weak_ptr<RpcLayer> rpc,
                                               EventRaiser raiseEvent) {
    return std::shared_ptr<RemoteLink>(
        new RemoteLink(settings, std::move(systems), std::move(rpc), std::move(raiseEvent)));
}

RemoteLink::RemoteLink(const RemoteSettings& settings, std::set<std::uint32_t> systems,
                       std::weak_ptr<RpcLayer> rpc, EventRaiser raiseEvent)
    : m_endpoint(settings.endpoint),
      m_settings(settings),
      m_systems(std::move(systems)),
      m_rpc(std::move(rpc)),
      m_raiseEvent(std::move(raiseEvent)),
      m_backoff(kInitialBackoff) {}

RemoteLink::~RemoteLink() {
    Stop();
}

std::size_t RemoteLink::ReceiveBound() const {
    // Parts over the bound fail their own call; only a message far beyond it ends the stream.
    return static_cast<std::size_t>(
        std::min<long long>(2LL * m_settings.maxMessageBytes + 65536, INT_MAX));
}

std::shared_ptr<grpc::Channel> RemoteLink::NewChannel(std::string& error) const {
    const std::shared_ptr<grpc::ChannelCredentials> credentials = Credentials(m_settings, error);
    if (credentials == nullptr) {
        return nullptr;
    }
    grpc::ChannelArguments arguments;
    const long long hardLimit = static_cast<long long>(ReceiveBound());
    arguments.SetMaxReceiveMessageSize(static_cast<int>(hardLimit));
    // The receive size is checked only once a message is whole: what bounds the memory a peer can
    // make us hold is the channel's resource quota. Over it, gRPC ends the stream that holds the
    // buffers ("Buffers full") before more is read, so a message of any size costs at most the
    // quota and a small constant.
    grpc::ResourceQuota quota("hmi remote link " + m_endpoint);
    quota.Resize(static_cast<std::size_t>(2 * hardLimit + (16 << 20)));
    arguments.SetResourceQuota(quota);
    // A lost connection is tried again after 100 ms, then after longer pauses up to the cap; one
    // attempt lasts at most the connect timeout (gRPC takes the minimum backoff as the shortest
    // time it gives an attempt).
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS,
                     static_cast<int>(kInitialBackoff.count()));
    arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, ClampToInt(m_settings.connectTimeoutMs));
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS,
                     ClampToInt(m_settings.reconnectBackoffMaxMs));
    if (m_settings.keepaliveMs != 0) {
        // Pings on an idle connection too, and without data in between: a dead link is found
        // within keepalive + timeout, whether calls are open or not.
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, ClampToInt(m_settings.keepaliveMs));
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, ClampToInt(m_settings.keepaliveTimeoutMs));
        arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
        arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    }
    // The link says when it is done with a connection, not an idle timer.
    arguments.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, INT_MAX);
    // A connection of this channel's own, not one shared with other channels of the process: a
    // connection taken for dead is replaced by a new channel.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel(m_endpoint, credentials, arguments);
}

void RemoteLink::Say(const std::string& key, const std::string& text) {
    {
        LockGuard lock(m_sayMutex);
        const auto found = m_said.find(key);
        if (found != m_said.end()) {
            ++found->second.second;
            return;
        }
        m_said.emplace(key, std::make_pair(text, std::size_t{0}));
        m_anySaid.store(true);
    }
    std::fprintf(stderr, "hmi-host: %s: %s\n", m_endpoint.c_str(), text.c_str());
}

void RemoteLink::SayCounts() {
    if (!m_anySaid.exchange(false)) {
        return;
    }
    std::map<std::string, std::pair<std::string, std::size_t>> said;
    {
        LockGuard lock(m_sayMutex);
        said.swap(m_said);
    }
    for (const auto& entry : said) {
        if (entry.second.second != 0) {
            std::fprintf(stderr, "hmi-host: %s: %zu more time(s): %s\n", m_endpoint.c_str(),
                         entry.second.second, entry.second.first.c_str());
        }
    }
}

std::string RemoteLink::Cause(const grpc::Status& status) const {
    const std::string& message = status.error_message();
    std::string cause;
    if (status.ok()) {
        cause = "the peer ended the stream";
    } else if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
        cause = "the peer does not offer the remote plant service";
    } else if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) {
        // This side's bound (the channel's quota, gRPC's size check), or a limit of the peer's
        // own (serve's connections, streams, queued bytes), which its message names.
        cause = Holds(message, "Buffers full") || Holds(message, "larger than max")
                    ? "the peer sent a message over the bound of " +
                          std::to_string(ReceiveBound()) + " bytes"
                    : "the peer is at a limit of its own";
    } else if (Holds(message, "Connection refused")) {
        cause = "connection refused";
    } else if (Holds(message, "keepalive watchdog")) {
        cause = "a keepalive ping was not answered within " +
                std::to_string(m_settings.keepaliveTimeoutMs) + " ms";
    } else if (Holds(message, "Connection reset") || Holds(message, "Broken pipe")) {
        cause = "the connection was reset";
    } else if (Holds(message, "Socket closed") || Holds(message, "EOF") ||
               Holds(message, "closed")) {
        cause = "the peer closed the connection";
    } else if (Holds(message, "HTTP/2")) {
        cause = "the peer does not speak gRPC";
    } else if (Holds(message, "andshake") || Holds(message, "SSL") || Holds(message, "TLS")) {
        cause = "the TLS handshake failed";
    } else if (Holds(message, "imeout") || Holds(message, "eadline")) {
        cause = "no connection within " + std::to_string(m_settings.connectTimeoutMs) + " ms";
    } else if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
        cause = "the connection failed";
    } else {
        cause = "the stream failed";
    }
    return cause + " (status " + std::to_string(static_cast<int>(status.error_code())) +
           (message.empty() ? std::string() : ": " + message) + ")";
}

std::shared_ptr<RemoteLink::Stream> RemoteLink::OpenStreamLocked() {
    auto stream = std::make_shared<Stream>(*this, ++m_generation);
    m_live.emplace(stream->generation, stream);
    m_stream = stream;
    if (!m_queueThread.joinable()) {
        m_queueThread = std::thread([this] {
            // Named for top and perf, which tell it from the RPC threads so.
            pthread_setname_np(pthread_self(), "hmi-link");
            RunQueue();
        });
    }
    // No reaction runs inside Start: it may be called with the mutex held.
    stream->Start(*m_stub, m_queue, ReceiveBound());
    return stream;
}

unsigned int RemoteLink::Send(const RpcAddress& address, std::uint32_t operationType,
                              std::uint32_t method, const BlobVar& parameters,
                              const BlobVar& metaInfo, const RemoteSettings& system) {
    hmi::remote::ClientFrame frame;
    const bool abort = method == Plant::kAbortMethod;
    Wire::FillCall(address, operationType, method, parameters, metaInfo,
                   abort ? *frame.mutable_abort() : *frame.mutable_call());
    const CallKey key(address.ProxyId.value(), address.ContextId, address.TargetSystemId);
    OpenCall call;
    call.address = address;
    call.operationType = operationType;
    call.method = method;
    call.sent = call.lastHeard = Clock::now();
    call.connectTimeout = std::chrono::milliseconds(system.connectTimeoutMs);
    call.callTimeout = std::chrono::milliseconds(system.callTimeoutMs);
    call.maxMessageBytes = system.maxMessageBytes;
    std::string error;
    bool full = false;
    {
        LockGuard lock(m_mutex);
        if (m_stopped) {
            return HMI_E_WRONG_STATE;
        }
        if (m_state == State::Idle) {
            if (m_channel == nullptr) {
                m_channel = NewChannel(error);
                if (m_channel != nullptr) {
                    m_stub = hmi::remote::RemotePlant::NewStub(m_channel);
                }
            }
            if (m_channel != nullptr) {
                m_state = State::Connecting;
                OpenStreamLocked();
                if (!m_watching) {
                    // Looked at at once, on the queue's thread that OpenStreamLocked started.
                    WatchLocked(*m_channel, m_channel->GetState(false));
                    m_watching = true;
                }
            }
        }
        switch (m_state) {
            case State::Idle:
                break;  // no channel: `error` says why
            case State::Connecting:
                // Held until the connection is up; the timer fails the call at its deadline.
                if (!abort) {
                    call.serial = ++m_serial;
                    m_calls[key] = call;
                    ArmLocked(Due(call));
                }
                m_held.push_back(Held{abort ? 0 : call.serial, std::move(frame)});
                return HMI_S_OK;
            case State::Up: {
                if (m_stream == nullptr) {
                    OpenStreamLocked();
                }
                if (abort) {
                    // It gets no answer of its own: nothing to track.
                    m_stream->Write(frame);
                    return HMI_S_OK;
                }
                call.serial = ++m_serial;
                call.generation = m_stream->generation;
                if (m_stream->Write(frame) == Stream::Queued::Full) {
                    full = true;
                    break;
                }
                // Ended: the stream's end ends the call with the others on it.
                m_calls[key] = call;
                ArmLocked(Due(call));
                return HMI_S_OK;
            }
            case State::Down:
                // An abort needs no connection: without one nothing runs there to stop.
                if (abort) {
                    return HMI_S_OK;
                }
                ++m_failedWhileDown;
                break;
        }
    }
    if (!error.empty()) {
        Say("credentials", error);
    }
    if (full) {
        Say("full", "the peer takes no more calls (" + std::to_string(kMaxQueuedBytes) +
                        " bytes queued on the connection); the call fails");
    }
    if (!abort) {
        Fail(address, operationType, method | HMI_REPLY_BIT, HMI_E_SYSTEM_NOT_AVAILABLE);
    }
    return HMI_S_OK;
}

void RemoteLink::WatchLocked(grpc::Channel& channel, grpc_connectivity_state state) {
    channel.NotifyOnStateChange(state, std::chrono::system_clock::now() + kMonitorTick, &m_queue,
                                m_watch.HandOver());
}

void RemoteLink::Ended(QueueOp /*watch*/, bool /*ok*/) {
    // A change of the channel's state, or a tick without one.
    Monitor();
}

void RemoteLink::Monitor() {
    UniqueLock lock(m_mutex);
    if (m_stopped) {
        m_watching = false;
        return;
    }
    // A channel replaced goes once the streams it carried are done. The oldest live stream is
    // taken here, under the lock, which the analysis cannot see inside the lambda.
    const bool noneLive = m_live.empty();
    const auto oldestLive = noneLive ? decltype(m_live.begin()->first){} : m_live.begin()->first;
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [noneLive, oldestLive](const Retired& retired) {
                                       return noneLive || oldestLive > retired.lastGeneration;
                                   }),
                    m_retired.end());
    const std::shared_ptr<grpc::Channel> channel = m_channel;
    // A link that wants a connection asks the channel for one; the channel paces its attempts
    // with its backoff.
    const bool wanted = m_state == State::Connecting || m_state == State::Down;
    lock.Unlock();
    const grpc_connectivity_state state = channel->GetState(wanted);
    Aftermath after;
    lock.Lock();
    if (channel == m_channel && !m_stopped) {
        OnChannelState(state, after);
    }
    // Asked for under the lock that Stop sets m_stopped under: the queue is shut down only after
    // that, so never while a watch is being asked for.
    if (m_stopped) {
        m_watching = false;
    } else {
        WatchLocked(*m_channel, channel == m_channel ? state : m_channel->GetState(false));
    }
    lock.Unlock();
    Carry(after);
}

void RemoteLink::OnChannelState(grpc_connectivity_state state, Aftermath& after) {
    const auto now = Clock::now();
    if (state == GRPC_CHANNEL_READY) {
        if (m_state == State::Connecting && m_stream != nullptr) {
            // Connected: the held frames go out in the order they were sent.
            m_state = State::Up;
            for (Held& held : m_held) {
                if (held.serial != 0) {
                    for (auto& entry : m_calls) {
                        if (entry.second.serial == held.serial) {
                            entry.second.generation = m_stream->generation;
                            entry.second.lastHeard = now;
                            ArmLocked(Due(entry.second));
                            break;
                        }
                    }
                }
                m_stream->Write(held.frame);
            }
            m_held.clear();
        } else if (m_state == State::Down && now >= m_retryAt) {
            m_state = State::Up;
            std::string line =
                "connected again after " + std::to_string(Milliseconds(now - m_downSince)) + " ms";
            if (m_failedWhileDown != 0) {
                line +=
                    " (" + std::to_string(m_failedWhileDown) + " call(s) failed at once meanwhile)";
            }
            m_failedWhileDown = 0;
            after.say.emplace_back("up", line);
            if (m_disconnected && m_raiseEvent) {
                after.raise.assign(m_systems.begin(), m_systems.end());
                after.eventId = HMI_EVENT_REMOTE_SYS_CONNECT;
            }
            m_disconnected = false;
        }
        return;
    }
    if (state != GRPC_CHANNEL_SHUTDOWN && m_state == State::Up && m_stream == nullptr) {
        // No stream to tell: the channel's connection itself was lost.
        LoseLocked("lost", "the connection closed", 0, nullptr, after);
    }
}

void RemoteLink::LoseLocked(const std::string& key, const std::string& how, std::size_t openCalls,
                            const std::shared_ptr<PendingCount>& undelivered, Aftermath& after) {
    if (m_state != State::Up) {
        return;
    }
    const auto now = Clock::now();
    m_state = State::Down;
    m_downSince = now;
    m_failedWhileDown = 0;
    m_retryAt = now + m_backoff;
    m_backoff = std::min(2 * m_backoff, std::chrono::milliseconds(std::max(
                                            m_settings.reconnectBackoffMaxMs, std::uint32_t{100})));
    after.say.emplace_back(
        key, "the connection was lost" +
                 (openCalls != 0 ? " with " + std::to_string(openCalls) + " call(s) open"
                                 : std::string()) +
                 ": " + how + "; calls fail at once until it is back");
    if (!m_disconnected && m_raiseEvent) {
        m_disconnected = true;
        after.raise.assign(m_systems.begin(), m_systems.end());
        after.eventId = HMI_EVENT_REMOTE_SYS_DISCONNECT;
        after.after = undelivered;
    }
}

void RemoteLink::Carry(Aftermath& after) {
    for (const auto& line : after.say) {
        Say(line.first, line.second);
    }
    for (const OpenCall& call : after.fail) {
        Fail(call.address, call.operationType, call.method | HMI_REPLY_BIT,
             HMI_E_SYSTEM_NOT_AVAILABLE);
    }
    for (const std::uint32_t system : after.raise) {
        m_events.Post(std::chrono::milliseconds(0),
                      [this, undelivered = after.after, id = after.eventId, system] {
                          RaiseAfterDelivery(undelivered, id, system);
                      });
    }
}

void RemoteLink::RunQueue() {
    void* tag = nullptr;
    bool ok = false;
    while (m_queue.Next(&tag, &ok)) {
        TagTakenBack(tag);
        static_cast<QueueTag*>(tag)->Ended(ok);
    }
}

void RemoteLink::OnFrame(Stream& stream, const hmi::remote::ServerFrame& frame) {
    switch (frame.kind_case()) {
        case hmi::remote::ServerFrame::kAnswer:
            OnAnswer(stream, frame.answer());
            break;
        case hmi::remote::ServerFrame::kEvent:
            OnEvent(stream, frame.event());
            break;
        case hmi::remote::ServerFrame::KIND_NOT_SET:
            Say("unknown frame", "a frame of no known kind; dropped");
            break;
    }
}

void RemoteLink::OnAnswer(Stream& stream, const hmi::remote::AnswerPart& answer) {
    Uuid proxy;
    if (!Wire::ToUuid(answer.proxy_id(), proxy)) {
        Say("malformed", "an answer with a malformed proxy id; dropped");
        return;
    }
    const CallKey key(proxy, answer.context_id(), answer.system_id());
    const std::size_t size = answer.data().size() + answer.header().size();
    OpenCall call;
    bool known = false;
    bool tooLarge = false;
    {
        LockGuard lock(m_mutex);
        const auto now = Clock::now();
        stream.lastHeard = now;
        // The peer answers: its streams are worth opening at once again.
        m_backoff = kInitialBackoff;
        const auto found = m_calls.find(key);
        if (found != m_calls.end() && found->second.generation == stream.generation) {
            known = true;
            call = found->second;
            tooLarge = size > call.maxMessageBytes;
            found->second.lastHeard = now;
            if (tooLarge || answer.more_follows() == 0) {
                m_calls.erase(found);
            }
            if (tooLarge && answer.more_follows() != 0 && m_stream.get() == &stream) {
                hmi::remote::ClientFrame abort;
                Wire::FillCall(call.address, call.operationType, Plant::kAbortMethod, BlobVar(),
                               BlobVar(), *abort.mutable_abort());
                stream.Write(abort);
            }
        }
    }
    if (!known) {
        Say("unknown answer", "an answer for context " + std::to_string(answer.context_id()) +
                                  " of system " + std::to_string(answer.system_id()) +
                                  " that no call waits for; dropped");
        return;
    }
    if (tooLarge) {
        Say("too large", "an answer part of " + std::to_string(size) + " bytes for context " +
                             std::to_string(answer.context_id()) + " is over the bound of " +
                             std::to_string(call.maxMessageBytes) + " bytes; the call fails");
        RpcAnswer failure;
        failure.method = answer.method();
        failure.result = static_cast<std::int32_t>(HMI_E_PARAMETER);
        Post(stream.undelivered, call.address, call.operationType, std::move(failure));
        return;
    }
    SayCounts();
    RpcAnswer out;
    out.method = answer.method();
    if (answer.has_data()) {
        out.data = BlobVar(answer.data().data(), answer.data().size());
    }
    if (answer.has_header()) {
        out.header = BlobVar(answer.header().data(), answer.header().size());
    }
    out.result = answer.result();
    out.moreFollows = answer.more_follows();
    Post(stream.undelivered, call.address, call.operationType, std::move(out));
}

void RemoteLink::Post(const std::shared_ptr<PendingCount>& undelivered, const RpcAddress& address,
                      std::uint32_t operationType, RpcAnswer answer) {
    const std::shared_ptr<RpcLayer> rpc = m_rpc.lock();
    if (rpc == nullptr) {
        return;
    }
    undelivered->Add();
    // A dropped answer (its pool stopping) never runs `delivered`: the wait for it is bounded.
    if (!rpc->PostAnswer(address, operationType, std::move(answer),
                         [undelivered] { undelivered->Done(); })) {
        undelivered->Done();
    }
}

void RemoteLink::RaiseAfterDelivery(const std::shared_ptr<PendingCount>& undelivered,
                                    std::uint32_t eventId, std::uint32_t value) {
    if (!m_raiseEvent) {
        return;
    }
    if (undelivered != nullptr && !undelivered->WaitNone(kDeliveryWait)) {
        Say("undelivered", "answers before event " + std::to_string(eventId) +
                               " were not delivered in time; raised all the same");
    }
    m_raiseEvent(eventId, value);
}

void RemoteLink::OnEvent(Stream& stream, const hmi::remote::Event& event) {
    // The peer speaks for its own systems only.
    if (m_systems.count(event.value()) == 0) {
        Say("foreign event", "an event " + std::to_string(event.event_id()) + " for system " +
                                 std::to_string(event.value()) +
                                 ", which is not served there; dropped");
        return;
    }
    {
        LockGuard lock(m_mutex);
        stream.lastHeard = Clock::now();
        if (event.event_id() == HMI_EVENT_REMOTE_SYS_DISCONNECT) {
            // The module ends the calls of that system itself.
            for (auto it = m_calls.begin(); it != m_calls.end();) {
                const bool ended = it->second.generation == stream.generation &&
                                   it->second.address.TargetSystemId == event.value();
                it = ended ? m_calls.erase(it) : std::next(it);
            }
        }
    }
    // Not on the queue's thread: the event waits for the answers before it.
    m_events.Post(std::chrono::milliseconds(0),
                  [this, undelivered = stream.undelivered, id = event.event_id(),
                   value = event.value()] { RaiseAfterDelivery(undelivered, id, value); });
}

void RemoteLink::OnStreamDone(Stream& stream, const grpc::Status& status) {
    Aftermath after;
    {
        LockGuard lock(m_mutex);
        stream.open = false;
        if (m_stream.get() == &stream) {
            m_stream.reset();
        }
        if (!m_stopped) {
            std::vector<OpenCall> ended;
            for (auto it = m_calls.begin(); it != m_calls.end();) {
                const bool onIt = it->second.generation == stream.generation;
                if (onIt) {
                    ended.push_back(it->second);
                }
                it = onIt ? m_calls.erase(it) : std::next(it);
            }
            const bool doubted = !stream.cancelled.empty();
            const std::string how = doubted ? stream.cancelled : Cause(status);
            const std::string key =
                doubted ? "doubted"
                        : "ended " + std::to_string(static_cast<int>(status.error_code()));
            if (m_state == State::Connecting) {
                // The first connection did not come up: the calls waiting for it fail now.
                const auto now = Clock::now();
                m_state = State::Down;
                m_downSince = now;
                m_failedWhileDown = 0;
                m_retryAt = now + m_backoff;
                for (auto it = m_calls.begin(); it != m_calls.end();) {
                    const bool waiting = it->second.generation == 0;
                    if (waiting) {
                        after.fail.push_back(it->second);
                    }
                    it = waiting ? m_calls.erase(it) : std::next(it);
                }
                m_held.clear();
                // Keyed by the cause alone: the same peer said once, whichever way it was met.
                after.say.emplace_back(
                    key, "cannot connect: " + how + "; calls fail at once until it answers");
            } else {
                if (!m_raiseEvent) {
                    after.fail.insert(after.fail.end(), ended.begin(), ended.end());
                }
                LoseLocked(key, how, ended.size(), stream.undelivered, after);
            }
        }
    }
    Carry(after);
    // Once nothing here is left to do; the last owner may go with it.
    LockGuard lock(m_mutex);
    m_live.erase(stream.generation);
    m_streamEnded.notify_all();
}

RemoteLink::Clock::time_point RemoteLink::Due(const OpenCall& call) {
    return call.generation == 0 ? call.sent + call.connectTimeout
                                : call.lastHeard + call.callTimeout;
}

void RemoteLink::ArmLocked(Clock::time_point due) {
    if (due >= m_sweepAt) {
        return;
    }
    m_sweepAt = due;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(due - Clock::now(), Clock::duration::zero()));
    m_timer.Post(wait + std::chrono::milliseconds(1), [this, due] { Sweep(due); });
}

void RemoteLink::Sweep(Clock::time_point armedFor) {
    struct Expired {
        OpenCall call;
        bool connecting = false;
    };
    std::vector<Expired> expired;
    {
        LockGuard lock(m_mutex);
        // A look armed earlier since has taken over.
        if (m_stopped || armedFor != m_sweepAt) {
            return;
        }
        m_sweepAt = Clock::time_point::max();
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        std::vector<std::tuple<Clock::time_point, std::uint64_t, CallKey>> due;  // at, serial
        for (const auto& entry : m_calls) {
            const auto at = Due(entry.second);
            if (now < at) {
                next = std::min(next, at);
            } else {
                due.emplace_back(at, entry.second.serial, entry.first);
            }
        }
        // In the order they fell due, as each call's own timer would have failed them.
        std::sort(due.begin(), due.end());
        for (const auto& entry : due) {
            const auto found = m_calls.find(std::get<2>(entry));
            Expired gone{found->second, found->second.generation == 0};
            const OpenCall& call = gone.call;
            m_calls.erase(found);
            if (gone.connecting) {
                m_held.erase(std::remove_if(
                                 m_held.begin(), m_held.end(),
                                 [&call](const Held& held) { return held.serial == call.serial; }),
                             m_held.end());
            } else if (m_stream != nullptr && m_stream->generation == call.generation) {
                // Nothing at all came over the stream while this call waited: the connection is
                // taken for dead, and the next call goes onto a new one.
                const bool doubt =
                    m_stream->lastHeard + call.callTimeout <= now && m_stream->cancelled.empty();
                if (doubt) {
                    std::string error;
                    std::shared_ptr<grpc::Channel> channel = NewChannel(error);
                    if (channel != nullptr) {
                        m_stream->cancelled = "nothing came over it for " +
                                              std::to_string(call.callTimeout.count()) +
                                              " ms while a call waited";
                        m_stream->Cancel();
                        m_retired.push_back(Retired{std::move(m_channel), m_generation});
                        m_channel = std::move(channel);
                        m_stub = hmi::remote::RemotePlant::NewStub(m_channel);
                    }
                } else {
                    hmi::remote::ClientFrame abort;
                    Wire::FillCall(call.address, call.operationType, Plant::kAbortMethod, BlobVar(),
                                   BlobVar(), *abort.mutable_abort());
                    m_stream->Write(abort);
                }
            }
            expired.push_back(std::move(gone));
        }
        if (next != Clock::time_point::max()) {
            ArmLocked(next);
        }
    }
    for (const Expired& gone : expired) {
        const OpenCall& call = gone.call;
        if (gone.connecting) {
            Say("connect timeout", "cannot connect within " +
                                       std::to_string(call.connectTimeout.count()) +
                                       " ms; the call fails");
        } else {
            Say("call timeout", "no answer for context " + std::to_string(call.address.ContextId) +
                                    " of system " + std::to_string(call.address.TargetSystemId) +
                                    " within " + std::to_string(call.callTimeout.count()) +
                                    " ms; the call fails");
        }
        Fail(call.address, call.operationType, call.method | HMI_REPLY_BIT,
             HMI_E_SYSTEM_NOT_AVAILABLE);
    }
}

void RemoteLink::Fail(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      unsigned int result) {
    RpcAnswer answer;
    answer.method = method;
    answer.result = static_cast<std::int32_t>(result);
    if (const std::shared_ptr<RpcLayer> rpc = m_rpc.lock()) {
        rpc->PostAnswer(address, operationType, std::move(answer), nullptr);
    }
}

void RemoteLink::Stop() {
    std::size_t failedWhileDown = 0;
    {
        LockGuard lock(m_mutex);
        if (!m_stopped) {
            failedWhileDown = m_state == State::Down ? m_failedWhileDown : 0;
        }
        m_stopped = true;
        m_calls.clear();
        m_held.clear();
        m_stream.reset();
        // Ends every stream at once: nothing of ours waits on the network.
        for (const auto& entry : m_live) {
            entry.second->Cancel();
        }
    }
    m_timer.Stop();
    m_events.Stop();
    {
        // Their last reactions use the link.
        UniqueLock lock(m_mutex);
        auto patience = Clock::now() + std::chrono::seconds(5);
        while (!m_live.empty()) {
            if (lock.WaitUntil(m_streamEnded, patience) == std::cv_status::timeout &&
                !m_live.empty()) {
                lock.Unlock();
                Say("stop", "still waiting for a stream to end");
                lock.Lock();
                patience = Clock::now() + std::chrono::seconds(5);
            }
        }
        m_retired.clear();
    }
    // No stream is left to use the queue; it is drained and its thread joined.
    m_queue.Shutdown();
    if (m_queueThread.joinable()) {
        m_queueThread.join();
    } else {
        RunQueue();
    }
    if (failedWhileDown != 0) {
        Say("failed while down", std::to_string(failedWhileDown) +
                                     " call(s) failed at once while the connection was down");
    }
    SayCounts();
}

}  // namespace Host
}  // namespace Hmi
