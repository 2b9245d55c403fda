/*
 * Keeps the tables of services and targets and moves calls and answers between them. A call passes
 * through Call to the handler on the caller's thread; its answer comes back through PostAnswer or
 * QueueAnswer, waits on a strand of the service's pool and reaches the proxy's callback in
 * Deliver. One read-mostly mutex guards the tables, and foreign code (handler, callbacks, stopping
 * a pool) runs only after it has been let go, because that code may enter the layer again. A
 * service must be registered before calls are accepted or answers queued for its id.
 */
#include "host/runtime/rpc_layer.h"

#include <algorithm>
#include <utility>

#include "hmi/blob_stream.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

namespace {

// Forwards to the layer and holds it by shared pointer, so the layer lives at least as long as the
// module keeps this interface. The private destructor rules out instances on the stack.
class RegisterTargetObject final : public Counted<IRegisterTarget> {
  public:
    explicit RegisterTargetObject(std::shared_ptr<RpcLayer> layer)
        : Counted<IRegisterTarget>(IID_IRegisterTarget), m_layer(std::move(layer)) {}

    bool IsServiceRegistered(const UuidVar& serviceId) override {
        return m_layer->IsServiceRegistered(serviceId);
    }
    unsigned int RegisterService(const UuidVar& serviceId, ThreadingModel model, int minThreads,
                                 int maxThreads) override {
        return m_layer->RegisterService(serviceId, model, minThreads, maxThreads);
    }
    unsigned int RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                IRpcTargetCallback* callback) override {
        return m_layer->RegisterTarget(serviceId, secondId, callback);
    }
    unsigned int UnregisterService(const UuidVar& serviceId) override {
        return m_layer->UnregisterService(serviceId);
    }
    unsigned int UnregisterTarget(const UuidVar& serviceId, const UuidVar& secondId) override {
        return m_layer->UnregisterTarget(serviceId, secondId);
    }

  private:
    ~RegisterTargetObject() override = default;
    const std::shared_ptr<RpcLayer> m_layer;
};

// Holds the layer in the same way, so a Call through it cannot outlive the tables it reads.
class RpcCallObject final : public Counted<IRpcCall> {
  public:
    explicit RpcCallObject(std::shared_ptr<RpcLayer> layer)
        : Counted<IRpcCall>(IID_IRpcCall), m_layer(std::move(layer)) {}

    unsigned int Call(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      const BlobVar& parameters, const BlobVar& metaInfo) override {
        return m_layer->Call(address, operationType, method, parameters, metaInfo);
    }

  private:
    ~RpcCallObject() override = default;
    const std::shared_ptr<RpcLayer> m_layer;
};

}  // namespace

// Without a shared pool, RegisterService starts one for each service.
RpcLayer::RpcLayer() : RpcLayer(nullptr) {}

namespace {
std::atomic<std::uint32_t> g_layers{0};
}  // namespace

// The salt is the layer's running number times an odd constant, modulo 2^32, so different numbers
// give different salts: the first layer gets 0x9E3779B9, the second 0x3C6EF372. It reads m_shared,
// not the parameter, which has been moved from by then; m_shared must therefore stay declared
// before m_strandSalt.
RpcLayer::RpcLayer(std::shared_ptr<RpcPool> shared)
    : m_threadCount(std::make_shared<RpcThreadCount>()),
      m_shared(std::move(shared)),
      m_strandSalt(m_shared != nullptr ? ++g_layers * 0x9E3779B9u : 0) {}

RpcLayer::~RpcLayer() {
    Shutdown(kStopWait);
}

Ref<IRegisterTarget> RpcLayer::MakeRegisterTarget() {
    // shared_from_this requires that a shared pointer already owns the layer; it cannot be called
    // on a layer built on the stack.
    return Ref<IRegisterTarget>::adopt(new RegisterTargetObject(shared_from_this()));
}

Ref<IRpcCall> RpcLayer::MakeRpcCall() {
    return Ref<IRpcCall>::adopt(new RpcCallObject(shared_from_this()));
}

void RpcLayer::SetCallHandler(std::shared_ptr<RpcCallHandler> handler) {
    // Declared outside the locked block so that the old handler, if this was its last reference,
    // is destroyed after the mutex is free.
    std::shared_ptr<RpcCallHandler> previous;
    {
        LockGuard lock(m_mutex);
        previous = std::exchange(m_handler, std::move(handler));
    }
}

void RpcLayer::Record(RegistrationEvent event) {
    LockGuard lock(m_mutex);
    // A long-lived layer whose services come and go keeps only the latest.
    if (m_registrations.size() >= kKeptRegistrations) {
        // Drops the older half at once, because erasing at the front moves all that remain: at
        // 4096 events 2048 go, and the new one makes 2049.
        m_registrations.erase(m_registrations.begin(),
                              m_registrations.begin() + kKeptRegistrations / 2);
    }
    m_registrations.push_back(event);
    m_changed.notify_all();
}

