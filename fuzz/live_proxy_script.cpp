/*
 * Runs a byte string as a list of operations on one live proxy, then brings everything to rest and
 * checks what must hold. The first byte sets up traces, threading model and system id; after that
 * each operation takes one byte and its handler reads its own parameters. Work runs on the calling
 * thread, a second thread or the RPC threads, so reads, answers, aborts and deactivations can
 * overlap. The final checks and the release of the proxy depend on those threads and the
 * deactivation worker having finished first. The result is the first broken rule as text, or
 * empty.
 */
#include "live_proxy_script.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "deactivation/proxy_deactivator.h"
#include "dispatch/rpc_thread_list.h"
#include "hierarchy/tam_hierarchy.h"
#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/component.h"
#include "hmi/dyn_var.h"
#include "hmi/event.h"
#include "hmi/interface_ids.h"
#include "hmi/multi_object.h"
#include "hmi/ort_component.h"
#include "hmi/ort_proxy_impl.h"
#include "hmi/proxy_interface.h"
#include "hmi/request_interfaces.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/trace_control.h"
#include "host/counted.h"
#include "module/entry_points.h"
#include "module/module_counters.h"
#include "module/module_ids.h"
#include "script_reader.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/table_configuration_reader.h"
#include "tests/hierarchy/hierarchy_test_data.h"
#include "tests/read/read_reply_recorder.h"
#include "tracing/trace_flags.h"

namespace Hmi {
namespace Fuzzing {
namespace {

using Host::QueryAs;
using Testing::CountedRef;

// Every wait is bounded: a script that does not settle in this time has hung.
constexpr std::chrono::milliseconds kSettleWait{10000};
const char* const kInstance = "FuzzedProxy";

// Threads that live as long as the process: the runtime's RPC threads, known to the module as
// such, and a second thread for clients and the component side, which never delivers a callback
// and so always deactivates synchronously. Fresh threads per script could reuse the id of a
// thread the module has listed, which would make deactivations move to the worker by chance.
struct ScriptThreads {
    Testing::RpcThreads rpc{2};
    Testing::RpcThreads second{1};

