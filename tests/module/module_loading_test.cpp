// The built module, loaded by path through its two exports as the runtime loads it.
#include <gtest/gtest.h>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/char_string.h"
#include "hmi/component.h"
#include "hmi/event.h"
#include "hmi/interface_ids.h"
#include "hmi/platform.h"
#include "hmi/proxy_interface.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/trace_control.h"
#include "hmi/uuid.h"
#include "module/entry_points.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/table_configuration_reader.h"
#include "support/trace_capture.h"

using namespace Hmi;

namespace {

// The class id the module's Create accepts in these tests; a random one is refused below.
const Uuid kProxyClass = UuidVar("215CDD59-FB61-4653-BCCD-561AF452D057").value();

// Keeps the module's library open for one scope and looks up its two exports by name. Closing the
// library makes both function pointers and the code of objects created through them invalid, so
// references must be released before the holder goes. It can't be copied, because two holders
// would close one handle twice.
class LoadedModule {
  public:
    LoadedModule() : m_library(Platform::OpenLibrary(HMI_MODULE_PATH)) {
        if (m_library != nullptr) {
            create =
                reinterpret_cast<HmiCreateFunction>(Platform::LibrarySymbol(m_library, "Create"));
            canUnload = reinterpret_cast<HmiCanUnloadAssemblyFunction>(
                Platform::LibrarySymbol(m_library, "CanUnloadAssembly"));
        }
    }
    ~LoadedModule() {
        if (m_library != nullptr) {
            Platform::CloseLibrary(m_library);
        }
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // False when the library didn't open or lacks either export. The pointers may then be null, so
    // tests assert this before calling through them.
    bool loaded() const {
        return m_library != nullptr && create != nullptr && canUnload != nullptr;
    }

    HmiCreateFunction create = nullptr;
    HmiCanUnloadAssemblyFunction canUnload = nullptr;

  private:
    void* m_library;
};

}  // namespace

// One test, in one process, because the module counts what it delivered since it was loaded.
TEST(ModuleLoading, CreateQueryAndReleaseThroughTheExports) {
    // Set up before the module is loaded and asked only after the inner block has unloaded it, so
    // objects freed by the unloading don't count as leaked.
    Testing::LiveObjectCheck objects;
    {
        LoadedModule module;
        ASSERT_TRUE(module.loaded()) << Platform::LastLibraryError();
        EXPECT_EQ(module.canUnload(), 1u);

        // Failed creations deliver nothing.
        IHmiUnknown* out = nullptr;
        // The class id is a known one, and null settings are accepted in the next test, so the
        // missing out pointer is what gets refused.
        EXPECT_EQ(module.create(kProxyClass, CharString("P"), CharString(""), nullptr, nullptr),
                  HMI_E_POINTER);
        EXPECT_EQ(module.create(UuidVar(Uuid::createUuid()).value(), CharString("P"),
                                CharString(""), nullptr, &out),
                  HMI_E_CLASS_NOT_AVAILABLE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(module.canUnload(), 1u);

        auto* settings = new Testing::TableConfigurationReader();
        settings->setText("HierarchyProxy", "ThreadingModel", "MTA");
        IHmiUnknown* first = nullptr;
        IHmiUnknown* second = nullptr;
        ASSERT_EQ(module.create(kProxyClass, CharString("HierarchyProxy"), CharString(""), settings,
                                &first),
                  HMI_S_OK);
        ASSERT_EQ(
            module.create(kProxyClass, CharString("Second"), CharString(""), settings, &second),
            HMI_S_OK);
        // The test owns the reference that came with new and gives it up once both creations are
        // done.
        settings->Release();
        EXPECT_EQ(module.canUnload(), 0u);

        // Context ids run 1, 2, 3 across the proxies of a freshly loaded module.
        IHmiUnknown* firstProxy = nullptr;
        IHmiUnknown* secondProxy = nullptr;
        // QueryInterface returns the requested interface typed as IHmiUnknown. The casts to
        // IHmiProxy below therefore fit these two pointers, not first and second, which point at
        // another base of the object.
        ASSERT_EQ(first->QueryInterface(IID_IHmiProxy, &firstProxy), HMI_S_OK);
        ASSERT_EQ(second->QueryInterface(IID_IHmiProxy, &secondProxy), HMI_S_OK);
        EXPECT_EQ(static_cast<IHmiProxy*>(firstProxy)->NewContextId(), 1u);
        EXPECT_EQ(static_cast<IHmiProxy*>(secondProxy)->NewContextId(), 2u);
        EXPECT_EQ(static_cast<IHmiProxy*>(firstProxy)->NewContextId(), 3u);
        EXPECT_EQ(*static_cast<IHmiProxy*>(firstProxy)->GetProxyName(),
                  CharString("HierarchyProxy"));
        // Creation and query left two references on each proxy. Release reports what remains, so
        // it answers 1 here and 0 for the last one below.
        EXPECT_EQ(firstProxy->Release(), 1);
        EXPECT_EQ(secondProxy->Release(), 1);

        EXPECT_EQ(first->Release(), 0);
        EXPECT_EQ(second->Release(), 0);
        // Delivered once means not unloadable for as long as it stays loaded.
        EXPECT_EQ(module.canUnload(), 0u);
    }
    EXPECT_EQ(objects.leaked(), 0);
}

// A deactivation handed to the module's worker may still be running when the module is
// unloaded; unloading waits for the worker instead of pulling the code from under it.
TEST(ModuleLoading, UnloadingWaitsForTheDeactivationWorker) {
    Testing::LiveObjectCheck objects;
    // The capture and the trace setting are in place before the module loads, since the worker's
    // messages are what show at the end how the unloading went.
    Testing::TraceCapture capture;
    Tracing::SetModuleTrace("ProxyDeactivator", 0, {"Work"});
    {
        Testing::FakeRuntime runtime;
        // Taken before the load and compared after the unload, so the test doesn't depend on what
        // was attached already.
        const std::size_t attached = ORTAEventHelper::AttachedCount();
        {
            LoadedModule module;
            ASSERT_TRUE(module.loaded()) << Platform::LastLibraryError();
            IHmiUnknown* proxy = nullptr;
            ASSERT_EQ(module.create(kProxyClass, CharString("P"), CharString(""), nullptr, &proxy),
                      HMI_S_OK);
            IHmiUnknown* component = nullptr;
            IHmiUnknown* target = nullptr;
            ASSERT_EQ(proxy->QueryInterface(IID_IHmiComponent, &component), HMI_S_OK);
            ASSERT_EQ(proxy->QueryInterface(IID_IRpcTargetCallback, &target), HMI_S_OK);
            ASSERT_EQ(static_cast<IHmiComponent*>(component)->Activate(nullptr), HMI_S_OK);
            {
                Testing::RpcThreads rpc(1);
                // The answer and the Deactivate call share one job so that they run on the same
                // thread; called from the test's own thread, Deactivate would not come from an RPC
                // thread. The job uses component and target by reference, so their release has to
                // wait until it is done.
                rpc.post([&] {
                    // An answer makes this an RPC thread of the module; the deactivation asked
                    // for here moves to the worker.
                    RpcAddress stray;
                    // No read was issued, so the answer carries null data and zero lengths; only
                    // its arrival on this thread matters.
                    static_cast<IRpcTargetCallback*>(target)->OnRpcCallback(
                        stray, 1, kHierarchyReadMethod, nullptr, nullptr, 0, 0);
                    EXPECT_EQ(static_cast<IHmiComponent*>(component)->Deactivate(), HMI_S_OK);
                });
                // This waits for the posted job, not for the module's worker. HMI_S_OK from
                // Deactivate doesn't mean the deactivation has finished, so it may still be
                // running when the block below ends.
                ASSERT_TRUE(rpc.waitIdle());
            }
            target->Release();
            component->Release();
            proxy->Release();
        }  // unloaded here
        // A registration left behind would point into code that is no longer loaded.
        EXPECT_EQ(ORTAEventHelper::AttachedCount(), attached);
        EXPECT_EQ(runtime.registerTarget().registeredTargets(), 0u);
    }
    EXPECT_TRUE(capture.contains("Deactivator Workthread - Issuing deactivation call 1"));
    // Whether the destructor meets a worker still running is a matter of timing, so this message
    // may be missing. If it is there, the worker must also have sent its notice, or the destructor
    // would have waited for nothing.
    if (capture.contains(
            "Deactivation thread possibly still running, when destructing ProxyDeactivator")) {
        EXPECT_TRUE(capture.contains("Deactivator Workthread - Notify for the waiting destructor"));
    }
    EXPECT_EQ(objects.leaked(), 0);
}
