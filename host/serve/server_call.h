// The gRPC side of serve's streams: each stream of the remote plant service on gRPC's asynchronous
// API, its operations ending on a completion queue that a thread of serve's own drains. A frame is
// handled on that thread as it is read and an answer is written on the thread that made it; every
// reaction runs on a thread that serve's stop joins, once its calls are done and before the server
// goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "hmi/annotated_mutex.h"
#include "host/queue_order.h"
#include "remote_plant.grpc.pb.h"

namespace Hmi {
namespace Host {

class CallQueue;

// Held by every call that uses a queue, from before it is asked for until it is deleted. The
// server's end returns with calls still to finish (a cancel is told after it), and an operation
// started on a queue already shut down aborts the process: the queue is shut down only once no
// call holds it.
class QueueHold {
  public:
    explicit QueueHold(CallQueue& queue);
    ~QueueHold();
    QueueHold(const QueueHold&) = delete;
    QueueHold& operator=(const QueueHold&) = delete;

    CallQueue& Queue() const noexcept { return m_queue; }

  private:
    CallQueue& m_queue;
};

// One stream as its owner sees it. At most one read and one write under way at a time, and the
// finish only when neither is; no operation may start once the owner was told it is done. No
// reaction runs inside an operation: each runs later on the queue's thread, so an operation may be
// started with the owner's own lock held.
class ServerCall {
  public:
    // The owner of a stream: its reactions, on the queue's thread.
    class Owner {
      public:
        virtual void OnReadDone(bool ok) = 0;
        virtual void OnWriteDone(bool ok) = 0;
        // The peer cancelled, or the stream's end was forced (the server's end, TryCancel).
        virtual void OnCancel() = 0;
        // The last reaction: the stream has finished and no operation is under way. The call is
        // gone once it returns.
        virtual void OnDone() = 0;

      protected:
        ~Owner() = default;
    };

    ServerCall(const ServerCall&) = delete;
    ServerCall& operator=(const ServerCall&) = delete;

    // Once accepted, before any operation: where the reactions go.
    void Bind(Owner* owner) noexcept { m_owner = owner; }
    grpc::ServerContext& Context() noexcept { return m_context; }

    void StartRead(hmi::remote::ClientFrame* frame);
    // The frame is serialized before this returns: it may be reused at once.
    void StartWrite(const hmi::remote::ServerFrame& frame);
    void Finish(const grpc::Status& status);
    void TryCancel() { m_context.TryCancel(); }

  private:
    friend class CallQueue;
    enum class Op { Accept, Read, Write, Finish, Done };
    using Tag = OpTag<ServerCall, Op>;
    friend Tag;

    ServerCall(hmi::remote::RemotePlant::AsyncService& service, CallQueue& queue)
        : m_service(service), m_hold(queue) {}
    // Asks gRPC for the next stream, accepted on the queue.
    void Request();
    // On the queue's thread; the call may be gone when it returns.
    void Ended(Op op, bool ok);

    hmi::remote::RemotePlant::AsyncService& m_service;
    const QueueHold m_hold;
    grpc::ServerContext m_context;
    grpc::ServerAsyncReaderWriter<hmi::remote::ServerFrame, hmi::remote::ClientFrame> m_stream{
        &m_context};
    Owner* m_owner = nullptr;
    Tag m_accept{this, Op::Accept};
    Tag m_read{this, Op::Read};
    Tag m_write{this, Op::Write};
    Tag m_finish{this, Op::Finish};
    Tag m_done{this, Op::Done};

    // Which operations are under way; a write starts on any thread.
    Mutex m_mutex;
    bool m_reading HMI_GUARDED_BY(m_mutex) = false;
    bool m_writing HMI_GUARDED_BY(m_mutex) = false;
    bool m_finished HMI_GUARDED_BY(m_mutex) = false;  // the finish is back
    bool m_over HMI_GUARDED_BY(m_mutex) = false;      // gRPC says the stream is over
};

// A completion queue of the server and the thread that drains it, with one stream always asked
// for: each stream accepted goes to `accept` on that thread, which binds its owner (or finishes it
// at once). Other services' calls may end on it too, each with tags of its own.
class CallQueue {
  public:
    using Accept = std::function<void(ServerCall& call)>;

    // Before the server is built.
    CallQueue(grpc::ServerBuilder& builder, hmi::remote::RemotePlant::AsyncService& service,
              Accept accept);
    // Stops what Stop has not stopped.
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Once the server runs.
    void Start();
    // After the server's Shutdown returned: waits for the calls still on the queue to end (the
    // server's end has cancelled them), then drains the queue and joins its thread.
    void Stop();

    // Where other services ask for their calls, between Start and the server's Shutdown.
    grpc::ServerCompletionQueue* Queue() noexcept { return m_queue.get(); }

  private:
    friend class ServerCall;
    friend class QueueHold;
    void Run();
    // A stream accepted (or, not ok, the server ending), on the queue's thread.
    void Accepted(ServerCall* call, bool ok);

    hmi::remote::RemotePlant::AsyncService& m_service;
    const Accept m_accept;
    std::unique_ptr<grpc::ServerCompletionQueue> m_queue;
    std::thread m_thread;
    bool m_stopped = false;

    // The calls that hold the queue.
    Mutex m_mutex;
    std::condition_variable m_released;  // notified as the last hold goes
    std::size_t m_holds HMI_GUARDED_BY(m_mutex) = 0;
};

}  // namespace Host
}  // namespace Hmi