    ScriptThreads() {
        // The ids are listed when Threads() is first called, which RunLiveProxyScript does before
        // it creates a proxy.
        for (std::uint32_t id : rpc.threadIds()) {
            RpcThreadList::AddRpcThread(id);
        }
    }
};

ScriptThreads& Threads() {
    // Never destroyed: the threads wait for work until the process ends.
    static ScriptThreads* const threads = new ScriptThreads();
    return *threads;
}

// Drops each record, so that the tracing code is exercised without producing output.
class DroppingSink final : public Tracing::TraceSink {
  public:
    void Write(const Tracing::TraceRecord& /*record*/) override {}
};

// Each call starts from reset settings, so nothing carries over from the script before. The one
// sink is shared by all scripts and is set even when traces are off.
void ApplyTraces(bool on) {
    static const std::shared_ptr<Tracing::TraceSink> sink = std::make_shared<DroppingSink>();
    Tracing::SetTraceSink(sink);
    Tracing::ResetAllTraceSettings();
    if (on) {
        Tracing::SetModuleTrace("ITamHierarchy", 7,
                                std::vector<std::string>(std::begin(kProxyTraceFlagNames),
                                                         std::end(kProxyTraceFlagNames)));
        Tracing::SetModuleTrace("ProxyDeactivator", 7, {"Work"});
        Tracing::SetModuleTrace("ThreadList", 7, {"Work"});
    }
}

// The blobs of well-formed answers: collections of 0 to 7 records.
const std::vector<BlobVar>& CollectionBlobs() {
    // Built once, on first use. Each blob is encoded before the next record is added, so the index
    // equals the record count: entry 0 is an empty collection and entry 3 holds three records.
    static const std::vector<BlobVar> blobs = [] {
        std::vector<BlobVar> made;
        std::vector<Testing::RecordValues> records;
        for (std::uint32_t count = 0; count < 8; ++count) {
            made.push_back(Testing::EncodeCollection(records));
            records.push_back(Testing::SampleRecord(count, "Fuzzed"));
        }
        return made;
    }();
    return blobs;
}

std::int32_t ResultCode(ScriptReader& in) {
    static const unsigned int codes[] = {HMI_S_OK,
                                         HMI_E_REQUEST_CANCELLED,
                                         IHmiRequest_ABORTED,
                                         HMI_E_SERVICE_NOT_AVAILABLE,
                                         HMI_E_DISTMAN_NOT_RUNNING,
                                         HMI_E_SYSTEM_NOT_AVAILABLE,
                                         HMI_E_SERVICE_NOT_REGISTERED,
                                         HMI_E_DUMMY_REDU_ANSWER,
                                         HMI_E_PARAMETER,
                                         1u,
                                         HMI_REPLY_BIT};
    // One byte picks from the 11 table entries by remainder, so 13 gives entry 2,
    // IHmiRequest_ABORTED. The value 255 takes a word from the script instead, which lets codes
    // outside the table occur.
    const std::uint8_t pick = in.byte();
    const unsigned int code =
        pick == 255 ? in.word() : codes[pick % (sizeof(codes) / sizeof(codes[0]))];
    return static_cast<std::int32_t>(code);
}

// An optional blob: absent, empty, a well-formed collection or raw bytes from the script.
struct OptionalBlob {
    bool present = false;
    BlobVar blob;
    // Null means that no blob is passed, which is different from passing an empty one. The pointer
    // leads into this object, so the object must outlive the call that uses it.
    const BlobVar* get() const { return present ? &blob : nullptr; }
};

OptionalBlob DataBlob(ScriptReader& in) {
    // The low two bits choose the kind and the upper six are its parameter. 14 is kind 2 with (14
    // >> 2) & 7 = 3, the collection of three records; 23 is kind 3 and asks for 23 >> 2 = 5 raw
    // bytes. The most that can be asked for is 63.
    const std::uint8_t kind = in.byte();
    OptionalBlob out;
    switch (kind & 3) {
        case 0:
            break;
        case 1:
            out.present = true;
            break;
        case 2:
            out.present = true;
            out.blob = CollectionBlobs()[(kind >> 2) & 7];
            break;
        default: {
            const std::vector<std::uint8_t> raw = in.bytes(kind >> 2);
            out.present = true;
            out.blob = BlobVar(raw.data(), raw.size());
            break;
        }
    }
    return out;
}

// A client's read: its reply object and what GetHierarchies answered, once it has.
struct ClientRead {
    CountedRef<Testing::ReadReplyRecorder> reply;  // empty for a read without reply interface
    // Stored after result, so a thread that reads true here also sees the result of the call.
    std::atomic<bool> returned{false};
    std::atomic<unsigned int> result{HMI_S_OK};
};

// Takes the pending refusal of an event attachment, if any, so that it cannot reach the next
// script.
class EventProbe final : public Testing::CountedObject<IEventCallback> {
  public:
    void OnEvent(std::uint32_t, std::uint32_t, IHmiUnknown*, const DynVar&) override {}
};

void DrainAttachRefusal() {
    auto probe = Testing::MakeCounted<EventProbe>();
    std::uint32_t cookie = 0;
    if (HmiSucceeded(
            ORTAEventHelper::AttachEvents(UuidVar(Uuid::createUuid()), probe.get(), cookie))) {
        // An attachment that succeeded has to go again, or AttachedCount() would end above the
        // value taken at the start of the script.
        ORTAEventHelper::DetachEvents(probe.get(), cookie);
    }
}

// Returns once the deactivation worker has performed and let go of everything queued so far.
void WaitForDeactivationWorker() {
    auto& deactivator = ProxyDeactivator<IHmiProxy>::s_deactivator;
    // Without a worker thread and with an empty queue there is nothing to wait for, so no marker
    // is queued.
    if (deactivator.WorkerThreadId() == 0 && deactivator.QueuedItems() == 0) {
        return;
    }
    // Items are performed in order: once this one is done, so is everything before it.
    DeactivationFunction marker = [] { return HMI_S_OK; };
    deactivator.EnqueueDeactivate(marker, true);
}

class Script {
  public:
    // Sets up the runtime and settings, then creates the proxy through the module's entry point. A
    // failure is not reported here: it stays visible in m_created and the interface pointers,
    // which run() tests.
    Script(std::uint32_t ownSystem, bool mta) : m_runtime(ownSystem) {
        auto settings = Testing::MakeCounted<Testing::TableConfigurationReader>();
        // The settings are filed under the same name that is passed to Create, and the two must
        // stay equal for the settings to belong to this proxy.
        settings->setText(kInstance, "ThreadingModel", mta ? "MTA" : "STA");
        settings->setInteger(kInstance, "MinThreads", 1);
        settings->setInteger(kInstance, "MaxThreads", 4);
        IHmiUnknown* created = nullptr;
        m_created = Create(CLSID_TamHierarchyProxy.value(), CharString(kInstance), CharString(""),
                           settings.get(), &created);
        // Takes over the reference that Create handed out. It is the one that finish() keeps to
        // the end, when the reference count must be 1.
        m_unknown = CountedRef<IHmiUnknown>::adopt(created);
        m_component = QueryAs<IHmiComponent>(created, IID_IHmiComponent);
        m_proxy = QueryAs<IHmiProxy>(created, IID_IHmiProxy);
        m_hierarchy = QueryAs<ITamHierarchy>(created, IID_ITamHierarchy);
        if (m_proxy) {
            // target() needs both ids to build an address before there is a recorded call to copy
            // one from.
            m_proxy->GetProxyId(m_proxyId);
            m_proxy->GetProxyServiceId(m_serviceId);
        }
    }

    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Runs the operations, ends the script and checks it; empty when everything held.
    std::string run(ScriptReader& in) {
        // The operations use these pointers without testing them, so nothing may run before this
        // check.
        if (HmiFailed(m_created) || !m_component || !m_proxy || !m_hierarchy) {
            return "Create did not deliver a usable proxy";
        }
        activate();
        while (!in.atEnd()) {
            step(in);
        }
        return finish();
    }