bool RpcLayer::IsServiceRegistered(const UuidVar& serviceId) {
    SharedLockGuard lock(m_mutex);
    return m_services.count(serviceId.value()) != 0;
}

unsigned int RpcLayer::RegisterService(const UuidVar& serviceId, ThreadingModel model,
                                       int minThreads, int maxThreads) {
    RegistrationEvent event;
    event.kind = RegistrationEvent::Kind::RegisterService;
    event.serviceId = serviceId.value();
    event.model = model;
    event.minThreads = minThreads;
    event.maxThreads = maxThreads;
    event.result = HMI_S_OK;
    // A minimum or maximum of 0 passes; what it means is left to LimitsFor.
    if (!serviceId.isTrue() || model < TMD_STA || model > TMD_MTAPLUS || minThreads < 0 ||
        maxThreads < 0) {
        event.result = HMI_E_PRECONDITION;
    } else {
        LockGuard lock(m_mutex);
        // Looked up and inserted under one exclusive lock, so two threads registering the same id
        // cannot both succeed.
        if (m_services.count(serviceId.value()) != 0) {
            event.result = HMI_E_PRECONDITION;  // registered already
        } else {
            // On a shared pool the model and the thread limits are only recorded, not applied. A
            // pool of its own gets m_threadCount, on which Shutdown waits.
            m_services.emplace(
                serviceId.value(),
                m_shared != nullptr
                    ? m_shared
                    : RpcPool::Start(LimitsFor(model, minThreads, maxThreads), m_threadCount));
        }
    }
    // Record takes the mutex itself, so it must be called after the block above has released it.
    // Refused registrations are recorded too.
    Record(event);
    return event.result;
}

unsigned int RpcLayer::RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                      IRpcTargetCallback* callback) {
    RegistrationEvent event;
    event.kind = RegistrationEvent::Kind::RegisterTarget;
    event.serviceId = serviceId.value();
    event.result = HMI_S_OK;
    if (callback == nullptr) {
        event.result = HMI_E_POINTER;
    } else if (!serviceId.isTrue()) {
        event.result = HMI_E_PRECONDITION;
    } else {
        LockGuard lock(m_mutex);
        // Only the pair must be unique: one service may have several targets with different second
        // ids.
        const bool known = std::any_of(m_targets.begin(), m_targets.end(), [&](const Target& t) {
            return t.serviceId == serviceId.value() && t.secondId == secondId.value();
        });
        if (known) {
            event.result = HMI_E_PRECONDITION;
        } else {
            m_targets.push_back(Target{serviceId.value(), secondId.value(),
                                       Ref<IRpcTargetCallback>::share(callback)});
        }
    }
    Record(event);
    return event.result;
}

unsigned int RpcLayer::UnregisterTarget(const UuidVar& serviceId, const UuidVar& secondId) {
    Ref<IRpcTargetCallback> released;
    RegistrationEvent event;
    event.kind = RegistrationEvent::Kind::UnregisterTarget;
    event.serviceId = serviceId.value();
    event.result = HMI_E_NOT_FOUND;
    {
        LockGuard lock(m_mutex);
        for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
            if (it->serviceId == serviceId.value() && it->secondId == secondId.value()) {
                released = std::move(it->callback);
                m_targets.erase(it);
                event.result = HMI_S_OK;
                break;
            }
        }
    }
    // Released without the lock: it may be the proxy's last reference.
    released.reset();
    Record(event);
    return event.result;
}

unsigned int RpcLayer::UnregisterService(const UuidVar& serviceId) {
    std::shared_ptr<RpcPool> pool;
    {
        LockGuard lock(m_mutex);
        const auto found = m_services.find(serviceId.value());
        if (found != m_services.end()) {
            // Taken out of the table before the pool stops: from here on calls for this id are
            // refused and new answers are dropped. The stop itself runs without the lock, since an
            // answer still being delivered needs it in Deliver.
            pool = std::move(found->second);
            m_services.erase(found);
        }
    }
    RegistrationEvent event;
    event.kind = RegistrationEvent::Kind::UnregisterService;
    event.serviceId = serviceId.value();
    // The event is recorded only after the stop below, so a thread in WaitServiceUnregistered does
    // not go on while this call is still stopping the pool.
    event.result = pool != nullptr ? HMI_S_OK : HMI_E_NOT_FOUND;
    if (pool != nullptr && pool != m_shared) {
        // Possibly on one of the pool's own threads (a deactivation inside a callback): that
        // thread is not waited for, it ends after its answer.
        pool->Stop(kStopWait);
    }
    Record(event);
    return event.result;
}

