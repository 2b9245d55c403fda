// The client side of one endpoint: a gRPC channel, at most one open stream on it, and the calls
// waiting for answers on that stream. Nothing here blocks the caller: a call is written on the
// stream from the caller's thread (or queued behind the write under way, the queued ones then
// leaving together), or held until the first connection is made; the link's one queue thread
// reads the answers and posts them to the RPC layer, which delivers them on the RPC threads.
//
// What the network does, as the caller sees it:
// - The first call opens the connection; the calls made meanwhile wait for it, each at most its
//   connect timeout from when it was sent. A connection that cannot be made (a refused port, a
//   peer that speaks no HTTP/2, a TLS mismatch) fails the waiting calls at once, saying why.
// - An idle connection is pinged (HTTP/2 keepalive); one whose ping is not answered in time, that
//   is reset or closed, or whose stream ends, is down: the runtime's disconnect event is raised
//   for every system of the link, which ends their open calls in the module, and one line names
//   the endpoint and how the end was seen.
// - While the link is down every call fails at once as an unreachable system; the channel tries
//   to connect again with growing pauses up to the reconnect backoff cap. Once it is up again the
//   runtime's connect event is raised for the link's systems and calls go through.
// - A call that waits longer than its call timeout for its next part fails; when nothing at all
//   came over the stream meanwhile the connection is taken for dead and a new one is made.
// - A stream is opened at most once per backoff pause, so that a peer that ends every stream
//   (one without our service) is not asked again and again; lines repeated are said once, then
//   counted until the link answers again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "hmi/annotated_mutex.h"
#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "host/queue_order.h"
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

    // `settings` gives the endpoint, its TLS files, keepalive and backoff; `systems` are the
    // systems served there.
    static std::shared_ptr<RemoteLink> Create(const RemoteSettings& settings,
                                              std::set<std::uint32_t> systems,
                                              std::weak_ptr<RpcLayer> rpc, EventRaiser raiseEvent);
    ~RemoteLink();
    RemoteLink(const RemoteLink&) = delete;
    RemoteLink& operator=(const RemoteLink&) = delete;

    // Queues the call and returns at once. `system` holds the call's timeouts and bound.
    // HMI_E_WRONG_STATE once stopped.
    unsigned int Send(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      const BlobVar& parameters, const BlobVar& metaInfo,
                      const RemoteSettings& system);

    // Ends the stream and joins every thread of the link; the calls still open get no answer.
    void Stop();

    const std::string& Endpoint() const noexcept { return m_endpoint; }

  private:
    using CallKey = std::tuple<Uuid, std::uint32_t, std::uint32_t>;  // proxy, context, system
    using Clock = std::chrono::steady_clock;
    class Stream;

    enum class State {
        Idle,        // never used
        Connecting,  // the first connection is being made; calls wait for it
        Up,          // calls are written at once
        Down,        // known down: calls fail at once while the channel tries again
    };

    struct OpenCall {
        RpcAddress address;
        std::uint32_t operationType = 0;
        std::uint32_t method = 0;
        std::uint64_t generation = 0;  // of the stream it went out on; 0: waiting to connect
        std::uint64_t serial = 0;      // tells a call from a later one with the same key
        Clock::time_point sent;
        Clock::time_point lastHeard;  // written, or its last part
        std::chrono::milliseconds connectTimeout{0};
        std::chrono::milliseconds callTimeout{0};
        std::size_t maxMessageBytes = 0;
    };
    struct Held {
        std::uint64_t serial = 0;  // of its call; 0 for an abort
        hmi::remote::ClientFrame frame;
    };
    // What a change of the link's state leaves to do once the mutex is released.
    struct Aftermath {
        std::vector<OpenCall> fail;                            // calls to fail as unreachable
        std::vector<std::pair<std::string, std::string>> say;  // key, line
        std::vector<std::uint32_t> raise;                      // event id per system below
        std::uint32_t eventId = 0;
        std::shared_ptr<PendingCount> after;  // answers the events wait for
    };
    // A channel replaced by a new one, and the last stream opened on it.
    struct Retired {
        std::shared_ptr<grpc::Channel> channel;
        std::uint64_t lastGeneration = 0;
    };

    RemoteLink(const RemoteSettings& settings, std::set<std::uint32_t> systems,
               std::weak_ptr<RpcLayer> rpc, EventRaiser raiseEvent);

    std::shared_ptr<grpc::Channel> NewChannel(std::string& error) const;
    // The largest message the link takes from its peer.
    std::size_t ReceiveBound() const;
    // Under m_mutex: a stream on the current channel, made the link's own.
    std::shared_ptr<Stream> OpenStreamLocked() HMI_REQUIRES(m_mutex);
    // The link is down: its calls end, its systems are told. Under m_mutex.
    void LoseLocked(const std::string& key, const std::string& how, std::size_t openCalls,
                    const std::shared_ptr<PendingCount>& undelivered, Aftermath& after)
        HMI_REQUIRES(m_mutex);
    void Carry(Aftermath& after);

    // The queue's thread: runs the streams' reactions until the queue is shut down and drained.
    void RunQueue();
    // On the queue's thread, for `stream`.
    void OnFrame(Stream& stream, const hmi::remote::ServerFrame& frame);
    void OnAnswer(Stream& stream, const hmi::remote::AnswerPart& answer);
    void OnEvent(Stream& stream, const hmi::remote::Event& event);
    void OnStreamDone(Stream& stream, const grpc::Status& status);
    void Post(const std::shared_ptr<PendingCount>& undelivered, const RpcAddress& address,
              std::uint32_t operationType, RpcAnswer answer);
    void RaiseAfterDelivery(const std::shared_ptr<PendingCount>& undelivered, std::uint32_t eventId,
                            std::uint32_t value);
    // The link's own operation on its queue: the watch on the channel's state.
    enum class QueueOp { Watch };
    friend OpTag<RemoteLink, QueueOp>;
    void Ended(QueueOp op, bool ok);
    // On the queue's thread, at a change of the channel's state or a tick without one: follows
    // the channel's state and asks to be told of its next change (until the link stops).
    void Monitor();
    // Asks the channel to tell the queue of a change from `state` within a tick.
    void WatchLocked(grpc::Channel& channel, grpc_connectivity_state state) HMI_REQUIRES(m_mutex);
    void OnChannelState(grpc_connectivity_state state, Aftermath& after) HMI_REQUIRES(m_mutex);
    // When `call` fails for want of its connection or its next part.
    static Clock::time_point Due(const OpenCall& call);
    // Under m_mutex: the timer looks at the open calls by `due` at the latest.
    void ArmLocked(Clock::time_point due) HMI_REQUIRES(m_mutex);
    // On the timer thread: fails the calls past their due, and arms the next look. One look for
    // every call open: a call posts nothing to the timer and wakes no thread of its own.
    void Sweep(Clock::time_point armedFor);

    void Fail(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
              unsigned int result);
    // Says `text` unless a line of the same `key` was said since the link last answered; then
    // counts it.
    void Say(const std::string& key, const std::string& text);
    // The link answers: the counts of the lines not said again are said, and forgotten.
    void SayCounts();
    std::string Cause(const grpc::Status& status) const;

    const std::string m_endpoint;
    const RemoteSettings m_settings;
    const std::set<std::uint32_t> m_systems;
    const std::weak_ptr<RpcLayer> m_rpc;
    const EventRaiser m_raiseEvent;
    // Where the streams' operations end: drained by m_queueThread, started with the first
    // stream, shut down and joined by Stop once no stream is left.
    grpc::CompletionQueue m_queue;

    // The link's state, its channel, its streams and its open calls.
    Mutex m_mutex;
    std::condition_variable m_streamEnded;  // notified as each stream is done
    bool m_stopped HMI_GUARDED_BY(m_mutex) = false;
    State m_state HMI_GUARDED_BY(m_mutex) = State::Idle;
    std::shared_ptr<grpc::Channel> m_channel HMI_GUARDED_BY(m_mutex);
    std::unique_ptr<hmi::remote::RemotePlant::Stub> m_stub HMI_GUARDED_BY(m_mutex);
    std::shared_ptr<Stream> m_stream HMI_GUARDED_BY(m_mutex);  // the open one, or null
    // Every one not yet done.
    std::map<std::uint64_t, std::shared_ptr<Stream>> m_live HMI_GUARDED_BY(m_mutex);
    // Released under the mutex, at a look at the channel's state or at Stop: never in a stream's
    // reaction.
    std::vector<Retired> m_retired HMI_GUARDED_BY(m_mutex);
    std::deque<Held> m_held HMI_GUARDED_BY(m_mutex);  // while connecting
    std::uint64_t m_generation HMI_GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_serial HMI_GUARDED_BY(m_mutex) = 0;
    std::map<CallKey, OpenCall> m_calls HMI_GUARDED_BY(m_mutex);
    // The timer's next look at m_calls, no later than the first call's due; max(): none armed.
    Clock::time_point m_sweepAt HMI_GUARDED_BY(m_mutex) = Clock::time_point::max();
    // The disconnect event was raised; connect is owed.
    bool m_disconnected HMI_GUARDED_BY(m_mutex) = false;
    std::chrono::milliseconds m_backoff HMI_GUARDED_BY(m_mutex);
    Clock::time_point m_retryAt HMI_GUARDED_BY(m_mutex);
    Clock::time_point m_downSince HMI_GUARDED_BY(m_mutex);
    std::size_t m_failedWhileDown HMI_GUARDED_BY(m_mutex) = 0;
    // The queue's tag of the watch on the channel's state: one watch at a time, first asked for
    // by the first Send, then by each look at the state until the link stops; the stop's drain of
    // the queue ends the last one.
    bool m_watching HMI_GUARDED_BY(m_mutex) = false;
    OpTag<RemoteLink, QueueOp> m_watch{this, QueueOp::Watch};
    std::thread m_queueThread;  // started with the first stream, under m_mutex

    Mutex m_sayMutex;
    // Key: line, repeats.
    std::map<std::string, std::pair<std::string, std::size_t>> m_said HMI_GUARDED_BY(m_sayMutex);
    std::atomic<bool> m_anySaid{false};

    // Last: their threads use the members above, and they are joined first.
    TaskThread m_timer;
    TaskThread m_events;
};

}  // namespace Host
}  // namespace Hmi