  private:
    ORTAProxyImpl& framework() const { return *ORTAProxyImpl::FromProxy(m_proxy.get()); }
    // The cast is not checked at run time; it relies on the component interface of this proxy
    // being implemented by ORTAComponent.
    ORTAComponent& component() const { return *static_cast<ORTAComponent*>(m_component.get()); }

    void activate() {
        // The result is ignored, because a script may have made the registration fail or may
        // activate a proxy that is already active.
        m_component->Activate(nullptr);
        // The runtime keeps the target it was given; answers it queued may still come after the
        // target is unregistered.
        CountedRef<IRpcTargetCallback> registered = m_runtime.registerTarget().targetCallback();
        // When no target is registered, the previous one is kept, so that late answers can still
        // be delivered to it.
        if (registered) {
            m_target = registered;
        }
    }

    void step(ScriptReader& in) {
        // The remainder maps each byte value to an operation, so any input is a valid script.
        switch (static_cast<LiveOp>(in.byte() % static_cast<std::uint8_t>(LiveOp::Count))) {
            case LiveOp::Read:
                read(in.byte());
                break;
            case LiveOp::Answer:
                answer(in);
                break;
            case LiveOp::Indication:
                indication(in);
                break;
            case LiveOp::Event:
                event(in);
                break;
            case LiveOp::Abort:
                abort(in.byte());
                break;
            case LiveOp::Deactivate:
                // An odd byte posts the call to the second thread, where it can overlap with the
                // operations that follow; an even byte completes it before the next one is read.
                if ((in.byte() & 1) != 0) {
                    // A plain pointer is enough for the task: m_component is released in finish(),
                    // after the threads have become idle.
                    IHmiComponent* component = m_component.get();
                    Threads().second.post([component] { component->Deactivate(); });
                } else {
                    m_component->Deactivate();
                }
                break;
            case LiveOp::DeactivateOnRpcThread: {
                IHmiComponent* component = m_component.get();
                // This thread is on the module's list of RPC threads, which is what moves a
                // deactivation to the worker.
                Threads().rpc.post([component] { component->Deactivate(); });
                break;
            }
            case LiveOp::Activate:
                activate();
                break;
            case LiveOp::Settle: {
                // The script chooses whether to wait for the worker as well, so later operations
                // can also meet a deactivation that is still queued.
                const bool worker = (in.byte() & 1) != 0;
                settle();
                if (worker) {
                    WaitForDeactivationWorker();
                }
                break;
            }
            case LiveOp::Runtime:
                runtime(in);
                break;
            // A remainder is less than Count, so this case is not reached; it completes the switch
            // over the enumeration.
            case LiveOp::Count:
                break;
        }
    }

