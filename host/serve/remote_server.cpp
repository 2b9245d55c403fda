#include "host/serve/remote_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>

#include "hmi/annotated_mutex.h"
#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "host/counted.h"
#include "host/plant/plant.h"
#include "host/remote/frame_batch.h"
#include "host/remote/pem_file.h"
#include "host/remote/wire.h"
#include "host/runtime/rpc_layer.h"
#include "host/runtime/rpc_pool.h"
#include "host/runtime/task_thread.h"
#include "host/serve/health_service.h"
#include "host/serve/server_call.h"
#include "host/station/station.h"
#include "remote_plant.grpc.pb.h"

namespace Hmi {
namespace Host {

namespace {

using hmi::remote::ClientFrame;
using hmi::remote::ServerFrame;
using CallKey = std::tuple<Uuid, std::uint32_t, std::uint32_t>;  // proxy, context, system

// How long the end of a connection waits for its runtime's threads.
constexpr std::chrono::milliseconds kSessionStopWait{5000};
// What the HTTP/2 stream limit allows beyond --max-streams: the health and reflection services.
constexpr std::uint32_t kExtraStreams = 4;
// The shortest interval between a client's pings that the server takes without complaint: half
// the shortest keepalive a client may be given, for the timers' jitter.
constexpr std::uint32_t kMinClientPingMs = RemoteSettings::kMinKeepaliveMs / 2;
// The completion queues of the streams, each drained by a thread of its own. One: every thread
// that waits on a queue takes its turn at polling the sockets and wakes the others for their
// events, so that each queue more costs wakes; the queue's reactions are short.
constexpr std::size_t kCallQueues = 1;
// Refusals of one kind are said once, then every this many.
constexpr std::size_t kSayEvery = 1000;

void Say(const std::string& text) {
    std::fprintf(stderr, "hmi-host: %s\n", text.c_str());
}

// Says the first of a kind of repeated event and then one line every kSayEvery.
class Repeated {
  public:
    void Say(const std::string& text) {
        const std::size_t count = ++m_count;
        if (count == 1) {
            Host::Say(text);
        } else if (count % kSayEvery == 0) {
            Host::Say(text + " (" + std::to_string(count) + " times so far)");
        }
    }

  private:
    std::atomic<std::size_t> m_count{0};
};

class Hub;
class Connection;

// One stream of a connection: one read and one write under way at a time, the frames to write
// queued (and written together where the client takes that). It ends with OK once the client
// half-closed and every call it carried has had its last answer written; a cancel, a slow reader or
// the server's end finish it at once.
class Stream final : public ServerCall::Owner, public std::enable_shared_from_this<Stream> {
  public:
    // Held by itself until gRPC is done with it. A null connection: refused with `refusal`.
    static Stream* Open(Hub& hub, ServerCall& call, std::shared_ptr<Connection> connection,
                        const grpc::Status& refusal);

    // Queues a frame; dropped once the stream is finishing. Closes the stream when the
    // connection's queue would pass its bound.
    void Send(ServerFrame frame);
    // An answer part for the call of `address`, its size checked against the bound; an empty
    // frame when the call failed already.
    ServerFrame AnswerFrame(const RpcAddress& address, std::uint32_t method, const BlobVar* data,
                            const BlobVar* metaInfo, std::int32_t result,
                            std::uint32_t moreFollows);
    // The connection opened a call on this stream, or a call of it had its last answer queued.
    void CountCall() { ++m_calls; }
    void CallClosed() {
        --m_calls;
        MaybeFinish();
    }
    // Ends the stream now with `status` (the server's end, a slow reader, a cancel).
    void Fail(const grpc::Status& status);

    // Takes the first frame; once the stream is known to its connection.
    void Begin();

    void OnReadDone(bool ok) override;
    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

  private:
    Stream(Hub& hub, ServerCall& call, std::shared_ptr<Connection> connection);
    // With m_mutex held: the next queued frame into m_out, with those after it that the client
    // takes in the same message; false when none.
    bool TakeNextLocked() HMI_REQUIRES(m_mutex);
    void MaybeFinish();

    Hub& m_hub;
    const std::shared_ptr<Connection> m_connection;
    // The largest message of several answer frames the client takes; 0: one frame a message.
    const std::size_t m_batchBytes;
    std::shared_ptr<Stream> m_self;  // until OnDone
    ClientFrame m_in;
    std::atomic<int> m_calls{0};  // open calls whose answers come here

