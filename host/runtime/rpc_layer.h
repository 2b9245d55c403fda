// The runtime's RPC layer: services registered with their RPC threads, targets that receive the
// answers for a proxy id, and calls routed to the plant. Answers are always delivered on the RPC
// threads of the proxy's registration, never inside IRpcCall::Call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hmi/blob.h"
#include "hmi/read_mostly_mutex.h"
#include "hmi/rpc.h"
#include "hmi/striped_count.h"
#include "hmi/uuid.h"
#include "host/counted.h"
#include "host/runtime/rpc_pool.h"

namespace Hmi {
namespace Host {

// One answer as the RPC layer delivers it.
struct RpcAnswer {
    std::uint32_t method = 0;
    std::optional<BlobVar> data;    // none: delivered as null
    std::optional<BlobVar> header;  // the call-context header; none: delivered as null
    std::int32_t result = 0;
    std::uint32_t moreFollows = 0;
};

// Where calls go: the plant. Runs on the caller's thread and must not deliver an answer itself.
class RpcCallHandler {
  public:
    virtual ~RpcCallHandler() = default;
    virtual unsigned int HandleCall(const RpcAddress& address, std::uint32_t operationType,
                                    std::uint32_t method, const BlobVar& parameters,
                                    const BlobVar& metaInfo) = 0;
};

// What the module did with the registration interface, for the host to watch.
struct RegistrationEvent {
    enum class Kind { RegisterService, RegisterTarget, UnregisterTarget, UnregisterService };
    Kind kind = Kind::RegisterService;
    Uuid serviceId;
    ThreadingModel model = TMD_UNKNOWN;  // RegisterService
    int minThreads = 0;                  // RegisterService
    int maxThreads = 0;                  // RegisterService
    unsigned int result = 0;
};

class RpcLayer : public std::enable_shared_from_this<RpcLayer> {
  public:
    // How long unregistering waits for the other RPC threads to finish their current answer.
    static constexpr std::chrono::milliseconds kStopWait{10000};

    RpcLayer();
    // Every service registered here runs on `shared` rather than on a pool of its own, which the
    // layer never stops: many layers of one process (serve's connections) share their threads.
    explicit RpcLayer(std::shared_ptr<RpcPool> shared);
    ~RpcLayer();
    RpcLayer(const RpcLayer&) = delete;
    RpcLayer& operator=(const RpcLayer&) = delete;

    // The interface objects for CHmiRuntime; each holds the layer.
    Ref<IRegisterTarget> MakeRegisterTarget();
    Ref<IRpcCall> MakeRpcCall();

    void SetCallHandler(std::shared_ptr<RpcCallHandler> handler);

    // IRegisterTarget.
    bool IsServiceRegistered(const UuidVar& serviceId);
    unsigned int RegisterService(const UuidVar& serviceId, ThreadingModel model, int minThreads,
                                 int maxThreads);
    unsigned int RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                IRpcTargetCallback* callback);
    unsigned int UnregisterService(const UuidVar& serviceId);
    unsigned int UnregisterTarget(const UuidVar& serviceId, const UuidVar& secondId);

    // IRpcCall: routes the call to the handler and returns at once.
    unsigned int Call(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      const BlobVar& parameters, const BlobVar& metaInfo);

    // The context id of the last call this thread made through Call, 0 after ForgetLastCall: a
    // client learns which request its GetHierarchies registered (to abort that one only).
    static std::uint32_t LastCallContextId() noexcept;
    static void ForgetLastCall() noexcept;

    // Queues an answer to the proxy of `address` on the strand of its call. `delivered` runs on
    // the RPC thread right after the delivery returned. False when the proxy has no registered
    // service (any more): the answer is dropped and `delivered` never runs.
    bool PostAnswer(const RpcAddress& address, std::uint32_t operationType, RpcAnswer answer,
                    std::function<void()> delivered);
    // An answer made on the RPC thread right before its delivery, so that a service hands its
    // work over and its caller's IRpcCall::Call returns at once. The service's own object is the
    // task (QueueAnswer): queueing it allocates nothing.
    class QueuedAnswer : public RpcPool::TaskNode {
      public:
        const RpcAddress& Address() const noexcept { return m_address; }
        std::uint32_t OperationType() const noexcept { return m_operationType; }

      protected:
        QueuedAnswer(std::weak_ptr<RpcLayer> layer, const RpcAddress& address,
                     std::uint32_t operationType);
        ~QueuedAnswer() override = default;
        // The answer, or none when there is nothing (left) to send; Delivered then does not run.
        virtual std::optional<RpcAnswer> Make() = 0;
        // On the RPC thread, right after the delivery returned.
        virtual void Delivered() = 0;

      private:
        void Run() final;

        const std::weak_ptr<RpcLayer> m_layer;
        const RpcAddress m_address;
        const std::uint32_t m_operationType;
    };
    // Queues `answer` on the strand of its call; the pool releases it once it ran. False when
    // the proxy has no registered service (any more): `answer` is released at once and never
    // runs.
    bool QueueAnswer(QueuedAnswer& answer);

    // The latest registration events (at most kKeptRegistrations of them).
    std::vector<RegistrationEvent> Registrations();
    static constexpr std::size_t kKeptRegistrations = 4096;
    // True once UnregisterService of `serviceId` has returned; false when `timeout` ran out.
    bool WaitServiceUnregistered(const Uuid& serviceId, std::chrono::milliseconds timeout);
    // The pool of a registered service (for tests and statistics); null when none.
    std::shared_ptr<RpcPool> Pool(const Uuid& serviceId);
    std::size_t CallCount();
    std::size_t DeliveredAnswers();

    // Stops every pool, releases every target and waits (bounded) until every RPC thread ended.
    // True when none is left.
    bool Shutdown(std::chrono::milliseconds wait);

  private:
    class PostedAnswer;
    struct Target {
        Uuid serviceId;
        Uuid secondId;
        Ref<IRpcTargetCallback> callback;
    };

    // Queues `task` on the strand of the call of `address`, on the pool of the proxy's service;
    // false (and `task` released) when the proxy has no registered service.
    bool PostToCaller(const RpcAddress& address, RpcPool::TaskNode* task);
    void Deliver(const RpcAddress& address, std::uint32_t operationType, const RpcAnswer& answer);
    void Record(RegistrationEvent event) HMI_EXCLUDES(m_mutex);
    StrandKey StrandOf(const RpcAddress& address) const noexcept;

    const std::shared_ptr<RpcThreadCount> m_threadCount;
    const std::shared_ptr<RpcPool> m_shared;  // null: a pool per service
    // Tells this layer's calls from those of the other layers on a shared pool.
    const std::uint32_t m_strandSalt;
    // Shared by the lookups of every call and answer; exclusive for what changes the tables.
    ReadMostlyMutex m_mutex;
    std::condition_variable_any m_changed;  // notified with each registration event recorded
    std::shared_ptr<RpcCallHandler> m_handler HMI_GUARDED_BY(m_mutex);
    // The pool of each registered service; one entry per service id.
    std::map<Uuid, std::shared_ptr<RpcPool>> m_services HMI_GUARDED_BY(m_mutex);
    // At most one per (service id, second id); each holds a reference on its callback.
    std::vector<Target> m_targets HMI_GUARDED_BY(m_mutex);
    // The registration calls in the order made, the latest kKeptRegistrations of them.
    std::vector<RegistrationEvent> m_registrations HMI_GUARDED_BY(m_mutex);
    // Counted by every call and answer, from every thread.
    StripedCount m_calls;
    StripedCount m_delivered;
};

}  // namespace Host
}  // namespace Hmi
