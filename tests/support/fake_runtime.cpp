/*
 * Stands in for the runtime during a test with three counted doubles that answer as the test has
 * set them; the registration and RPC doubles also log their calls. FakeRuntime creates them,
 * installs them in the process-wide CHmiRuntime and resets that when it ends, so only one can be
 * in use at a time. The registration double keeps tables of services and targets, from which a
 * test fetches a callback to play the runtime's part. The RPC double takes its answer from a
 * queue, a function or a default. Both wake waiting tests after each logged call.
 */
#include "support/fake_runtime.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "hmi/interface_ids.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Testing {

namespace {

const char* OperationName(RegisterOperation operation) {
    switch (operation) {
        case RegisterOperation::RegisterService:
            return "RegisterService";
        case RegisterOperation::RegisterTarget:
            return "RegisterTarget";
        case RegisterOperation::UnregisterService:
            return "UnregisterService";
        case RegisterOperation::UnregisterTarget:
            return "UnregisterTarget";
    }
    return "";
}

}  // namespace

// ---- FakeRegisterTarget ----

FakeRegisterTarget::FakeRegisterTarget() : CountedObject({IID_IRegisterTarget}) {}

FakeRegisterTarget::~FakeRegisterTarget() = default;

// Shared path of the four operations that change the tables. The configured result is read first
// and only a success touches the tables, while the call is logged either way. Table change and log
// entry happen under one lock, so the log shows the order in which the tables changed.
unsigned int FakeRegisterTarget::record(RegisterTargetCall call, RegisterOperation operation) {
    call.operation = OperationName(operation);
    std::vector<Target> released;  // dropped after the lock, the callback may be the last holder
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        call.result = m_results[static_cast<int>(operation)];
        if (HmiSucceeded(call.result)) {
            auto sameService = [&](const UuidVar& id) { return id == call.serviceId; };
            auto sameTarget = [&](const Target& target) {
                return target.serviceId == call.serviceId && target.secondId == call.secondId;
            };
            switch (operation) {
                case RegisterOperation::RegisterService:
                    // Registering a service twice leaves one entry, so a single unregistration
                    // removes it.
                    if (std::none_of(m_services.begin(), m_services.end(), sameService)) {
                        m_services.push_back(call.serviceId);
                    }
                    break;
                case RegisterOperation::UnregisterService:
                    // Targets of the service stay in their own table until they are unregistered
                    // or replaced.
                    m_services.erase(
                        std::remove_if(m_services.begin(), m_services.end(), sameService),
                        m_services.end());
                    break;
                case RegisterOperation::RegisterTarget:
                case RegisterOperation::UnregisterTarget: {
                    // Both operations first take out an entry with the same two ids; registering
                    // then appends the new one. With targets A, B, C, registering B again gives A,
                    // C, B, so the back of the list is the latest registration. Unregistering an
                    // unknown pair changes nothing and still returns the configured result.
                    auto it =
                        std::stable_partition(m_targets.begin(), m_targets.end(),
                                              [&](const Target& t) { return !sameTarget(t); });
                    std::move(it, m_targets.end(), std::back_inserter(released));
                    m_targets.erase(it, m_targets.end());
                    if (operation == RegisterOperation::RegisterTarget) {
                        m_targets.push_back({call.serviceId, call.secondId,
                                             CountedRef<IRpcTargetCallback>::share(call.callback)});
                    }
                    break;
                }
            }
        }
        m_calls.push_back(call);
    }
    m_changed.notify_all();
    return call.result;
}

bool FakeRegisterTarget::IsServiceRegistered(const UuidVar& serviceId) {
    RegisterTargetCall call;
    // Not a RegisterOperation, so the name is written here and no result can be configured; the
    // answer comes from the service table alone.
    call.operation = "IsServiceRegistered";
    call.serviceId = serviceId;
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        registered = std::any_of(m_services.begin(), m_services.end(),
                                 [&](const UuidVar& id) { return id == serviceId; });
        m_calls.push_back(call);
    }
    m_changed.notify_all();
    return registered;
}