    // The stream's queue of frames and where its reads and writes stand.
    Mutex m_mutex;
    // Every operation on it starts under m_mutex; null once it is done.
    ServerCall* m_call HMI_GUARDED_BY(m_mutex);
    // With their sizes.
    std::deque<std::pair<ServerFrame, std::size_t>> m_queue HMI_GUARDED_BY(m_mutex);
    // Being written: filled under m_mutex by TakeNextLocked, then left to the write under way.
    ServerFrame m_out;
    std::size_t m_outBytes HMI_GUARDED_BY(m_mutex) = 0;
    bool m_reading HMI_GUARDED_BY(m_mutex) = false;
    bool m_writing HMI_GUARDED_BY(m_mutex) = false;
    bool m_readClosed HMI_GUARDED_BY(m_mutex) = false;  // the client half-closed
    // No more reads or writes; finishes with m_status.
    bool m_failing HMI_GUARDED_BY(m_mutex) = false;
    bool m_finished HMI_GUARDED_BY(m_mutex) = false;
    grpc::Status m_status HMI_GUARDED_BY(m_mutex);
    // Calls whose answer was over the bound.
    std::set<CallKey> m_failedCalls HMI_GUARDED_BY(m_mutex);
};

// The target of every proxy of a connection: each answer goes back over the stream of its call.
class AnswerForwarder final : public Counted<IRpcTargetCallback> {
  public:
    explicit AnswerForwarder(std::weak_ptr<Connection> connection)
        : Counted<IRpcTargetCallback>(IID_IRpcTargetCallback),
          m_connection(std::move(connection)) {}

    void OnRpcCallback(const RpcAddress& address, std::uint32_t /*operationType*/,
                       std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                       std::int32_t result, std::uint32_t moreFollows) override;
    void OnRpcIndication(const RpcAddress& /*address*/, std::uint32_t /*operationType*/,
                         std::uint32_t /*method*/, const BlobVar* /*data*/,
                         const BlobVar* /*metaInfo*/) override {}

  private:
    ~AnswerForwarder() override = default;
    const std::weak_ptr<Connection> m_connection;
};

// One client connection: a runtime of its own (a station), the calls open on it and the proxy
// ids registered for them, shared by its streams.
class Connection final : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Hub& hub, std::string key, std::string peer);

    // Right after construction: the station raises its events onto this connection.
    void Start(const PlantSettings& plant, const SharedThreads& threads);

    const std::string& Key() const noexcept { return m_key; }
    const std::string& Peer() const noexcept { return m_peer; }
    const ServeSettings& Settings() const noexcept;
    // The RPC threads its station answers on, shared with the other connections.
    RpcPool& Pool() const noexcept { return *m_pool; }

    // Under the hub's mutex. HasRoom is false at the limit of streams; RemoveStream true when
    // the last one went.
    bool HasRoom();
    void AddStream(const std::shared_ptr<Stream>& stream);
    bool RemoveStream(const Stream* stream);

    void OnFrame(const std::shared_ptr<Stream>& stream, const ClientFrame& frame);
    void OnAnswer(const RpcAddress& address, std::uint32_t method, const BlobVar* data,
                  const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows);
    void OnEvent(std::uint32_t eventId, std::uint32_t value);

    // Bytes queued on its streams: false (nothing taken) when `bytes` more would pass the bound.
    bool Reserve(std::size_t bytes);
    void Release(std::size_t bytes) noexcept { m_queuedBytes -= bytes; }

    // On the hub's closing thread, once its last stream is done.
    void Close();

  private:
    struct OpenCall {
        std::shared_ptr<Stream> stream;
        bool aborted = false;  // the client gave up on it; its last answer may still come
    };
    using Calls = std::map<CallKey, OpenCall>;

    void OnCall(const std::shared_ptr<Stream>& stream, const hmi::remote::Call& call,
                const RpcAddress& address);
    void OnAbort(const hmi::remote::Call& call, const RpcAddress& address);
    // With m_mutex held: the proxy is registered; false when it cannot be.
    bool RegisterLocked(const Uuid& proxy) HMI_REQUIRES(m_mutex);
    // With m_mutex held: the registered proxy ids without open calls go.
    void EvictIdleLocked() HMI_REQUIRES(m_mutex);
    // With m_mutex held: forgets the call; its stream is told by the caller, after the answer.
    std::shared_ptr<Stream> ForgetLocked(Calls::iterator call) HMI_REQUIRES(m_mutex);
    void Refuse(const std::shared_ptr<Stream>& stream, const RpcAddress& address,
                std::uint32_t method, bool& said, const std::string& why);

    Hub& m_hub;
    const std::string m_key;
    const std::string m_peer;
    std::unique_ptr<Station> m_station;
    std::shared_ptr<RpcPool> m_pool;
    Ref<IRpcTargetCallback> m_target;
    std::atomic<std::size_t> m_queuedBytes{0};
    std::atomic<std::size_t> m_callsMade{0};

