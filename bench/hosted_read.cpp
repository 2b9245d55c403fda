/*
 * Sets up a simulated runtime with one system of benchmark records, puts counting wrappers in
 * front of three of its interfaces, then loads the module and activates one proxy in it. A read
 * enters the module counted as ours, leaves it through a wrapper that counts the runtime's work as
 * not ours, comes back through the wrapped target as ours, and ends in the client's reply, again
 * not ours. The reply wakes the caller on the last part. The wrappers must be in place before the
 * proxy is created, and the runtime must outlast the proxy.
 */
#include "hosted_read.h"

#include <chrono>
#include <utility>

#include "alloc_counter.h"
#include "bench_records.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/interface_ids.h"
#include "hmi/rpc.h"
#include "hmi/runtime.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Bench {
namespace {

constexpr char kInstance[] = "BenchProxy";
// The longest the destructor waits for the proxy to deactivate.
constexpr std::chrono::seconds kWait{10};

// The runtime's code, called by the module: not ours.
class NotOursRpcCall final : public Host::Counted<IRpcCall> {
  public:
    explicit NotOursRpcCall(Host::Ref<IRpcCall> inner)
        : Counted<IRpcCall>(IID_IRpcCall), m_inner(std::move(inner)) {}
    unsigned int Call(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      const BlobVar& parameters, const BlobVar& metaInfo) override {
        // Switches the accounting for the inner call. The module called this on a thread that was
        // counting as ours.
        Alloc::OursScope runtime(false);
        return m_inner->Call(address, operationType, method, parameters, metaInfo);
    }

  private:
    Host::Ref<IRpcCall> m_inner;
};

class NotOursRuntimeInfo final : public Host::Counted<IHmiRuntimeInfo> {
  public:
    explicit NotOursRuntimeInfo(Host::Ref<IHmiRuntimeInfo> inner)
        : Counted<IHmiRuntimeInfo>(IID_IHmiRuntimeInfo), m_inner(std::move(inner)) {}
    unsigned int GetRuntimeName(TextVar& out) override {
        Alloc::OursScope runtime(false);
        return m_inner->GetRuntimeName(out);
    }
    std::uint32_t GetOwnSystemId() override {
        Alloc::OursScope runtime(false);
        return m_inner->GetOwnSystemId();
    }

  private:
    Host::Ref<IHmiRuntimeInfo> m_inner;
};

// The module's target, called by the runtime on its RPC threads: ours.
class OursTargetCallback final : public Host::Counted<IRpcTargetCallback> {
  public:
    // Shared, not adopted: the pointer is a borrowed argument of RegisterTarget, and the wrapper
    // needs a reference of its own because the callbacks come after that call has returned.
    explicit OursTargetCallback(IRpcTargetCallback* inner)
        : Counted<IRpcTargetCallback>(IID_IRpcTargetCallback),
          m_inner(Host::Ref<IRpcTargetCallback>::share(inner)) {}
    void OnRpcCallback(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                       const BlobVar* data, const BlobVar* metaInfo, std::int32_t result,
                       std::uint32_t moreFollows) override {
        // The opposite switch to the other wrappers: this thread belongs to the runtime, and from
        // here on the module's code runs.
        Alloc::OursScope module(true);
        m_inner->OnRpcCallback(address, operationType, method, data, metaInfo, result, moreFollows);
    }
    void OnRpcIndication(const RpcAddress& address, std::uint32_t operationType,
                         std::uint32_t method, const BlobVar* data,
                         const BlobVar* metaInfo) override {
        Alloc::OursScope module(true);
        m_inner->OnRpcIndication(address, operationType, method, data, metaInfo);
    }

