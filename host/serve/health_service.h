// serve's health service (grpc.health.v1.Health) on gRPC's asynchronous API, its calls ending on a
// CallQueue beside the plant's streams. gRPC's default health service runs on its callback API,
// whose pool of threads takes turns at polling every socket of the process; this one adds no
// thread. One name is known: "", serve as a whole.
#pragma once

#include <map>
#include <string>

#include <grpcpp/grpcpp.h>

#include "health.grpc.pb.h"
#include "hmi/annotated_mutex.h"

namespace Hmi {
namespace Host {

class CallQueue;

class HealthService {
  public:
    HealthService() = default;
    HealthService(const HealthService&) = delete;
    HealthService& operator=(const HealthService&) = delete;

    // Registered with the server before it is built; outlives the server and its queues.
    grpc::Service& Service() noexcept { return m_service; }

    // Once the server and the queue run: Check and Watch are asked for on `queue`. NOT_SERVING
    // until told otherwise.
    void Start(CallQueue& queue);
    // Every open Watch is told the change.
    void SetServing(bool serving);
    // Before the server's shutdown: NOT_SERVING from now on, and every Watch ends (OK) once it has
    // said so, so that none holds the shutdown up for its grace.
    void Stop();

  private:
    class CheckCall;
    struct WatchCall;
    enum class WatchOp { Accept, Write, Finish, Done };
    using Status = grpc::health::v1::HealthCheckResponse::ServingStatus;
    // Where a Watch stands; each under m_mutex.
    struct WatchState {
        Status told = grpc::health::v1::HealthCheckResponse::UNKNOWN;
        bool toldAny = false;
        bool writing = false;
        bool ending = false;     // the client went: no more writes
        bool finishing = false;  // the finish is under way
        bool finished = false;   // the finish is back
        bool over = false;       // gRPC says the call is over
    };

    // With m_mutex held: the status of the service `name`; false when no such name is known.
    bool StatusLocked(const std::string& name, Status& status) const HMI_REQUIRES(m_mutex);
    // A Watch's operation ended, on the queue's thread; the call may be gone when it returns.
    void WatchEnded(WatchCall* call, WatchOp op, bool ok);
    // With m_mutex held: writes what the watcher has not been told yet, else finishes once the
    // call is ending or serve stops.
    void PumpLocked(WatchCall& call, WatchState& state) HMI_REQUIRES(m_mutex);
    // With m_mutex held: PumpLocked for every open Watch, after a change of the status.
    void PumpAllLocked() HMI_REQUIRES(m_mutex);

    grpc::health::v1::Health::AsyncService m_service;

    // The status and the open Watch calls.
    mutable Mutex m_mutex;
    bool m_serving HMI_GUARDED_BY(m_mutex) = false;
    bool m_stopping HMI_GUARDED_BY(m_mutex) = false;
    std::map<WatchCall*, WatchState> m_watches HMI_GUARDED_BY(m_mutex);
};

}  // namespace Host
}  // namespace Hmi