    // The connection's streams, open calls and registered proxies.
    Mutex m_mutex;
    std::vector<std::shared_ptr<Stream>> m_streams HMI_GUARDED_BY(m_mutex);
    Calls m_calls HMI_GUARDED_BY(m_mutex);
    std::size_t m_counted HMI_GUARDED_BY(m_mutex) = 0;  // calls open and not aborted
    // Registered, with their entries in m_calls.
    std::map<Uuid, std::size_t> m_proxies HMI_GUARDED_BY(m_mutex);
    bool m_saidProxies HMI_GUARDED_BY(m_mutex) = false;
    bool m_saidCalls HMI_GUARDED_BY(m_mutex) = false;
};

// What every connection shares: the settings, the threads, the table of connections.
class Hub {
  public:
    Hub(const PlantSettings& plant, const ServeSettings& settings);
    ~Hub() { Stop(); }

    const ServeSettings& Settings() const noexcept { return m_settings; }

    // A stream accepted on a queue's thread: taken by its connection, or refused.
    void Open(ServerCall& call);
    void StreamDone(const std::shared_ptr<Connection>& connection, const Stream* stream);
    // Waits (bounded) for the connections being closed, then stops the shared threads.
    void Stop();

    std::size_t Connections() {
        LockGuard lock(m_mutex);
        return m_connections.size();
    }
    std::size_t Streams() const noexcept { return m_streams.load(); }

    Repeated& Overflows() noexcept { return m_overflows; }
    Repeated& BadAborts() noexcept { return m_badAborts; }
    Repeated& BadFrames() noexcept { return m_badFrames; }

  private:
    const PlantSettings m_plant;
    const ServeSettings m_settings;
    const std::shared_ptr<RpcThreadCount> m_rpcThreadCount = std::make_shared<RpcThreadCount>();
    SharedThreads m_threads;

    // The table of connections and the ones being closed.
    Mutex m_mutex;
    std::condition_variable m_changed;  // notified as each closed connection is done
    std::map<std::string, std::shared_ptr<Connection>> m_connections HMI_GUARDED_BY(m_mutex);
    std::size_t m_closing HMI_GUARDED_BY(m_mutex) = 0;
    bool m_stopped HMI_GUARDED_BY(m_mutex) = false;
    std::atomic<std::size_t> m_streams{0};
    std::uint64_t m_unnamed = 0;
    Repeated m_refusedConnections;
    Repeated m_refusedStreams;
    Repeated m_overflows;
    Repeated m_badAborts;
    Repeated m_badFrames;
    // Last: where connections are closed, since stopping a runtime may wait for its threads,
    // which the queue thread, serving every stream, should not do. Joined first.
    TaskThread m_closer;
};

// ---- Stream

Stream* Stream::Open(Hub& hub, ServerCall& call, std::shared_ptr<Connection> connection,
                     const grpc::Status& refusal) {
    const bool refused = connection == nullptr;
    std::shared_ptr<Stream> stream(new Stream(hub, call, std::move(connection)));
    stream->m_self = stream;
    call.Bind(stream.get());
    if (refused) {
        // Nobody else sees the stream yet; taken as for every other change of its state.
        LockGuard lock(stream->m_mutex);
        stream->m_finished = true;
        call.Finish(refusal);
    } else {
        // Sent with the first answer.
        call.Context().AddInitialMetadata(FrameBatch::kMetadataKey,
                                          std::to_string(hub.Settings().maxMessageBytes));
    }
    return stream.get();
}

Stream::Stream(Hub& hub, ServerCall& call, std::shared_ptr<Connection> connection)
    : m_hub(hub),
      m_connection(std::move(connection)),
      m_batchBytes(FrameBatch::Bound(FrameBatch::PeerBound(call.Context().client_metadata()),
                                     hub.Settings().maxMessageBytes)),
      m_call(&call) {}

void Stream::Begin() {
    LockGuard lock(m_mutex);
    m_reading = true;
    m_call->StartRead(&m_in);
}

ServerFrame Stream::AnswerFrame(const RpcAddress& address, std::uint32_t method,
                                const BlobVar* data, const BlobVar* metaInfo, std::int32_t result,
                                std::uint32_t moreFollows) {
    const CallKey key(address.ProxyId.value(), address.ContextId, address.TargetSystemId);
    ServerFrame frame;
    Wire::FillAnswer(address, method, data, metaInfo, result, moreFollows, *frame.mutable_answer());
    const std::size_t bound = m_hub.Settings().maxMessageBytes;
    LockGuard lock(m_mutex);
    if (m_failedCalls.count(key) != 0) {
        // The call has failed already; the rest of its answer is not sent.
        if (moreFollows == 0) {
            m_failedCalls.erase(key);
        }
        return ServerFrame();
    }
    const std::size_t size = frame.ByteSizeLong();
    if (size > bound) {
        Say("an answer part of " + std::to_string(size) + " bytes for context " +
            std::to_string(address.ContextId) + " of system " +
            std::to_string(address.TargetSystemId) + " is over the bound of " +
            std::to_string(bound) + " bytes; the call fails (a smaller part_size keeps the " +
            "parts within it)");
        if (moreFollows != 0) {
            m_failedCalls.insert(key);
        }
        frame.Clear();
        Wire::FillAnswer(address, method, nullptr, nullptr,
                         static_cast<std::int32_t>(HMI_E_PARAMETER), 0, *frame.mutable_answer());
    }
    return frame;
}

void Stream::Send(ServerFrame frame) {
    if (frame.kind_case() == ServerFrame::KIND_NOT_SET) {
        return;
    }
    const std::size_t size = frame.ByteSizeLong();
    {
        LockGuard lock(m_mutex);
        if (m_failing || m_finished) {
            return;
        }
        if (m_connection->Reserve(size)) {
            m_queue.emplace_back(std::move(frame), size);
            if (!m_writing && TakeNextLocked()) {
                m_writing = true;
                // Written on this thread, the one that made the answer; serialized before
                // StartWrite returns.
                m_call->StartWrite(m_out);
            }
            return;
        }
    }
    // Over the bound: the client does not read what it asked for. It loses this stream, and
    // neither the server its memory nor the other stations their turn.
    const std::string bound = std::to_string(m_hub.Settings().maxQueuedBytes);
    m_hub.Overflows().Say("a client at " + m_connection->Peer() +
                          " does not read its answers: more than " + bound +
                          " bytes queued for it (--max-queued-bytes); its stream is closed");
    Fail(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      "the client does not read its answers: more than " + bound +
                          " bytes queued for it (serve --max-queued-bytes)"));
}