namespace {
// One per thread, so concurrent clients do not see each other's ids and no lock is needed.
thread_local std::uint32_t t_lastCallContextId = 0;
}  // namespace

std::uint32_t RpcLayer::LastCallContextId() noexcept {
    return t_lastCallContextId;
}

void RpcLayer::ForgetLastCall() noexcept {
    t_lastCallContextId = 0;
}

unsigned int RpcLayer::Call(const RpcAddress& address, std::uint32_t operationType,
                            std::uint32_t method, const BlobVar& parameters,
                            const BlobVar& metaInfo) {
    // Set before the checks: a call that is refused below also leaves its id here and is counted.
    t_lastCallContextId = address.ContextId;
    m_calls.Add();
    std::shared_ptr<RpcCallHandler> handler;
    {
        SharedLockGuard lock(m_mutex);
        // Answers go to the caller's own registration; without one none could be delivered.
        if (m_services.count(address.ProxyId.value()) == 0) {
            return HMI_E_PRECONDITION;
        }
        // Copied so that the handler runs without the lock, yet stays alive if SetCallHandler or
        // Shutdown replaces it meanwhile. HandleCall may then post answers, which takes the mutex
        // again.
        handler = m_handler;
    }
    if (handler == nullptr) {
        return HMI_E_WRONG_STATE;
    }
    return handler->HandleCall(address, operationType, method, parameters, metaInfo);
}

bool RpcLayer::PostToCaller(const RpcAddress& address, RpcPool::TaskNode* task) {
    // Stays false when the proxy has no service, and also when the pool's Post does not accept the
    // task; in both cases the task is still ours to release.
    bool posted = false;
    {
        // Posted with the tables held shared: the pool stays in them, and so alive, without a
        // count of ours on it that every poster of every client would write.
        SharedLockGuard lock(m_mutex);
        const auto found = m_services.find(address.ProxyId.value());
        if (found != m_services.end()) {
            posted = found->second->Post(StrandOf(address), task);
        }
    }
    if (!posted) {
        // Without the lock: what the task holds may run code that registers or unregisters.
        task->Release();
    }
    return posted;
}

StrandKey RpcLayer::StrandOf(const RpcAddress& address) const noexcept {
    if (m_shared == nullptr) {
        // A pool of its own serves one proxy only, so the call's context and target system are
        // enough to tell strands apart.
        return StrandKey{address.ContextId, address.TargetSystemId};
    }
    // On a shared pool the calls of different proxies and layers rarely meet on one strand; the
    // answers of one call always do.
    std::uint32_t proxy = m_strandSalt;
    // Folds each byte of the proxy id into the salt; overflow wraps modulo 2^32 and is intended.
    // With salt 0x9E3779B9 and a first byte of 0x01, the xor gives 0x9E3779B8 and the product
    // 0xC9549CA8. Salt and id do not change, so equal addresses on one layer always give the same
    // key, which keeps the answers of a call in order.
    for (const std::uint8_t byte : address.ProxyId.value().bytes) {
        proxy = (proxy ^ byte) * 16777619u;
    }
    return StrandKey{address.ContextId, address.TargetSystemId ^ proxy};
}

// An answer made by its poster, with what runs after its delivery.
class RpcLayer::PostedAnswer final : public RpcPool::TaskNode {
  public:
    PostedAnswer(std::weak_ptr<RpcLayer> layer, const RpcAddress& address,
                 std::uint32_t operationType, RpcAnswer answer, std::function<void()> delivered)
        : m_layer(std::move(layer)),
          m_address(address),
          m_operationType(operationType),
          m_answer(std::move(answer)),
          m_delivered(std::move(delivered)) {}

    void Run() override;
    // The object is created with new in PostAnswer and ends here, whether it ran or was refused.
    void Release() noexcept override { delete this; }

  private:
    ~PostedAnswer() override = default;

    // Weak, so that an answer still waiting in a pool does not keep the layer alive.
    const std::weak_ptr<RpcLayer> m_layer;
    const RpcAddress m_address;
    const std::uint32_t m_operationType;
    const RpcAnswer m_answer;
    const std::function<void()> m_delivered;
};

bool RpcLayer::PostAnswer(const RpcAddress& address, std::uint32_t operationType, RpcAnswer answer,
                          std::function<void()> delivered) {
    return PostToCaller(address, new PostedAnswer(weak_from_this(), address, operationType,
                                                  std::move(answer), std::move(delivered)));
}

void RpcLayer::PostedAnswer::Run() {
    if (const std::shared_ptr<RpcLayer> layer = m_layer.lock()) {
        layer->Deliver(m_address, m_operationType, m_answer);
    }
    // Runs even when the layer is gone or Deliver found no target: it says that the answer is done
    // with, not that somebody received it.
    if (m_delivered) {
        m_delivered();
    }
}