    // In flags, 1 keeps the collections, 2 deactivates the proxy from the first callback, 4 leaves
    // out the reply object and 8 calls from the second thread. The next two bits queue a failure
    // for the RPC call when they are 2 or 3. So 41, binary 101001, keeps collections, calls from
    // the second thread and queues HMI_E_SYSTEM_NOT_AVAILABLE.
    void read(std::uint8_t flags) {
        auto client = std::make_shared<ClientRead>();
        if ((flags & 4) == 0) {
            client->reply = Testing::MakeCounted<Testing::ReadReplyRecorder>();
            client->reply->keepCollections = (flags & 1) != 0;
            if ((flags & 2) != 0) {
                IHmiComponent* component = m_component.get();
                client->reply->duringFirstCallback = [component] { component->Deactivate(); };
            }
        }
        switch ((flags >> 4) & 3) {
            case 2:
                m_runtime.rpcCall().queueResult(HMI_E_SYSTEM_NOT_AVAILABLE);
                break;
            case 3:
                m_runtime.rpcCall().queueResult(HMI_E_NOINTERFACE);
                break;
            default:
                break;
        }
        // Recorded before the call is made, so that finish() also checks a read that is still
        // running or never returns.
        m_clients.push_back(client);
        ITamHierarchy* hierarchy = m_hierarchy.get();
        // The copy of the shared pointer keeps the read's record alive for as long as a posted
        // call may write to it.
        auto call = [hierarchy, client] {
            client->result.store(hierarchy->GetHierarchies(client->reply.get()));
            client->returned.store(true);
        };
        if ((flags & 8) != 0) {
            Threads().second.post(call);
        } else {
            call();
        }
    }

    // The address of an answer or indication: a sent call's, the one after it, or any.
    RpcAddress target(ScriptReader& in) {
        // The low two bits choose the form: 0 builds an address with a context id from the script,
        // 1 takes a recorded call and moves to the next context id, 2 and 3 use the recorded
        // address unchanged. The other bits pick the call: with three calls, 22 has form 2 and
        // index (22 >> 2) % 3 = 2, the last one. Without recorded calls the first form is used.
        const std::uint8_t pick = in.byte();
        RpcAddress address;
        address.ServiceId = m_serviceId;
        address.ProxyId = m_proxyId;
        address.InterfaceId = IID_ITamHierarchy;
        address.TargetSystemId = m_runtime.runtimeInfo().GetOwnSystemId();
        const std::vector<Testing::RecordedRpcCall> calls = m_runtime.rpcCall().calls();
        if ((pick & 3) == 0 || calls.empty()) {
            address.ContextId = in.word();
            return address;
        }
        address = calls[(pick >> 2) % calls.size()].address;
        if ((pick & 3) == 1) {
            ++address.ContextId;
        }
        return address;
    }