bool Stream::TakeNextLocked() {
    if (m_queue.empty()) {
        return false;
    }
    m_outBytes = FrameBatch::Take(m_queue, m_out, m_batchBytes);
    return true;
}

void Stream::OnWriteDone(bool ok) {
    bool more = false;
    {
        LockGuard lock(m_mutex);
        m_connection->Release(m_outBytes);
        m_outBytes = 0;
        if (!ok && !m_failing) {
            m_failing = true;
            m_status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "the stream broke");
        }
        more = !m_failing && TakeNextLocked();
        m_writing = more;
        if (more) {
            // No reaction runs inside StartWrite, so the lock may be held.
            m_call->StartWrite(m_out);
        }
    }
    if (!more) {
        MaybeFinish();
    }
}

void Stream::OnReadDone(bool ok) {
    if (ok) {
        const std::shared_ptr<Stream> self = shared_from_this();
        // The calls read here are answered here, once every frame of the message has been taken
        // in: the answer to a short call is made and written without waking an RPC thread.
        RpcPool::RunsHere answeredHere(m_connection->Pool());
        FrameBatch::ForEach(m_in,
                            [&](const ClientFrame& frame) { m_connection->OnFrame(self, frame); });
    }
    bool again = false;
    {
        LockGuard lock(m_mutex);
        // Not ok: a half-close, which means no more calls; those open are still answered.
        m_readClosed = m_readClosed || !ok;
        again = ok && !m_failing;
        m_reading = again;
        if (again) {
            m_call->StartRead(&m_in);
            return;
        }
    }
    MaybeFinish();
}

void Stream::MaybeFinish() {
    LockGuard lock(m_mutex);
    if (m_finished || m_reading || m_writing) {
        return;
    }
    grpc::Status status;
    if (m_failing) {
        status = m_status;
    } else if (!m_readClosed || !m_queue.empty() || m_calls.load() > 0) {
        return;
    }
    m_finished = true;
    m_call->Finish(status);
}

void Stream::Fail(const grpc::Status& status) {
    {
        LockGuard lock(m_mutex);
        if (m_failing || m_finished) {
            return;
        }
        m_failing = true;
        m_status = status;
        for (const auto& queued : m_queue) {
            m_connection->Release(queued.second);
        }
        m_queue.clear();
        // Ends the read and the write under way; the stream finishes once both are back. Under
        // the lock: the call cannot be done meanwhile.
        m_call->TryCancel();
    }
    MaybeFinish();
}

