// The client component tested with the installed host: the simulated runtime in this process,
// the installed module loaded through its exports, one hierarchy read of the demo plant. With
// --remote the demo plant's system answers from an installed `hmi-host serve` child instead.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hierarchy_names.h"
#include "hmi/error_text.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "host/run/hosted_proxy.h"
#include "host/runtime/module_loader.h"
#include "host/settings/settings.h"
#include "host/station/simulated_runtime.h"

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    return 1;
}

std::string Code(unsigned int code) {
    return Hmi::ErrorText::getDescription(code, true).c_str();
}

// Returns 0 when the names match and everything stopped in time, otherwise 1 through Fail.
int Run(bool remote) {
    using namespace Hmi::Host;
    const PlantSettings plant = DemoPlant();
    // A second copy, because the remote case strips the client's hierarchies while plant keeps the
    // names to compare with.
    PlantSettings client = plant;
    Hmi::Platform::BackgroundProgram server;
    if (remote) {
        std::string error;
        std::string address;
        if (!server.Start({HMI_HOST_PATH, "serve", "--quiet"}, std::string(), error)) {
            return Fail(error);
        }
        // The child's first output line is taken as the address to connect to.
        if (!server.ReadLine(address, std::chrono::seconds(20))) {
            return Fail("serve told no address");
        }
        for (SystemSettings& system : client.systems) {
            // With no local hierarchies left in the client's settings, the expected names have to
            // come from the child.
            system.hierarchies.clear();
            system.remote = RemoteSettings();
            system.remote->endpoint = address;
        }
    }
    LoadedModule module;
    std::string error;
    if (!module.Load(HMI_MODULE_PATH, error)) {
        return Fail(error);
    }
    SimulatedRuntime runtime(client);
    runtime.Start();

    HostedProxy proxy;
    if (Hmi::HmiFailed(proxy.Create(module, runtime, kDefaultInstanceName, error))) {
        return Fail(error);
    }
    const unsigned int activated = proxy.Activate();
    if (Hmi::HmiFailed(activated)) {
        return Fail("Activate: " + Code(activated));
    }

    // Starts with one reference, held by this function. It is given up with Release and not
    // delete, since the destructor is private and others may hold references too.
    auto* names = new HierarchyNames();
    const unsigned int result = proxy.GetHierarchies(names);
    // A refused call is not waited for, as no answer need follow it.
    const bool last = Hmi::HmiSucceeded(result) && names->WaitLast(std::chrono::seconds(10));
    // Both results are copied out before Release, after which the object may be gone.
    const std::vector<std::string> got = names->Names();
    const std::int32_t failure = names->Failure();
    names->Release();

    // The proxy and the runtime are shut down before the read is judged, so a failed read leaves
    // through the same orderly stop as a good one.
    proxy.Deactivate();
    const bool deactivated = proxy.WaitDeactivated(std::chrono::seconds(10));
    proxy.Release();
    const bool stopped = runtime.Stop();

    if (Hmi::HmiFailed(result)) {
        return Fail("GetHierarchies: " + Code(result));
    }
    if (!last) {
        return Fail("the read's last answer never came");
    }
    if (failure != 0) {
        return Fail("an answer reported " + Code(static_cast<unsigned int>(failure)));
    }
    std::vector<std::string> expected;
    // Only the first system's names are expected, and the vector comparison below also demands the
    // same order and number.
    for (const HierarchyRecord& record : plant.systems.at(0).hierarchies) {
        expected.push_back(record.name);
    }
    if (got != expected) {
        return Fail("the names differ from the demo plant's: got " + std::to_string(got.size()) +
                    " names");
    }
    if (!deactivated || !stopped) {
        return Fail("the proxy or the runtime did not stop in time");
    }
    // Checked only in the remote case, since otherwise no child was started.
    if (remote && server.Stop(false) != 0) {
        return Fail("serve did not stop cleanly");
    }
    std::printf("read %zu hierarchies of the demo plant%s\n", got.size(),
                remote ? " through serve" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at; anything other than --remote gives the local run.
    return Run(argc > 1 && std::string(argv[1]) == "--remote");
}