  private:
    Host::Ref<IRpcTargetCallback> m_inner;
};

// Besides passing calls on, this wrapper replaces the callback the module registers, which is how
// calls in the other direction get counted too.
class NotOursRegisterTarget final : public Host::Counted<IRegisterTarget> {
  public:
    explicit NotOursRegisterTarget(Host::Ref<IRegisterTarget> inner)
        : Counted<IRegisterTarget>(IID_IRegisterTarget), m_inner(std::move(inner)) {}
    bool IsServiceRegistered(const UuidVar& serviceId) override {
        Alloc::OursScope runtime(false);
        return m_inner->IsServiceRegistered(serviceId);
    }
    unsigned int RegisterService(const UuidVar& serviceId, ThreadingModel model, int minThreads,
                                 int maxThreads) override {
        Alloc::OursScope runtime(false);
        return m_inner->RegisterService(serviceId, model, minThreads, maxThreads);
    }
    unsigned int RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                IRpcTargetCallback* callback) override {
        // Set before the wrapper is allocated, so that the benchmark's own block is not charged to
        // the module.
        Alloc::OursScope runtime(false);
        // A null callback is passed on as null, without a wrapper. The local reference ends with
        // this method, so afterwards the wrapper lives by the references the runtime holds.
        const auto wrapped = Host::Ref<IRpcTargetCallback>::adopt(
            callback != nullptr ? new OursTargetCallback(callback) : nullptr);
        return m_inner->RegisterTarget(serviceId, secondId, wrapped.get());
    }
    unsigned int UnregisterService(const UuidVar& serviceId) override {
        Alloc::OursScope runtime(false);
        return m_inner->UnregisterService(serviceId);
    }
    // Targets are removed by their two ids, so the module's callback never has to be matched to
    // its wrapper.
    unsigned int UnregisterTarget(const UuidVar& serviceId, const UuidVar& secondId) override {
        Alloc::OursScope runtime(false);
        return m_inner->UnregisterTarget(serviceId, secondId);
    }

  private:
    Host::Ref<IRegisterTarget> m_inner;
};

// Returns an empty reference when the lookup fails or yields null. The cast is unchecked, so the
// caller must pair `iid` with the interface type that belongs to it.
template <typename Interface>
Host::Ref<Interface> Installed(const UuidVar& iid) {
    IHmiUnknown* object = nullptr;
    if (HmiFailed(CHmiRuntime::GetInterface(iid, &object)) || object == nullptr) {
        return Host::Ref<Interface>();
    }
    return Host::Ref<Interface>::adopt(static_cast<Interface*>(object));
}

// Puts a wrapper in front of what the runtime installed for `iid`.
template <typename Wrapper, typename Interface>
bool Wrap(const UuidVar& iid) {
    // Fetched before SetInterface replaces it, because the wrapper forwards to this object.
    // Wrapping the same id twice would put one wrapper in front of the other.
    Host::Ref<Interface> inner = Installed<Interface>(iid);
    if (!inner) {
        return false;
    }
    const auto wrapper = Host::Ref<Interface>::adopt(new Wrapper(std::move(inner)));
    CHmiRuntime::SetInterface(iid, wrapper.get());
    return true;
}

}  // namespace

Host::PlantSettings BenchPlant(std::size_t records, const std::string& model, int rpcThreads) {
    Host::PlantSettings plant;
    plant.source = "benchmark";
    plant.runtime.ownSystem = 1;
    // Equal minimum and maximum fix the number of RPC threads, so a run is not disturbed by the
    // pool growing or shrinking.
    plant.proxies[kInstance] = {{"ThreadingModel", model},
                                {"MinThreads", std::int32_t{rpcThreads}},
                                {"MaxThreads", std::int32_t{rpcThreads}}};
    Host::SystemSettings system;
    system.id = 1;
    system.serviceId = Host::DefaultServiceId();
    // A part as large as the whole system makes the answer a single part. With no records the size
    // is 1, so it is never zero.
    system.partSize = static_cast<std::uint32_t>(records != 0 ? records : 1);
    for (const Record& record : MakeRecords(records)) {
        Host::HierarchyRecord hierarchy;
        for (std::size_t i = 0; i < VeloIdentifierVar::kComponents; ++i) {
            hierarchy.id[i] = record.id.component(i);
            hierarchy.view[i] = record.view.component(i);
        }
        hierarchy.name = record.name;
        hierarchy.error = record.errorCode;
        system.hierarchies.push_back(std::move(hierarchy));
    }
    plant.systems.push_back(std::move(system));
    return plant;
}

namespace {

// With an endpoint, the system keeps its id, service and part size but loses its local records,
// and names the remote serve as their source. An empty endpoint leaves the local plant unchanged.
Host::PlantSettings ClientPlant(std::size_t records, const std::string& model, int rpcThreads,
                                const std::string& endpoint) {
    Host::PlantSettings plant = BenchPlant(records, model, rpcThreads);
    if (!endpoint.empty()) {
        Host::SystemSettings& system = plant.systems.front();
        system.hierarchies.clear();
        system.remote = Host::RemoteSettings();
        system.remote->endpoint = endpoint;
    }
    return plant;
}

}  // namespace

WaitingReply::WaitingReply() : Counted<ITamHierarchyReadReply>(IID_IHmiUnknown) {}