void Stream::OnCancel() {
    if (m_connection != nullptr) {
        Fail(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled"));
    }
}

void Stream::OnDone() {
    {
        // The call goes once this returns; a sender that still finds the stream finds it finished.
        LockGuard lock(m_mutex);
        m_call = nullptr;
    }
    const std::shared_ptr<Stream> self = std::move(m_self);
    if (m_connection != nullptr) {
        m_hub.StreamDone(m_connection, this);
    }
}

// ---- AnswerForwarder

void AnswerForwarder::OnRpcCallback(const RpcAddress& address, std::uint32_t /*operationType*/,
                                    std::uint32_t method, const BlobVar* data,
                                    const BlobVar* metaInfo, std::int32_t result,
                                    std::uint32_t moreFollows) {
    if (const std::shared_ptr<Connection> connection = m_connection.lock()) {
        connection->OnAnswer(address, method, data, metaInfo, result, moreFollows);
    }
}

// ---- Connection

Connection::Connection(Hub& hub, std::string key, std::string peer)
    : m_hub(hub), m_key(std::move(key)), m_peer(std::move(peer)) {}

const ServeSettings& Connection::Settings() const noexcept {
    return m_hub.Settings();
}

void Connection::Start(const PlantSettings& plant, const SharedThreads& threads) {
    std::weak_ptr<Connection> self = weak_from_this();
    m_pool = threads.rpc;
    m_station = std::make_unique<Station>(
        plant,
        [self](std::uint32_t eventId, std::uint32_t value) {
            if (const std::shared_ptr<Connection> connection = self.lock()) {
                connection->OnEvent(eventId, value);
            }
        },
        threads);
    m_target = Ref<IRpcTargetCallback>::adopt(new AnswerForwarder(self));
}

bool Connection::HasRoom() {
    LockGuard lock(m_mutex);
    return m_streams.size() < Settings().maxStreams;
}

void Connection::AddStream(const std::shared_ptr<Stream>& stream) {
    LockGuard lock(m_mutex);
    m_streams.push_back(stream);
}

bool Connection::RemoveStream(const Stream* stream) {
    LockGuard lock(m_mutex);
    m_streams.erase(
        std::remove_if(m_streams.begin(), m_streams.end(),
                       [stream](const std::shared_ptr<Stream>& s) { return s.get() == stream; }),
        m_streams.end());
    return m_streams.empty();
}

bool Connection::Reserve(std::size_t bytes) {
    const std::size_t bound = Settings().maxQueuedBytes;
    std::size_t queued = m_queuedBytes.load();
    do {
        if (queued + bytes > bound) {
            return false;
        }
    } while (!m_queuedBytes.compare_exchange_weak(queued, queued + bytes));
    return true;
}

void Connection::OnFrame(const std::shared_ptr<Stream>& stream, const ClientFrame& frame) {
    const bool abort = frame.has_abort();
    if (!abort && !frame.has_call()) {
        m_hub.BadFrames().Say("a frame of no known kind from " + m_peer + "; dropped");
        return;
    }
    const hmi::remote::Call& call = abort ? frame.abort() : frame.call();
    RpcAddress address;
    if (!Wire::ToAddress(call, address)) {
        m_hub.BadFrames().Say("a call with a malformed id from " + m_peer + "; dropped");
        return;
    }
    if (abort) {
        OnAbort(call, address);
    } else {
        OnCall(stream, call, address);
    }
}

void Connection::OnCall(const std::shared_ptr<Stream>& stream, const hmi::remote::Call& call,
                        const RpcAddress& address) {
    const CallKey key(address.ProxyId.value(), address.ContextId, address.TargetSystemId);
    std::shared_ptr<Stream> replaced;
    {
        LockGuard lock(m_mutex);
        const auto open = m_calls.find(key);
        if (open == m_calls.end()) {
            if (m_counted >= Settings().maxCalls) {
                Refuse(stream, address, call.method(), m_saidCalls,
                       "has " + std::to_string(Settings().maxCalls) + " calls open (--max-calls)");
                return;
            }
            if (!RegisterLocked(address.ProxyId.value())) {
                Refuse(stream, address, call.method(), m_saidProxies,
                       "has calls open for " + std::to_string(Settings().maxProxies) +
                           " proxy ids (--max-proxies)");
                return;
            }
            m_calls.emplace(key, OpenCall{stream, false});
            ++m_proxies[address.ProxyId.value()];
            ++m_counted;
            stream->CountCall();
        } else {
            // The same call once more: only the new one is answered, on its own stream.
            if (open->second.aborted) {
                open->second.aborted = false;
                ++m_counted;
            }
            if (open->second.stream != stream) {
                replaced = std::exchange(open->second.stream, stream);
                stream->CountCall();
            }
        }
    }
    if (replaced != nullptr) {
        replaced->CallClosed();
    }
    ++m_callsMade;
    const BlobVar parameters(call.parameters().data(), call.parameters().size());
    const BlobVar header(call.header().data(), call.header().size());
    const unsigned int result =
        m_station->Rpc().Call(address, call.operation_type(), call.method(), parameters, header);
    if (HmiFailed(result)) {
        OnAnswer(address, call.method() | HMI_REPLY_BIT, nullptr, nullptr,
                 static_cast<std::int32_t>(result), 0);
    }
}

void Connection::OnAbort(const hmi::remote::Call& call, const RpcAddress& address) {
    if (call.method() != Plant::kAbortMethod) {
        // An abort stops a running call and gets no answer: it is never run as a call itself.
        m_hub.BadAborts().Say("an abort frame from " + m_peer + " carries method " +
                              std::to_string(call.method()) + ", not " +
                              std::to_string(Plant::kAbortMethod) + "; dropped");
        return;
    }
    {
        LockGuard lock(m_mutex);
        const auto open = m_calls.find(
            CallKey(address.ProxyId.value(), address.ContextId, address.TargetSystemId));
        if (open == m_calls.end()) {
            return;  // nothing runs here to stop
        }
        if (!open->second.aborted) {
            // Its last answer may still come; it no longer counts against the limit.
            open->second.aborted = true;
            --m_counted;
        }
    }
    const BlobVar parameters(call.parameters().data(), call.parameters().size());
    const BlobVar header(call.header().data(), call.header().size());
    m_station->Rpc().Call(address, call.operation_type(), call.method(), parameters, header);
}

bool Connection::RegisterLocked(const Uuid& proxy) {
    if (m_proxies.count(proxy) != 0) {
        return true;
    }
    if (m_proxies.size() >= Settings().maxProxies) {
        EvictIdleLocked();
        if (m_proxies.size() >= Settings().maxProxies) {
            return false;
        }
    }
    const UuidVar id(proxy);
    RpcLayer& rpc = m_station->Rpc();
    if (HmiFailed(rpc.RegisterService(id, TMD_MTA, 1, 0)) ||
        HmiFailed(rpc.RegisterTarget(id, UuidVar(), m_target.get()))) {
        rpc.UnregisterService(id);
        return false;
    }
    m_proxies.emplace(proxy, 0);
    return true;
}

void Connection::EvictIdleLocked() {
    RpcLayer& rpc = m_station->Rpc();
    for (auto it = m_proxies.begin(); it != m_proxies.end();) {
        if (it->second != 0) {
            ++it;
            continue;
        }
        const UuidVar id(it->first);
        rpc.UnregisterTarget(id, UuidVar());
        rpc.UnregisterService(id);
        it = m_proxies.erase(it);
    }
}

std::shared_ptr<Stream> Connection::ForgetLocked(Calls::iterator call) {
    std::shared_ptr<Stream> stream = std::move(call->second.stream);
    if (!call->second.aborted) {
        --m_counted;
    }
    const auto proxy = m_proxies.find(std::get<0>(call->first));
    if (proxy != m_proxies.end() && proxy->second > 0) {
        --proxy->second;
    }
    m_calls.erase(call);
    return stream;
}

void Connection::Refuse(const std::shared_ptr<Stream>& stream, const RpcAddress& address,
                        std::uint32_t method, bool& said, const std::string& why) {
    if (!said) {
        said = true;
        Say("a client at " + m_peer + " " + why + "; its further calls fail with 0x81006164 " +
            "until some end");
    }
    stream->Send(stream->AnswerFrame(address, method | HMI_REPLY_BIT, nullptr, nullptr,
                                     static_cast<std::int32_t>(HMI_E_SERVICE_NOT_AVAILABLE), 0));
}

void Connection::OnAnswer(const RpcAddress& address, std::uint32_t method, const BlobVar* data,
                          const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows) {
    std::shared_ptr<Stream> stream;
    bool last = false;
    {
        LockGuard lock(m_mutex);
        const auto open = m_calls.find(
            CallKey(address.ProxyId.value(), address.ContextId, address.TargetSystemId));
        if (open == m_calls.end()) {
            return;  // nobody waits for it (its system disconnected)
        }
        if (moreFollows == 0) {
            stream = ForgetLocked(open);
            last = true;
        } else {
            stream = open->second.stream;
        }
    }
    stream->Send(stream->AnswerFrame(address, method, data, metaInfo, result, moreFollows));
    if (last) {
        // After the answer is queued: a half-closed stream ends only once it is written.
        stream->CallClosed();
    }
}

void Connection::OnEvent(std::uint32_t eventId, std::uint32_t value) {
    std::vector<std::shared_ptr<Stream>> ended;
    std::vector<std::shared_ptr<Stream>> streams;
    {
        LockGuard lock(m_mutex);
        if (eventId == HMI_EVENT_REMOTE_SYS_DISCONNECT) {
            // The client ends the calls of a system that disconnected; no answer follows.
            for (auto it = m_calls.begin(); it != m_calls.end();) {
                if (std::get<2>(it->first) == value) {
                    const auto next = std::next(it);
                    ended.push_back(ForgetLocked(it));
                    it = next;
                } else {
                    ++it;
                }
            }
        }
        streams = m_streams;
    }
    ServerFrame frame;
    frame.mutable_event()->set_event_id(eventId);
    frame.mutable_event()->set_value(value);
    for (const std::shared_ptr<Stream>& stream : streams) {
        stream->Send(frame);
    }
    for (const std::shared_ptr<Stream>& stream : ended) {
        stream->CallClosed();
    }
}

void Connection::Close() {
    m_station->StopSystems();
    {
        LockGuard lock(m_mutex);
        m_calls.clear();
        m_proxies.clear();
    }
    m_station->Shutdown(kSessionStopWait);
    if (Settings().logConnections) {
        Say("connection closed: " + m_peer + " (" + std::to_string(m_callsMade.load()) +
            " call(s))");
    }
}

// ---- Hub

Hub::Hub(const PlantSettings& plant, const ServeSettings& settings)
    : m_plant(plant), m_settings(settings) {
    PoolLimits limits;
    limits.maxThreads = std::max<std::uint32_t>(settings.rpcThreads, 1);
    limits.minThreads = std::min<std::size_t>(2, limits.maxThreads);
    m_threads.rpc = RpcPool::Start(limits, m_rpcThreadCount);
    m_threads.timer = std::make_shared<TaskThread>();
}

void Hub::Open(ServerCall& call) {
    const std::string peer = call.Context().peer();
    Stream* stream = nullptr;
    bool opened = false;
    grpc::Status refusal;
    {
        LockGuard lock(m_mutex);
        // The peer's address and port name its connection; one without a port (a local socket)
        // is taken as a connection of its own for each stream.
        const bool named = peer.rfind("ipv4:", 0) == 0 || peer.rfind("ipv6:", 0) == 0;
        const std::string key = named ? peer : peer + "#" + std::to_string(++m_unnamed);
        const auto found = m_connections.find(key);
        std::shared_ptr<Connection> connection;
        if (m_stopped) {
            refusal = grpc::Status(grpc::StatusCode::UNAVAILABLE, "serve is stopping");
        } else if (found != m_connections.end()) {
            connection = found->second;
        } else if (m_connections.size() >= m_settings.maxConnections) {
            refusal = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                   "serve holds its limit of " +
                                       std::to_string(m_settings.maxConnections) +
                                       " connections (serve --max-connections)");
            m_refusedConnections.Say("a connection from " + peer +
                                     " is refused: " + refusal.error_message());
        } else {
            connection = std::make_shared<Connection>(*this, key, peer);
            connection->Start(m_plant, m_threads);
            m_connections.emplace(key, connection);
            opened = true;
        }
        if (connection != nullptr && !connection->HasRoom()) {
            refusal =
                grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                             "a connection may have " + std::to_string(m_settings.maxStreams) +
                                 " streams open at once (serve --max-streams)");
            m_refusedStreams.Say("a stream from " + peer +
                                 " is refused: " + refusal.error_message());
            connection.reset();
        }
        if (connection != nullptr) {
            stream = Stream::Open(*this, call, connection, grpc::Status::OK);
            connection->AddStream(stream->shared_from_this());
            ++m_streams;
        }
    }
    if (stream == nullptr) {
        Stream::Open(*this, call, nullptr, refusal);
        return;
    }
    if (opened && m_settings.logConnections) {
        Say("connection opened: " + peer);
    }
    stream->Begin();
}

