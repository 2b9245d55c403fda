// Switching levels and flags from outside.
#include <algorithm>

#include "hmi/trace_control.h"
#include "trace_spec.h"
#include "trace_state.h"

namespace Tracing {

// An empty module name is ignored. The state's lock is taken here because SetModuleLocked works on
// shared state.
void SetModuleTrace(const std::string& module, unsigned level,
                    const std::vector<std::string>& flags) {
    if (module.empty()) {
        return;
    }
    Detail::TraceState& state = Detail::TraceState::Instance();
    Hmi::LockGuard lock(state.lock);
    state.SetModuleLocked(module, level, flags);
}

bool ApplyTraceSpec(const std::string& spec, std::string* error) {
    std::vector<Detail::TraceSpecEntry> entries;
    // Parsing finishes before the lock is taken and before anything is applied, so a spec that
    // fails to parse changes no setting.
    if (!Detail::ParseTraceSpec(spec, &entries, error)) {
        return false;
    }
    Detail::TraceState& state = Detail::TraceState::Instance();
    // Held across the whole loop, so other holders of the lock see all entries applied or none.
    Hmi::LockGuard lock(state.lock);
    for (const Detail::TraceSpecEntry& entry : entries) {
        state.SetModuleLocked(entry.module, entry.level, entry.flags);
    }
    return true;
}

void ResetAllTraceSettings() {
    Detail::TraceState& state = Detail::TraceState::Instance();
    Hmi::LockGuard lock(state.lock);
    // The settings go first, so that the refresh of each module finds none left. The callback
    // threshold keeps its value.
    state.settings.clear();
    for (auto& entry : state.modules) {
        state.RefreshLevelLocked(*entry.second);
    }
}

// A negative threshold is stored as 0, and then a client call of 1 us already counts as too long.
// The value is stored and loaded without the state's lock.
void SetCallbackDurationThreshold(std::chrono::microseconds threshold) {
    Detail::TraceState::Instance().callbackThresholdUs.store(
        std::max<std::int64_t>(threshold.count(), 0));
}

std::chrono::microseconds CallbackDurationThreshold() {
    return std::chrono::microseconds(Detail::TraceState::Instance().callbackThresholdUs.load());
}

}  // namespace Tracing
