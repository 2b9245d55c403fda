// CHmiRuntime: the runtime's state and the interfaces it hands out by id. A host (or a test)
// installs its own IRegisterTarget, IRpcCall and IHmiRuntimeInfo and switches the running state.
#pragma once

#include <cstdint>

#include "hmi/platform.h"
#include "hmi/text_var.h"
#include "hmi/unknown.h"

namespace Hmi {

class IHmiRuntimeInfo : public IHmiUnknown {
  public:
    virtual unsigned int GetRuntimeName(TextVar& out) = 0;  // 4
    virtual std::uint32_t GetOwnSystemId() = 0;             // 5
};

class HMI_FRAMEWORK_API CHmiRuntime {
  public:
    // Nonzero while the runtime runs.
    static unsigned int IsRunning();
    static void SetRunning(bool running);

    // The installed object for `iid`, with a reference added; HMI_E_NOINTERFACE when none is
    // installed, HMI_E_POINTER for a null out-pointer.
    static unsigned int GetInterface(const UuidVar& iid, IHmiUnknown** out);
    // Installs `object` for `iid` (adding a reference, releasing the one it replaces); null
    // removes it.
    static void SetInterface(const UuidVar& iid, IHmiUnknown* object);
    // Removes every installed object and sets the running state back to its default (running).
    static void Reset();
};

}  // namespace Hmi