RpcLayer::QueuedAnswer::QueuedAnswer(std::weak_ptr<RpcLayer> layer, const RpcAddress& address,
                                     std::uint32_t operationType)
    : m_layer(std::move(layer)), m_address(address), m_operationType(operationType) {}

void RpcLayer::QueuedAnswer::Run() {
    // Made as late as possible, on the RPC thread. With no answer, neither Deliver nor Delivered
    // follows; releasing the object is left to the pool in either case.
    std::optional<RpcAnswer> answer = Make();
    if (!answer.has_value()) {
        return;
    }
    if (const std::shared_ptr<RpcLayer> layer = m_layer.lock()) {
        layer->Deliver(m_address, m_operationType, *answer);
    }
    // Only after Deliver: the callback reads the blob through a pointer into `answer`, which is
    // valid until it returns.
    if (answer->data.has_value()) {
        // The next part this thread writes takes the room back.
        BlobStream::Recycle(answer->data->blob());
    }
    Delivered();
}

bool RpcLayer::QueueAnswer(QueuedAnswer& answer) {
    // Ownership passes with the pointer, although the parameter is a reference. The pool may run
    // and release the object before this returns, so the caller must not touch it afterwards,
    // whatever the result.
    return PostToCaller(answer.Address(), &answer);
}

void RpcLayer::Deliver(const RpcAddress& address, std::uint32_t operationType,
                       const RpcAnswer& answer) {
    Ref<IRpcTargetCallback> callback;
    {
        SharedLockGuard lock(m_mutex);
        for (const Target& target : m_targets) {
            // The address carries no second id, so the first target registered for the proxy id
            // gets the answer. The copied reference keeps the callback alive if UnregisterTarget
            // removes the entry during the delivery.
            if (target.serviceId == address.ProxyId.value()) {
                callback = target.callback;
                break;
            }
        }
    }
    if (!callback) {
        return;  // the proxy is gone: nobody to answer
    }
    // Counted before the callback runs, so the sum includes deliveries still in progress.
    m_delivered.Add();
    callback->OnRpcCallback(
        address, operationType, answer.method, answer.data.has_value() ? &*answer.data : nullptr,
        answer.header.has_value() ? &*answer.header : nullptr, answer.result, answer.moreFollows);
}

std::vector<RegistrationEvent> RpcLayer::Registrations() {
    SharedLockGuard lock(m_mutex);
    return m_registrations;
}

bool RpcLayer::WaitServiceUnregistered(const Uuid& serviceId, std::chrono::milliseconds timeout) {
    UniqueLock lock(m_mutex);
    const auto unregistered = [&]() HMI_REQUIRES(m_mutex) {
        // Searches the kept events, so an unregistration recorded before this call satisfies the
        // wait at once, whatever its result was.
        return std::any_of(m_registrations.begin(), m_registrations.end(),
                           [&](const RegistrationEvent& event) {
                               return event.kind == RegistrationEvent::Kind::UnregisterService &&
                                      event.serviceId == serviceId;
                           });
    };
    // Fixed once: wakes for events of other services do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!unregistered()) {
        if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
            // Looks once more, since the event may have been recorded just as the time ran out.
            return unregistered();
        }
    }
    return true;
}

std::shared_ptr<RpcPool> RpcLayer::Pool(const Uuid& serviceId) {
    SharedLockGuard lock(m_mutex);
    const auto found = m_services.find(serviceId);
    // On a layer with a shared pool this is that pool, the same for every service.
    return found == m_services.end() ? nullptr : found->second;
}

std::size_t RpcLayer::CallCount() {
    return m_calls.Sum();
}

std::size_t RpcLayer::DeliveredAnswers() {
    return m_delivered.Sum();
}

bool RpcLayer::Shutdown(std::chrono::milliseconds wait) {
    std::map<Uuid, std::shared_ptr<RpcPool>> services;
    std::vector<Target> targets;
    std::shared_ptr<RpcCallHandler> handler;
    {
        LockGuard lock(m_mutex);
        // Emptied in one step under the lock, so later calls are refused and later answers dropped
        // while the pools stop. A second Shutdown, such as the destructor's after an explicit one,
        // finds nothing to stop and only waits for the thread count.
        services.swap(m_services);
        targets.swap(m_targets);
        handler = std::move(m_handler);
    }
    for (auto& entry : services) {
        if (entry.second != m_shared) {
            // `wait` is given to each pool in turn and once more to the thread count below: two
            // pools and 100 ms can add up to about 300 ms.
            entry.second->Stop(wait);
        }
    }
    services.clear();
    // After the pools were stopped and without the lock: dropping a last reference may run the
    // proxy's own code.
    targets.clear();
    handler.reset();
    // Counts only threads of pools this layer started; those of a shared pool are not included and
    // go on running.
    return m_threadCount->WaitNone(wait);
}

}  // namespace Host
}  // namespace Hmi
