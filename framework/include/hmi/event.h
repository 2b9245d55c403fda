// Runtime events: the callback a component attaches, the helper that attaches it, and the event
// numbers the framework handles.
#pragma once

#include <cstdint>

#include "hmi/dyn_var.h"
#include "hmi/platform.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"

namespace Hmi {

// Event numbers. The second value of an event is the system number it concerns (0: none); for
// the service events the event data holds the service id as its first value.
enum HmiEventId : std::uint32_t {
    HMI_EVENT_LOCAL_CONNECT = 1,
    HMI_EVENT_LOCAL_DISCONNECT = 2,
    HMI_EVENT_REMOTE_SYS_CONNECT = 3,
    HMI_EVENT_REMOTE_SYS_DISCONNECT = 4,
    HMI_EVENT_REDU_SWITCH_TO_ACTIVE = 5,
    HMI_EVENT_REDU_SWITCH_TO_PASSIVE = 6,
    HMI_EVENT_SERVICE_AVAILABLE = 7,
    HMI_EVENT_SERVICE_UNAVAILABLE = 8,
    HMI_EVENT_REDU_PASSIVE_CONNECT = 9
};

class IEventCallback : public IHmiUnknown {
  public:
    virtual void OnEvent(std::uint32_t eventId, std::uint32_t value, IHmiUnknown* source,
                         const DynVar& data) = 0;  // 4
};

class HMI_FRAMEWORK_API ORTAEventHelper {
  public:
    // Attaches `callback` (adding a reference) for the component `componentId`; stores the
    // cookie that DetachEvents takes. 0 on success.
    static unsigned int AttachEvents(const UuidVar& componentId, IEventCallback* callback,
                                     std::uint32_t& cookie);
    // Detaches the callback attached under `cookie` and releases it; HMI_E_NOT_FOUND when the
    // cookie names no attachment of that callback.
    static unsigned int DetachEvents(IEventCallback* callback, std::uint32_t cookie);
    // Delivers an event to every attached callback, on the calling thread. A callback may detach
    // itself meanwhile; each one stays alive until its delivery returns.
    static void RaiseEvent(std::uint32_t eventId, std::uint32_t value, const DynVar& data);
    // Makes the next AttachEvents fail with `result`, leaving `cookie` in its cookie: for hosts and
    // tests that play a runtime refusing to attach.
    static void RefuseNextAttach(unsigned int result, std::uint32_t cookie);
    // Number of attached callbacks.
    static std::size_t AttachedCount();
};

}  // namespace Hmi
