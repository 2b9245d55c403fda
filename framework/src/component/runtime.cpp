#include "hmi/runtime.h"

#include <atomic>
#include <map>
#include <utility>

#include "hmi/annotated_mutex.h"
#include "hmi/read_mostly_mutex.h"
#include "hmi/result_codes.h"

namespace Hmi {

namespace {

struct RuntimeState {
    std::atomic<bool> running{true};
    // Shared by the lookups of every call, of every client thread: each reader counts itself on
    // a line of its own.
    ReadMostlyMutex lock;
    std::map<Uuid, IHmiUnknown*> interfaces HMI_GUARDED_BY(lock);  // one reference held on each
};

// Never destroyed: a detached deactivation worker may still ask for interfaces while the
// process tears its statics down.
RuntimeState& State() {
    static RuntimeState* const state = new RuntimeState;
    return *state;
}

}  // namespace

unsigned int CHmiRuntime::IsRunning() {
    return State().running.load() ? 1u : 0u;
}

void CHmiRuntime::SetRunning(bool running) {
    State().running.store(running);
}

unsigned int CHmiRuntime::GetInterface(const UuidVar& iid, IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    RuntimeState& state = State();
    SharedLockGuard guard(state.lock);
    const auto it = state.interfaces.find(iid.value());
    if (it == state.interfaces.end()) {
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }
    // Counted while the lock is held, so a concurrent SetInterface cannot free it in between.
    it->second->AddRef();
    *out = it->second;
    return HMI_S_OK;
}

void CHmiRuntime::SetInterface(const UuidVar& iid, IHmiUnknown* object) {
    if (object != nullptr) {
        object->AddRef();
    }
    IHmiUnknown* replaced = nullptr;
    {
        RuntimeState& state = State();
        LockGuard guard(state.lock);
        if (object != nullptr) {
            IHmiUnknown*& slot = state.interfaces[iid.value()];
            replaced = slot;
            slot = object;
        } else {
            const auto it = state.interfaces.find(iid.value());
            if (it != state.interfaces.end()) {
                replaced = it->second;
                state.interfaces.erase(it);
            }
        }
    }
    // Released outside the lock: the last Release may run code that asks the runtime again.
    if (replaced != nullptr) {
        replaced->Release();
    }
}

void CHmiRuntime::Reset() {
    std::map<Uuid, IHmiUnknown*> removed;
    {
        RuntimeState& state = State();
        LockGuard guard(state.lock);
        removed.swap(state.interfaces);
        state.running.store(true);
    }
    for (auto& entry : removed) {
        entry.second->Release();
    }
}

}  // namespace Hmi
