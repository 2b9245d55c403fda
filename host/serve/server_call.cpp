#include "host/serve/server_call.h"

#include <utility>

#include <pthread.h>

namespace Hmi {
namespace Host {

// ---- QueueHold

QueueHold::QueueHold(CallQueue& queue) : m_queue(queue) {
    LockGuard lock(m_queue.m_mutex);
    ++m_queue.m_holds;
}

QueueHold::~QueueHold() {
    LockGuard lock(m_queue.m_mutex);
    if (--m_queue.m_holds == 0) {
        m_queue.m_released.notify_all();
    }
}

// ---- ServerCall

void ServerCall::Request() {
    grpc::ServerCompletionQueue* const queue = m_hold.Queue().Queue();
    // Asked for before the call exists: gRPC tells its end through this tag.
    m_context.AsyncNotifyWhenDone(m_done.HandOver());
    m_service.RequestConnect(&m_context, &m_stream, queue, queue, m_accept.HandOver());
}

void ServerCall::StartRead(hmi::remote::ClientFrame* frame) {
    LockGuard lock(m_mutex);
    m_reading = true;
    m_stream.Read(frame, m_read.HandOver());
}

void ServerCall::StartWrite(const hmi::remote::ServerFrame& frame) {
    LockGuard lock(m_mutex);
    m_writing = true;
    m_stream.Write(frame, m_write.HandOver());
}

void ServerCall::Finish(const grpc::Status& status) {
    LockGuard lock(m_mutex);
    m_stream.Finish(status, m_finish.HandOver());
}

void ServerCall::Ended(Op op, bool ok) {
    switch (op) {
        case Op::Accept:
            m_hold.Queue().Accepted(this, ok);
            return;
        case Op::Read: {
            {
                LockGuard lock(m_mutex);
                m_reading = false;
            }
            m_owner->OnReadDone(ok);
            break;
        }
        case Op::Write: {
            {
                LockGuard lock(m_mutex);
                m_writing = false;
            }
            m_owner->OnWriteDone(ok);
            break;
        }
        case Op::Finish: {
            LockGuard lock(m_mutex);
            m_finished = true;
            break;
        }
        case Op::Done: {
            {
                LockGuard lock(m_mutex);
                m_over = true;
            }
            if (m_context.IsCancelled()) {
                m_owner->OnCancel();
            }
            break;
        }
    }
    {
        LockGuard lock(m_mutex);
        if (!m_finished || !m_over || m_reading || m_writing) {
            return;
        }
    }
    m_owner->OnDone();
    delete this;
}

// ---- CallQueue

CallQueue::CallQueue(grpc::ServerBuilder& builder, hmi::remote::RemotePlant::AsyncService& service,
                     Accept accept)
    : m_service(service), m_accept(std::move(accept)), m_queue(builder.AddCompletionQueue()) {}

CallQueue::~CallQueue() {
    Stop();
}

void CallQueue::Start() {
    (new ServerCall(m_service, *this))->Request();
    m_thread = std::thread([this] {
        // Named for top and perf, which tell it from the RPC threads so.
        pthread_setname_np(pthread_self(), "hmi-serve-queue");
        Run();
    });
}

void CallQueue::Stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    if (m_thread.joinable()) {
        // The thread ends what is left: the server's end has cancelled every call.
        UniqueLock lock(m_mutex);
        while (m_holds != 0) {
            lock.Wait(m_released);
        }
    }
    m_queue->Shutdown();
    if (m_thread.joinable()) {
        m_thread.join();
    } else {
        Run();  // never started: only drained
    }
}

void CallQueue::Run() {
    void* tag = nullptr;
    bool ok = false;
    while (m_queue->Next(&tag, &ok)) {
        TagTakenBack(tag);
        static_cast<QueueTag*>(tag)->Ended(ok);
    }
}

void CallQueue::Accepted(ServerCall* call, bool ok) {
    if (!ok) {
        delete call;  // the server is ending: never accepted, nothing else of it comes
        return;
    }
    // The next stream is asked for while this one still holds the server's end off, so that no
    // request meets a queue already shut down.
    (new ServerCall(m_service, *this))->Request();
    m_accept(*call);
}

}  // namespace Host
}  // namespace Hmi