    void answer(ScriptReader& in) {
        RpcAddress address = target(in);
        // The low three bits are the operation type, where 0 and 7 fetch a whole byte instead.
        // Then 8 selects the read reply method, 16 sets moreFollows, 32 and 64 replace the proxy
        // and service ids with new ones, and 128 adds a meta blob. So 26, binary 11010, is type 2
        // for the read reply method with more to follow.
        const std::uint8_t shape = in.byte();
        std::uint32_t operationType = shape & 7;
        if (operationType == 0 || operationType == 7) {
            operationType = in.byte();
        }
        const std::uint32_t method = (shape & 8) != 0 ? kHierarchyReadReplyMethod : in.byte();
        const std::uint32_t moreFollows = (shape & 16) != 0 ? 1 : 0;
        if ((shape & 32) != 0) {
            address.ProxyId = UuidVar(Uuid::createUuid());
        }
        if ((shape & 64) != 0) {
            address.ServiceId = UuidVar(Uuid::createUuid());
        }
        OptionalBlob meta;
        if ((shape & 128) != 0) {
            const std::vector<std::uint8_t> raw = in.bytes(in.byte() & 63);
            meta.present = true;
            meta.blob = BlobVar(raw.data(), raw.size());
        }
        const std::int32_t result = ResultCode(in);
        const OptionalBlob data = DataBlob(in);
        const std::uint8_t system = in.byte();
        // Zero keeps the system id that target() chose.
        if (system != 0) {
            address.TargetSystemId = system;
        }
        // Tested after the parameters are read, so a missing target does not change how many bytes
        // this operation takes.
        if (m_target) {
            Threads().rpc.deliverAnswer(m_target.get(), address, operationType, method, data.get(),
                                        meta.get(), result, moreFollows);
        }
    }

    void indication(ScriptReader& in) {
        const RpcAddress address = target(in);
        const std::uint8_t type = in.byte();
        const OptionalBlob data = DataBlob(in);
        if (m_target) {
            Threads().rpc.deliverIndication(m_target.get(), address,
                                            type == 0 ? std::uint32_t{RPC_OP_INDICATION} : type,
                                            kHierarchyReadReplyMethod, data.get(), nullptr);
        }
    }

    void event(ScriptReader& in) {
        const std::uint32_t eventId = in.byte() % 10;
        const std::uint8_t system = in.byte();
        const std::uint8_t dataKind = in.byte() % 3;
        // Two byte values are mapped to special cases: with own system 3, byte 0 gives 3, byte 1
        // gives 0 and byte 7 stays 7. The own id is asked for at this point because runtime() can
        // change it.
        std::uint32_t value = system;
        if (system == 0) {
            value = m_runtime.runtimeInfo().GetOwnSystemId();
        } else if (system == 1) {
            value = 0;
        }
        DynVar data;
        // The data names this proxy's service, an unrelated one or none, so that both matching and
        // foreign events are raised.
        if (dataKind == 1) {
            data.append(m_serviceId);
        } else if (dataKind == 2) {
            data.append(UuidVar(Uuid::createUuid()));
        }
        // Everything is captured by value, as the event may be raised after this method has
        // returned.
        Threads().rpc.post(
            [eventId, value, data] { ORTAEventHelper::RaiseEvent(eventId, value, data); });
    }

    void abort(std::uint8_t pick) {
        // The low seven bits pick one of the registered requests and 128 picks the thread: with
        // two requests, 130 aborts request 2 % 2 = 0 from the second thread.
        const std::vector<ORTAProxyMultiRequestBase*> requests = framework().SnapshotRequests();
        CountedRef<IHmiRequest> handle;
        if (!requests.empty()) {
            handle = QueryAs<IHmiRequest>(requests[(pick & 127) % requests.size()]->OuterUnknown(),
                                          IID_IHmiRequest);
        }
        // The snapshot carries a reference on each request, so all of them are released, including
        // the chosen one. The handle was obtained first and keeps that one alive by its own
        // reference.
        for (ORTAProxyMultiRequestBase* request : requests) {
            request->Release();
        }
        if (!handle) {
            return;
        }
        // The copied handle keeps the request alive until the task has run, even if the request
        // has ended meanwhile. IsPending() is called just to exercise it after an abort; its
        // answer is not used.
        auto aborting = [handle] {
            handle->Abort();
            handle->IsPending();
        };
        if ((pick & 128) != 0) {
            Threads().second.post(aborting);
        } else {
            aborting();
        }
    }