unsigned int FakeRegisterTarget::RegisterService(const UuidVar& serviceId, ThreadingModel model,
                                                 int minThreads, int maxThreads) {
    RegisterTargetCall call;
    call.serviceId = serviceId;
    call.model = model;
    call.minThreads = minThreads;
    call.maxThreads = maxThreads;
    return record(std::move(call), RegisterOperation::RegisterService);
}

unsigned int FakeRegisterTarget::RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                                IRpcTargetCallback* callback) {
    RegisterTargetCall call;
    call.serviceId = serviceId;
    call.secondId = secondId;
    call.callback = callback;
    return record(std::move(call), RegisterOperation::RegisterTarget);
}

unsigned int FakeRegisterTarget::UnregisterService(const UuidVar& serviceId) {
    RegisterTargetCall call;
    call.serviceId = serviceId;
    return record(std::move(call), RegisterOperation::UnregisterService);
}

unsigned int FakeRegisterTarget::UnregisterTarget(const UuidVar& serviceId,
                                                  const UuidVar& secondId) {
    RegisterTargetCall call;
    call.serviceId = serviceId;
    call.secondId = secondId;
    return record(std::move(call), RegisterOperation::UnregisterTarget);
}

void FakeRegisterTarget::setResult(RegisterOperation operation, unsigned int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Holds for later calls of the operation until set again. A failure code makes them leave the
    // tables as they are.
    m_results[static_cast<int>(operation)] = result;
}

std::vector<std::string> FakeRegisterTarget::operations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const RegisterTargetCall& call : m_calls) {
        names.push_back(call.operation);
    }
    return names;
}

std::vector<RegisterTargetCall> FakeRegisterTarget::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

bool FakeRegisterTarget::waitForOperations(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is that of the whole log, queries included, not of calls made from now on, so this
    // returns at once when enough are there. False means the timeout passed with fewer.
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
}

CountedRef<IRpcTargetCallback> FakeRegisterTarget::targetCallback(const UuidVar& serviceId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searched from the back, so with several targets of one service the latest registration wins.
    // The returned holder has its own reference and stays usable after the target is unregistered.
    for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it) {
        if (it->serviceId == serviceId) {
            return it->callback;
        }
    }
    return {};
}

CountedRef<IRpcTargetCallback> FakeRegisterTarget::targetCallback() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets.empty() ? CountedRef<IRpcTargetCallback>() : m_targets.back().callback;
}

std::size_t FakeRegisterTarget::registeredTargets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets.size();
}

// ---- FakeRpcCall ----

FakeRpcCall::FakeRpcCall() : CountedObject({IID_IRpcCall}) {}

FakeRpcCall::~FakeRpcCall() = default;

unsigned int FakeRpcCall::Call(const RpcAddress& address, std::uint32_t operationType,
                               std::uint32_t method, const BlobVar& parameters,
                               const BlobVar& metaInfo) {
    RecordedRpcCall call;
    call.address = address;
    call.operationType = operationType;
    call.method = method;
    call.parameters = parameters;
    call.metaInfo = metaInfo;
    call.threadId = Platform::CurrentThreadId();

    unsigned int result = HMI_S_OK;
    ResultFunction function;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Queued results come first, one per call, then the function, then the default. With one
        // result queued and a function set, the first call takes the queued one and the second
        // asks the function.
        if (!m_queuedResults.empty()) {
            result = m_queuedResults.front();
            m_queuedResults.pop_front();
        } else if (m_resultFunction) {
            // Copied, so that setResultFunction() can replace the member while this call still
            // runs the old one.
            function = m_resultFunction;
        } else {
            result = m_defaultResult;
        }
    }
    // Runs without the lock: the function may call back into this double, and calls from several
    // threads do not wait for each other's answers.
    if (function) {
        result = function(call);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged after the answer is known, so the function does not find its own call in calls(),
        // and concurrent calls are listed in the order they finish, not the order they began.
        m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
    return result;
}

