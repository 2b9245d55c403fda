// Doubles of the runtime's interfaces that the proxy obtains from CHmiRuntime, and FakeRuntime,
// which installs them for the length of one test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "hmi/runtime.h"
#include "hmi/text_var.h"
#include "hmi/uuid.h"
#include "support/counted_object.h"

namespace Hmi {
namespace Testing {

// Long enough for a loaded machine; a wait that runs out means the awaited call never came.
constexpr std::chrono::milliseconds kDefaultWait{10000};

enum class RegisterOperation {
    RegisterService,
    RegisterTarget,
    UnregisterService,
    UnregisterTarget
};

// One call of FakeRegisterTarget, with the arguments of its operation (the others stay at their
// defaults).
struct RegisterTargetCall {
    std::string operation;  // "IsServiceRegistered", "RegisterService", ...
    UuidVar serviceId;
    UuidVar secondId;                        // RegisterTarget, UnregisterTarget
    ThreadingModel model = TMD_UNKNOWN;      // RegisterService
    int minThreads = 0;                      // RegisterService
    int maxThreads = 0;                      // RegisterService
    IRpcTargetCallback* callback = nullptr;  // RegisterTarget; for comparison only
    unsigned int result = HMI_S_OK;          // what the fake answered
};

// IRegisterTarget that records every call. A successful RegisterTarget keeps a counted reference
// on the callback until the matching successful UnregisterTarget, as the runtime does; whatever
// is still registered is released when the double is destroyed.
class FakeRegisterTarget final : public CountedObject<IRegisterTarget> {
  public:
    FakeRegisterTarget();

    bool IsServiceRegistered(const UuidVar& serviceId) override;
    unsigned int RegisterService(const UuidVar& serviceId, ThreadingModel model, int minThreads,
                                 int maxThreads) override;
    unsigned int RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                IRpcTargetCallback* callback) override;
    unsigned int UnregisterService(const UuidVar& serviceId) override;
    unsigned int UnregisterTarget(const UuidVar& serviceId, const UuidVar& secondId) override;

    // The result the operation answers from now on (HMI_S_OK at the start).
    void setResult(RegisterOperation operation, unsigned int result);

    std::vector<std::string> operations() const;
    std::vector<RegisterTargetCall> calls() const;
    // True once at least `count` calls have been recorded.
    bool waitForOperations(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);

    // The callback registered for `serviceId` (any second id), with a reference for the caller;
    // empty when none is registered.
    CountedRef<IRpcTargetCallback> targetCallback(const UuidVar& serviceId) const;
    // The callback registered last and still registered.
    CountedRef<IRpcTargetCallback> targetCallback() const;
    std::size_t registeredTargets() const;

  private:
    struct Target {
        UuidVar serviceId;
        UuidVar secondId;
        CountedRef<IRpcTargetCallback> callback;
    };

    ~FakeRegisterTarget() override;

    unsigned int record(RegisterTargetCall call, RegisterOperation operation);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RegisterTargetCall> m_calls;
    unsigned int m_results[4] = {HMI_S_OK, HMI_S_OK, HMI_S_OK, HMI_S_OK};
    std::vector<UuidVar> m_services;
    std::vector<Target> m_targets;
};

// One call of FakeRpcCall: copies of everything the caller passed.
struct RecordedRpcCall {
    RpcAddress address;
    std::uint32_t operationType = 0;
    std::uint32_t method = 0;
    BlobVar parameters;
    BlobVar metaInfo;
    std::uint32_t threadId = 0;  // Platform::CurrentThreadId of the caller
};

// IRpcCall that records every call and answers with a result only. It never calls back inside
// Call: answers go through RpcThreads, as the runtime delivers them on its own threads.
class FakeRpcCall final : public CountedObject<IRpcCall> {
  public:
    using ResultFunction = std::function<unsigned int(const RecordedRpcCall&)>;

    FakeRpcCall();

    unsigned int Call(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      const BlobVar& parameters, const BlobVar& metaInfo) override;

    // Results are taken from the queue first, one per call; with the queue empty the function
    // decides, and without one the default result (HMI_S_OK at the start). The function runs on
    // the caller's thread, outside the double's lock; it may post an answer to RpcThreads but
    // must not deliver one itself.
    void queueResult(unsigned int result);
    void setResultFunction(ResultFunction function);
    void setDefaultResult(unsigned int result);

    std::vector<RecordedRpcCall> calls() const;
    std::size_t callCount() const;
    // True once at least `count` calls have been recorded.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);

  private:
    ~FakeRpcCall() override;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecordedRpcCall> m_calls;
    std::deque<unsigned int> m_queuedResults;
    ResultFunction m_resultFunction;
    unsigned int m_defaultResult = HMI_S_OK;
};

// IHmiRuntimeInfo with a settable own system number and name.
class FakeRuntimeInfo final : public CountedObject<IHmiRuntimeInfo> {
  public:
    explicit FakeRuntimeInfo(std::uint32_t ownSystemId = 1);

    unsigned int GetRuntimeName(TextVar& out) override;
    std::uint32_t GetOwnSystemId() override;

    void setOwnSystemId(std::uint32_t systemId) { m_ownSystemId.store(systemId); }
    void setRuntimeName(const char* name);
    // How often GetOwnSystemId was asked.
    std::size_t ownSystemIdReads() const { return m_ownSystemIdReads.load(); }

  private:
    ~FakeRuntimeInfo() override;

    std::atomic<std::uint32_t> m_ownSystemId;
    std::atomic<std::size_t> m_ownSystemIdReads{0};
    mutable std::mutex m_nameMutex;
    std::string m_runtimeName = "TestRuntime";
};

enum class RuntimeInterface { RegisterTarget, RpcCall, RuntimeInfo };

// Installs the three doubles into CHmiRuntime and sets it running; on destruction resets
// CHmiRuntime, which releases its references. The doubles themselves live on while anything
// still holds them, so a leaked reference shows in LiveTestObjects().
class FakeRuntime {
  public:
    explicit FakeRuntime(std::uint32_t ownSystemId = 1);
    ~FakeRuntime();
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    FakeRegisterTarget& registerTarget() { return *m_registerTarget; }
    FakeRpcCall& rpcCall() { return *m_rpcCall; }
    FakeRuntimeInfo& runtimeInfo() { return *m_runtimeInfo; }

    // Takes the interface out of CHmiRuntime, so that asking for it fails; install puts the
    // same double back.
    void removeInterface(RuntimeInterface which);
    void installInterface(RuntimeInterface which);
    void setRunning(bool running);

  private:
    IHmiUnknown* object(RuntimeInterface which) const;

    CountedRef<FakeRegisterTarget> m_registerTarget;
    CountedRef<FakeRpcCall> m_rpcCall;
    CountedRef<FakeRuntimeInfo> m_runtimeInfo;
};

// The interface id under which CHmiRuntime hands the double out.
const UuidVar& InterfaceId(RuntimeInterface which);

}  // namespace Testing
}  // namespace Hmi
