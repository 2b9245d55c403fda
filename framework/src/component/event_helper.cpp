#include <map>
#include <utility>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/event.h"
#include "hmi/result_codes.h"

namespace Hmi {

namespace {

struct Attachment {
    IEventCallback* callback;  // one reference held
    UuidVar componentId;
};

struct EventState {
    Mutex lock;
    std::uint32_t nextCookie HMI_GUARDED_BY(lock) = 1;
    std::map<std::uint32_t, Attachment> attachments HMI_GUARDED_BY(lock);
    // Set by RefuseNextAttach: the result and cookie of the next AttachEvents.
    bool refuseNext HMI_GUARDED_BY(lock) = false;
    unsigned int refusal HMI_GUARDED_BY(lock) = HMI_S_OK;
    std::uint32_t refusalCookie HMI_GUARDED_BY(lock) = 0;
};

// Never destroyed, like the runtime's state: a late deactivation still detaches.
EventState& State() {
    static EventState* const state = new EventState;
    return *state;
}

// Whether `cookie` still names an attachment of `callback`.
bool IsAttached(EventState& state, std::uint32_t cookie, IEventCallback* callback) {
    LockGuard guard(state.lock);
    const auto it = state.attachments.find(cookie);
    return it != state.attachments.end() && it->second.callback == callback;
}

}  // namespace

unsigned int ORTAEventHelper::AttachEvents(const UuidVar& componentId, IEventCallback* callback,
                                           std::uint32_t& cookie) {
    cookie = 0;
    if (callback == nullptr) {
        return HMI_E_POINTER;
    }
    EventState& state = State();
    LockGuard guard(state.lock);
    if (state.refuseNext) {
        state.refuseNext = false;
        cookie = state.refusalCookie;
        return state.refusal;
    }
    callback->AddRef();
    // 0 stays free: it is what a component holds before it has attached.
    std::uint32_t candidate = state.nextCookie;
    while (candidate == 0 || state.attachments.count(candidate) != 0) {
        ++candidate;
    }
    state.nextCookie = candidate + 1;
    state.attachments.emplace(candidate, Attachment{callback, componentId});
    cookie = candidate;
    return HMI_S_OK;
}

void ORTAEventHelper::RefuseNextAttach(unsigned int result, std::uint32_t cookie) {
    EventState& state = State();
    LockGuard guard(state.lock);
    state.refuseNext = true;
    state.refusal = result;
    state.refusalCookie = cookie;
}

unsigned int ORTAEventHelper::DetachEvents(IEventCallback* callback, std::uint32_t cookie) {
    EventState& state = State();
    {
        LockGuard guard(state.lock);
        const auto it = state.attachments.find(cookie);
        if (callback == nullptr || it == state.attachments.end() ||
            it->second.callback != callback) {
            return HMI_E_NOT_FOUND;
        }
        state.attachments.erase(it);
    }
    callback->Release();
    return HMI_S_OK;
}

void ORTAEventHelper::RaiseEvent(std::uint32_t eventId, std::uint32_t value, const DynVar& data) {
    EventState& state = State();
    std::vector<std::pair<std::uint32_t, IEventCallback*>> receivers;
    {
        LockGuard guard(state.lock);
        receivers.reserve(state.attachments.size());
        for (auto& entry : state.attachments) {
            entry.second.callback->AddRef();
            receivers.emplace_back(entry.first, entry.second.callback);
        }
    }
    // Delivered without the lock, so a callback may attach or detach (itself or others). One
    // detached by an earlier delivery no longer gets the event.
    for (auto& receiver : receivers) {
        if (IsAttached(state, receiver.first, receiver.second)) {
            receiver.second->OnEvent(eventId, value, nullptr, data);
        }
        receiver.second->Release();
    }
}

std::size_t ORTAEventHelper::AttachedCount() {
    EventState& state = State();
    LockGuard guard(state.lock);
    return state.attachments.size();
}

}  // namespace Hmi