void Hub::StreamDone(const std::shared_ptr<Connection>& connection, const Stream* stream) {
    bool last = false;
    {
        LockGuard lock(m_mutex);
        const auto found = m_connections.find(connection->Key());
        if (found == m_connections.end() || found->second != connection) {
            return;  // a stream the connection never took
        }
        --m_streams;
        last = connection->RemoveStream(stream);
        if (last) {
            m_connections.erase(found);
            ++m_closing;
        }
    }
    if (!last) {
        return;
    }
    const auto close = [this, connection] {
        connection->Close();
        LockGuard lock(m_mutex);
        --m_closing;
        m_changed.notify_all();
    };
    if (!m_closer.Post(std::chrono::milliseconds(0), close)) {
        close();
    }
}

void Hub::Stop() {
    {
        UniqueLock lock(m_mutex);
        if (m_stopped && m_threads.rpc == nullptr) {
            return;
        }
        m_stopped = true;
        const auto deadline =
            std::chrono::steady_clock::now() + kSessionStopWait + std::chrono::seconds(1);
        while (m_closing != 0) {
            if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
                break;
            }
        }
    }
    m_closer.Stop();
    if (m_threads.rpc != nullptr) {
        m_threads.rpc->Stop(kSessionStopWait);
        m_threads.timer->Stop();
        m_threads.rpc.reset();
    }
}