    void runtime(ScriptReader& in) {
        // These changes last beyond the operation, so finish() restores the running state and the
        // registration result before its own activation.
        switch (in.byte() % 6) {
            case 0:
                m_runtime.setRunning(true);
                break;
            case 1:
                m_runtime.setRunning(false);
                break;
            case 2:
                m_runtime.registerTarget().setResult(Testing::RegisterOperation::RegisterTarget,
                                                     HMI_E_SERVICE_NOT_REGISTERED);
                break;
            case 3:
                m_runtime.registerTarget().setResult(Testing::RegisterOperation::RegisterTarget,
                                                     HMI_S_OK);
                break;
            case 4:
                ORTAEventHelper::RefuseNextAttach(HMI_E_NOT_FOUND, in.byte());
                break;
            default:
                m_runtime.runtimeInfo().setOwnSystemId(in.byte());
                break;
        }
    }

    bool settle() {
        // The first result is stored so that the RPC threads are waited for even when the second
        // thread did not become idle. The two waits together can take up to 20 seconds.
        const bool second = Threads().second.waitIdle(kSettleWait);
        return Threads().rpc.waitIdle(kSettleWait) && second;
    }

    // Ends the script: everything in flight done, the proxy deactivated, every check made.
    std::string finish() {
        std::string broken;
        // Keeps just the first failure, as later ones may follow from it, while the remaining
        // checks and releases still run.
        auto fail = [&broken](const std::string& what) {
            if (broken.empty()) {
                broken = what;
            }
        };

        // Undoes what the script may have set through runtime(); otherwise the final activation
        // could fail by the script's own choice.
        m_runtime.setRunning(true);
        m_runtime.registerTarget().setResult(Testing::RegisterOperation::RegisterTarget, HMI_S_OK);
        if (!settle()) {
            // Nothing below is safe while tasks still run.
            std::fprintf(stderr, "live proxy: the threads did not become idle\n");
            std::abort();
        }
        // Idle threads do not mean an empty worker queue, since deactivations made on RPC threads
        // may still be waiting there.
        WaitForDeactivationWorker();
        DrainAttachRefusal();

        // Deactivation at the end of every script; a proxy that is not activated is activated
        // first, so that reads it accepted meanwhile are ended as well.
        if (!component().IsActivated()) {
            const unsigned int activated = m_component->Activate(nullptr);
            if (HmiFailed(activated)) {
                fail("the final activation failed: " + std::to_string(activated));
            }
        }
        const unsigned int deactivated = m_component->Deactivate();
        if (HmiFailed(deactivated)) {
            fail("the final deactivation failed: " + std::to_string(deactivated));
        }
        // The final deactivation can itself lead to callbacks and queued work, so both waits are
        // repeated before the counts are read.
        settle();
        WaitForDeactivationWorker();

        if (framework().RequestCount() != 0) {
            fail(std::to_string(framework().RequestCount()) + " requests left registered");
        }
        if (framework().CallbacksInProgress() != 0) {
            fail("callbacks still counted in progress");
        }
        if (m_runtime.registerTarget().registeredTargets() != 0) {
            fail("an RPC target left registered");
        }
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            const ClientRead& client = *m_clients[i];
            const std::string name = "client " + std::to_string(i) + ": ";
            // While the call is still out, its result and reply say nothing final, so the other
            // checks are skipped for this client.
            if (!client.returned.load()) {
                fail(name + "GetHierarchies did not return");
                continue;
            }
            if (!client.reply) {
                continue;
            }
            const Testing::ReadReplyRecorder& reply = *client.reply;
            if (reply.finals() > 1) {
                fail(name + std::to_string(reply.finals()) + " final callbacks");
            }
            if (reply.afterFinal() != 0) {
                fail(name + "a callback after the final one");
            }
            // An accepted read is owed exactly one final callback; a refused one may have none,
            // and more than one was already reported above.
            if (HmiSucceeded(client.result.load()) && reply.finals() == 0) {
                fail(name + "an accepted read without a final callback");
            }
            // The single reference expected is the one in client.reply, so a count of 3 is
            // reported as 2 more.
            if (reply.references() != 1) {
                fail(name + "the reply is still referenced " +
                     std::to_string(reply.references() - 1) + " more times");
            }
        }
        // The proxy is about to go; a callback from its release must not deactivate it.
        for (const auto& client : m_clients) {
            if (client->reply) {
                client->reply->duringFirstCallback = nullptr;
            }
        }