void FakeRpcCall::queueResult(unsigned int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queuedResults.push_back(result);
}

void FakeRpcCall::setResultFunction(ResultFunction function) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls already under way may still run the previous function, so whatever it captured must
    // outlive them.
    m_resultFunction = std::move(function);
}

void FakeRpcCall::setDefaultResult(unsigned int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultResult = result;
}

std::vector<RecordedRpcCall> FakeRpcCall::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::size_t FakeRpcCall::callCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

bool FakeRpcCall::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A counted call has its result decided already, though Call() may not have returned to its
    // caller yet.
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
}

// ---- FakeRuntimeInfo ----

FakeRuntimeInfo::FakeRuntimeInfo(std::uint32_t ownSystemId)
    : CountedObject({IID_IHmiRuntimeInfo}), m_ownSystemId(ownSystemId) {}

FakeRuntimeInfo::~FakeRuntimeInfo() = default;

unsigned int FakeRuntimeInfo::GetRuntimeName(TextVar& out) {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    out = TextVar(m_runtimeName.c_str());
    return HMI_S_OK;
}

std::uint32_t FakeRuntimeInfo::GetOwnSystemId() {
    m_ownSystemIdReads.fetch_add(1);
    return m_ownSystemId.load();
}

void FakeRuntimeInfo::setRuntimeName(const char* name) {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    m_runtimeName = name;
}

// ---- FakeRuntime ----

const UuidVar& InterfaceId(RuntimeInterface which) {
    switch (which) {
        case RuntimeInterface::RegisterTarget:
            return IID_IRegisterTarget;
        case RuntimeInterface::RpcCall:
            return IID_IRpcCall;
        case RuntimeInterface::RuntimeInfo:
            return IID_IHmiRuntimeInfo;
    }
    return IID_IHmiUnknown;
}

FakeRuntime::FakeRuntime(std::uint32_t ownSystemId)
    : m_registerTarget(MakeCounted<FakeRegisterTarget>()),
      m_rpcCall(MakeCounted<FakeRpcCall>()),
      m_runtimeInfo(MakeCounted<FakeRuntimeInfo>(ownSystemId)) {
    // Whatever an earlier test left installed must not answer for this one.
    CHmiRuntime::Reset();
    installInterface(RuntimeInterface::RegisterTarget);
    installInterface(RuntimeInterface::RpcCall);
    installInterface(RuntimeInterface::RuntimeInfo);
    // Set last, so the runtime does not count as running before all three interfaces are
    // installed.
    CHmiRuntime::SetRunning(true);
}

FakeRuntime::~FakeRuntime() {
    // Runs before the members let go of the doubles, so the reset happens while they still exist.
    CHmiRuntime::Reset();
}

// The pointer carries no reference of its own; this object keeps the doubles alive.
IHmiUnknown* FakeRuntime::object(RuntimeInterface which) const {
    switch (which) {
        case RuntimeInterface::RegisterTarget:
            return m_registerTarget.get();
        case RuntimeInterface::RpcCall:
            return m_rpcCall.get();
        case RuntimeInterface::RuntimeInfo:
            return m_runtimeInfo.get();
    }
    return nullptr;
}

void FakeRuntime::removeInterface(RuntimeInterface which) {
    // The double itself stays owned here, so installInterface() can put the same one back with its
    // log intact.
    CHmiRuntime::SetInterface(InterfaceId(which), nullptr);
}

void FakeRuntime::installInterface(RuntimeInterface which) {
    CHmiRuntime::SetInterface(InterfaceId(which), object(which));
}

void FakeRuntime::setRunning(bool running) {
    CHmiRuntime::SetRunning(running);
}

}  // namespace Testing
}  // namespace Hmi