// ---- The gRPC service and server

class GrpcRemoteServer final : public RemoteServer {
  public:
    GrpcRemoteServer(const PlantSettings& plant, const ServeSettings& settings)
        : m_hub(plant, settings) {}
    ~GrpcRemoteServer() override { Stop(std::chrono::milliseconds(0)); }

    bool Listen(const ServeSettings& settings, std::string& error) {
        if (settings.maxQueuedBytes < settings.maxMessageBytes) {
            error = "--max-queued-bytes (" + std::to_string(settings.maxQueuedBytes) +
                    ") must hold at least one message of --max-message-bytes (" +
                    std::to_string(settings.maxMessageBytes) + ")";
            return false;
        }
        std::shared_ptr<grpc::ServerCredentials> credentials = Credentials(settings, error);
        if (credentials == nullptr) {
            return false;
        }
        // The standard health service (our own, on the queue's thread) and reflection, for the
        // usual command-line tools.
        grpc::reflection::InitProtoReflectionServerBuilderPlugin();
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort(settings.listen, credentials, &port);
        builder.SetMaxReceiveMessageSize(static_cast<int>(settings.maxMessageBytes));
        builder.SetMaxSendMessageSize(static_cast<int>(settings.maxMessageBytes));
        // Pings find a client that vanished; the client's own pings are welcome at its pace.
        const int keepalive = static_cast<int>(settings.keepaliveMs);
        builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, keepalive);
        builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, keepalive);
        builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
        builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
        builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                                   static_cast<int>(kMinClientPingMs));
        builder.AddChannelArgument(
            GRPC_ARG_MAX_CONCURRENT_STREAMS,
            static_cast<int>(std::min<std::uint64_t>(
                static_cast<std::uint64_t>(settings.maxStreams) + kExtraStreams, 0x7FFFFFFF)));
        grpc::ResourceQuota quota("hmi-host serve");
        quota.Resize(static_cast<std::size_t>(settings.memoryBytes));
        builder.SetResourceQuota(quota);
        builder.RegisterService(&m_service);
        builder.RegisterService(&m_health.Service());
        for (std::size_t i = 0; i < kCallQueues; ++i) {
            m_queues.push_back(std::make_unique<CallQueue>(
                builder, m_service, [this](ServerCall& call) { m_hub.Open(call); }));
        }
        m_server = builder.BuildAndStart();
        if (m_server == nullptr || port == 0) {
            error = "cannot listen on " + settings.listen;
            if (m_server != nullptr) {
                m_server->Shutdown();
            }
            m_queues.clear();
            m_server.reset();
            return false;
        }
        for (const std::unique_ptr<CallQueue>& queue : m_queues) {
            queue->Start();
        }
        // Serving before the first health call is asked for: no watcher sees a passing
        // NOT_SERVING.
        m_health.SetServing(true);
        m_health.Start(*m_queues.front());
        m_address =
            settings.listen.substr(0, settings.listen.rfind(':')) + ":" + std::to_string(port);
        return true;
    }

    const std::string& Address() const override { return m_address; }

    void Stop(std::chrono::milliseconds grace) override {
        if (m_server == nullptr) {
            return;
        }
        // NOT_SERVING; the watchers are told and their calls end.
        m_health.Stop();
        // After the grace every stream is cancelled; none waits for an upstream. The queues'
        // threads see the streams to their end, meanwhile and after the server's end returned,
        // and are joined once none is left.
        m_server->Shutdown(std::chrono::system_clock::now() + grace);
        m_server->Wait();
        for (const std::unique_ptr<CallQueue>& queue : m_queues) {
            queue->Stop();
        }
        m_queues.clear();
        m_server.reset();
        m_hub.Stop();
    }

    std::size_t OpenConnections() override { return m_hub.Connections(); }
    std::size_t OpenStreams() override { return m_hub.Streams(); }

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

    Hub m_hub;
    hmi::remote::RemotePlant::AsyncService m_service;
    // Its calls end on the first queue, and all are gone before the queues are shut down.
    HealthService m_health;
    // Stopped before the server goes, after its shutdown.
    std::vector<std::unique_ptr<CallQueue>> m_queues;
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