unsigned int WaitingReply::OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t /*systemId*/,
                                            ITamHierarchyDataConstCollection* dataConstCollection,
                                            std::uint32_t moreFollows) {
    // The module calls this client code, so its allocations must not count as the module's.
    Alloc::OursScope client(false);
    const std::size_t records =
        dataConstCollection != nullptr ? dataConstCollection->GetCount() : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Assigned, not added up, so it equals the call's total only because the answer comes in
        // one part.
        m_records = records;
        // A negative code or a missing collection counts as one failure; Call notices it by
        // comparing the counter before and after.
        if (hmiErrorCode < 0 || dataConstCollection == nullptr) {
            ++m_failures;
        }
    }
    // The flag is set after the record and failure counts are written. The getters read those
    // without the mutex, so a caller may use them only once WaitFinal has seen the flag.
    if (moreFollows == 0) {
        m_final.store(true);
        m_done.Wake();
    }
    return 0;
}

// Waiting on the flag, not just on a wake-up, means that an answer arriving before the wait is not
// lost. Clearing it afterwards readies the reply for the next call; left set, the next wait would
// return at once. One reply therefore serves one call at a time.
void WaitingReply::WaitFinal() {
    m_done.Wait([this] { return m_final.load(); });
    m_final.store(false);
}

HostedRead::HostedRead(std::size_t records, const std::string& model, int rpcThreads,
                       const std::string& endpoint)
    : m_records(records),
      m_runtime(std::make_unique<Host::SimulatedRuntime>(
          ClientPlant(records, model, rpcThreads, endpoint))) {
    // Started first, since Wrap can only replace interfaces that are already installed.
    m_runtime->Start();
    // Done before the module is loaded and the proxy created, so that the module finds the
    // wrappers when it asks for these interfaces.
    if (!Wrap<NotOursRpcCall, IRpcCall>(IID_IRpcCall) ||
        !Wrap<NotOursRegisterTarget, IRegisterTarget>(IID_IRegisterTarget) ||
        !Wrap<NotOursRuntimeInfo, IHmiRuntimeInfo>(IID_IHmiRuntimeInfo)) {
        m_error = "the runtime's interfaces are not installed";
        return;
    }
    const std::string path = Host::DefaultModulePath();
    if (!m_module.Load(path, m_error)) {
        // m_error already holds the loader's reason and is put behind the path.
        m_error = "cannot load " + path + ": " + m_error;
        return;
    }
    if (HmiFailed(m_proxy.Create(m_module, *m_runtime, kInstance, m_error))) {
        return;
    }
    if (HmiFailed(m_proxy.Activate())) {
        m_error = "the proxy did not activate";
        return;
    }
    m_hierarchy =
        Host::QueryAs<ITamHierarchy>(m_proxy.Proxy(), UuidVar(Host::kTamHierarchyInterfaceId));
    if (!m_hierarchy) {
        m_error = "the proxy has no ITamHierarchy";
        return;
    }
    const auto reply = Host::Ref<WaitingReply>::adopt(new WaitingReply());
    // Proves the whole path before anything is measured. It also catches a serve at the endpoint
    // that holds a different number of records.
    if (!CallForAll(*reply.get())) {
        m_error = "a first read did not deliver every record";
    }
}

// Runs after a failed setup too, hence the check for activation. The interface reference goes
// first, then the proxy, while the runtime still runs to complete the deactivation. The members
// are destroyed in reverse order, so the module object outlives the proxy.
HostedRead::~HostedRead() {
    m_hierarchy.reset();
    if (m_proxy.IsActivated()) {
        m_proxy.Deactivate();
        m_proxy.WaitDeactivated(kWait);
    }
    m_proxy.Release();
    m_runtime->Stop();
}

// Requires an empty Error(): after most setup failures m_hierarchy is empty, and it is used here
// unchecked.
unsigned int HostedRead::Start(ITamHierarchyReadReply& reply) {
    Alloc::OursScope module(true);
    return m_hierarchy->GetHierarchies(&reply);
}

bool HostedRead::Call(WaitingReply& reply) {
    const std::size_t failures = reply.Failures();
    unsigned int result = 0;
    {
        // The inner block ends the scope before the wait, so only the call into the module is
        // counted as ours.
        Alloc::OursScope module(true);
        result = m_hierarchy->GetHierarchies(&reply);
    }
    // A refused call is not waited for; without a final answer WaitFinal would not return.
    if (HmiFailed(result)) {
        return false;
    }
    reply.WaitFinal();
    // The counter runs over all calls of the reply, so only a change matters: 2 before and 3 after
    // means that this call failed.
    return reply.Failures() == failures;
}

bool HostedRead::CallForAll(WaitingReply& reply) {
    // The order matters: Records() describes this call only after Call has waited for the final
    // answer.
    return Call(reply) && reply.Records() == m_records;
}

}  // namespace Bench
}  // namespace Hmi
