#include "host/serve/health_service.h"

#include "host/serve/server_call.h"

namespace Hmi {
namespace Host {

namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

}  // namespace

// One Check, answered on the queue's thread as it is accepted.
class HealthService::CheckCall final {
  public:
    CheckCall(HealthService& health, CallQueue& queue) : m_health(health), m_hold(queue) {}
    CheckCall(const CheckCall&) = delete;
    CheckCall& operator=(const CheckCall&) = delete;

    void Request() {
        grpc::ServerCompletionQueue* const queue = m_hold.Queue().Queue();
        m_health.m_service.RequestCheck(&m_context, &m_request, &m_responder, queue, queue,
                                        m_accept.HandOver());
    }

  private:
    enum class Op { Accept, Finish };
    using Tag = OpTag<CheckCall, Op>;
    friend Tag;

    void Ended(Op op, bool ok) {
        if (op == Op::Finish || !ok) {
            delete this;  // answered, or never accepted (the server is ending)
            return;
        }
        // The next one is asked for while this call still holds the server's end off.
        (new CheckCall(m_health, m_hold.Queue()))->Request();
        Status status = HealthCheckResponse::UNKNOWN;
        bool known = false;
        {
            LockGuard lock(m_health.m_mutex);
            known = m_health.StatusLocked(m_request.service(), status);
        }
        if (!known) {
            m_responder.FinishWithError(
                grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service"), m_finish.HandOver());
            return;
        }
        HealthCheckResponse response;
        response.set_status(status);
        m_responder.Finish(response, grpc::Status::OK, m_finish.HandOver());
    }

    HealthService& m_health;
    const QueueHold m_hold;
    grpc::ServerContext m_context;
    HealthCheckRequest m_request;
    grpc::ServerAsyncResponseWriter<HealthCheckResponse> m_responder{&m_context};
    Tag m_accept{this, Op::Accept};
    Tag m_finish{this, Op::Finish};
};

// One Watch: its gRPC side. Where it stands is the service's (m_watches), under its mutex, since a
// change of the status writes to it from the thread that made the change.
struct HealthService::WatchCall final {
    using Tag = OpTag<WatchCall, WatchOp>;

    WatchCall(HealthService& service, CallQueue& queue) : health(service), hold(queue) {}
    WatchCall(const WatchCall&) = delete;
    WatchCall& operator=(const WatchCall&) = delete;

    void Request() {
        // Asked for before the call exists: gRPC tells its end through this tag.
        context.AsyncNotifyWhenDone(done.HandOver());
        grpc::ServerCompletionQueue* const queue = hold.Queue().Queue();
        health.m_service.RequestWatch(&context, &request, &writer, queue, queue, accept.HandOver());
    }
    void Ended(WatchOp op, bool ok) { health.WatchEnded(this, op, ok); }

    HealthService& health;
    const QueueHold hold;
    grpc::ServerContext context;
    HealthCheckRequest request;
    grpc::ServerAsyncWriter<HealthCheckResponse> writer{&context};
    HealthCheckResponse out;  // being written
    Tag accept{this, WatchOp::Accept};
    Tag write{this, WatchOp::Write};
    Tag finish{this, WatchOp::Finish};
    Tag done{this, WatchOp::Done};
};

void HealthService::Start(CallQueue& queue) {
    (new CheckCall(*this, queue))->Request();
    (new WatchCall(*this, queue))->Request();
}

void HealthService::SetServing(bool serving) {
    LockGuard lock(m_mutex);
    m_serving = serving && !m_stopping;
    PumpAllLocked();
}

void HealthService::Stop() {
    LockGuard lock(m_mutex);
    m_serving = false;
    m_stopping = true;
    PumpAllLocked();
}

void HealthService::PumpAllLocked() {
    for (auto& [call, state] : m_watches) {
        PumpLocked(*call, state);
    }
}

bool HealthService::StatusLocked(const std::string& name, Status& status) const {
    if (!name.empty()) {
        return false;
    }
    status = m_serving ? HealthCheckResponse::SERVING : HealthCheckResponse::NOT_SERVING;
    return true;
}

void HealthService::WatchEnded(WatchCall* call, WatchOp op, bool ok) {
    if (op == WatchOp::Accept) {
        if (!ok) {
            delete call;  // the server is ending: never accepted, nothing else of it comes
            return;
        }
        // The next one is asked for while this call still holds the server's end off.
        (new WatchCall(*this, call->hold.Queue()))->Request();
        LockGuard lock(m_mutex);
        PumpLocked(*call, m_watches[call]);
        return;
    }
    {
        LockGuard lock(m_mutex);
        const auto found = m_watches.find(call);
        WatchState& state = found->second;
        switch (op) {
            case WatchOp::Write:
                state.writing = false;
                state.ending = state.ending || !ok;
                break;
            case WatchOp::Finish:
                state.finished = true;
                break;
            case WatchOp::Done:
                // Before the finish only when the client cancelled.
                state.over = true;
                state.ending = true;
                break;
            case WatchOp::Accept:
                break;
        }
        PumpLocked(*call, state);
        if (!state.finished || !state.over || state.writing) {
            return;
        }
        m_watches.erase(found);
    }
    delete call;
}

void HealthService::PumpLocked(WatchCall& call, WatchState& state) {
    if (state.writing || state.finishing) {
        return;
    }
    if (!state.ending) {
        Status now = HealthCheckResponse::SERVICE_UNKNOWN;  // a name that may be known later
        StatusLocked(call.request.service(), now);
        if (!state.toldAny || state.told != now) {
            state.toldAny = true;
            state.told = now;
            state.writing = true;
            call.out.set_status(now);
            call.writer.Write(call.out, call.write.HandOver());
            return;
        }
        if (!m_stopping) {
            return;
        }
    }
    state.finishing = true;
    call.writer.Finish(state.ending ? grpc::Status::CANCELLED : grpc::Status::OK,
                       call.finish.HandOver());
}

}  // namespace Host
}  // namespace Hmi