        // Ours must be the last reference on the proxy.
        const ORTAComponent& proxy = component();
        m_target.reset();
        m_hierarchy.reset();
        m_proxy.reset();
        m_component.reset();
        if (proxy.RefCount() != 1) {
            fail("the proxy is still referenced " + std::to_string(proxy.RefCount() - 1) +
                 " more times");
        }
        // Releasing the proxy comes before clearing the clients, so that a callback made during
        // its release still finds the reply objects.
        m_unknown.reset();
        m_clients.clear();
        return broken;
    }

    // Declared first and so destroyed last: when run() returns early, the references below are
    // released while the runtime still exists.
    Testing::FakeRuntime m_runtime;
    unsigned int m_created = HMI_E_POINTER;
    CountedRef<IHmiUnknown> m_unknown;
    CountedRef<IHmiComponent> m_component;
    CountedRef<IHmiProxy> m_proxy;
    CountedRef<ITamHierarchy> m_hierarchy;
    CountedRef<IRpcTargetCallback> m_target;
    UuidVar m_proxyId;
    UuidVar m_serviceId;
    std::vector<std::shared_ptr<ClientRead>> m_clients;
};

}  // namespace

std::string RunLiveProxyScript(const std::uint8_t* data, std::size_t size) {
    ScriptThreads& threads = Threads();
    (void)threads;
    ScriptReader in(data, size);
    // In the setup byte, 1 turns traces on, 2 selects MTA and the next two bits give an own system
    // id from 1 to 4. So 10, binary 1010, means no traces, MTA and system 1 + 2 = 3.
    const std::uint8_t setup = in.byte();
    ApplyTraces((setup & 1) != 0);

    // The counters span the whole process and many scripts, so they are compared with their values
    // at the start and not with zero.
    const long objectsAtStart = Testing::LiveTestObjects();
    const std::size_t attachedAtStart = ORTAEventHelper::AttachedCount();
    const std::uint32_t deliveredAtStart = s_objectCount.load();
    std::string broken;
    {
        // The inner scope destroys the script, with its runtime and references, before the
        // counters are read again.
        Script script(1 + ((setup >> 2) & 3), (setup & 2) != 0);
        broken = script.run(in);
    }
    ApplyTraces(false);
    // A broken rule is returned before the leak checks, whose findings could merely be its
    // consequence.
    if (!broken.empty()) {
        return broken;
    }
    if (Testing::LiveTestObjects() != objectsAtStart) {
        return std::to_string(Testing::LiveTestObjects() - objectsAtStart) +
               " test objects outlived the script";
    }
    if (ORTAEventHelper::AttachedCount() != attachedAtStart) {
        return "an event attachment outlived the script";
    }
    // The count must stay one higher although the proxy is already gone: it counts deliveries, not
    // living objects. If it was 5 at the start, it must be 6 here.
    if (s_objectCount.load() != deliveredAtStart + 1 || CanUnloadAssembly() != 0) {
        return "the module did not count the one proxy it delivered";
    }
    return std::string();
}

}  // namespace Fuzzing
}  // namespace Hmi
