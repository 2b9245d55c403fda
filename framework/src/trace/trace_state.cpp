/*
 * Holds the process-wide trace settings and turns them into the level word that each module is
 * filtered by. The first call of Instance builds the state, and its constructor reads the
 * environment before anyone can see the object. Settings are stored by module name, whether or not
 * such a module exists yet, and RefreshLevelLocked combines a setting with the module's own flag
 * names.
 */
#include "trace_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "trace_spec.h"

namespace Tracing {
namespace Detail {

namespace {

// Upper bound for the threshold from the environment: a day, far beyond any callback.
constexpr unsigned long long kMaxThresholdMs = 24ull * 60 * 60 * 1000;

// Accepts plain decimal digits from 0 up to kMaxThresholdMs; an empty text already fails the first
// test.
bool ParseMilliseconds(const char* text, unsigned long long* value) {
    if (text[0] < '0' || text[0] > '9') {
        return false;  // strtoull would accept a sign or blanks
    }
    char* end = nullptr;
    // strtoull reports overflow through errno and doesn't reset it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > kMaxThresholdMs) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

TraceState& TraceState::Instance() {
    // Never deleted: module statics end their engines during static destruction, in any order.
    static TraceState* const state = new TraceState();
    return *state;
}

TraceState::TraceState() {
    ApplyEnvironment();
}

void TraceState::ApplyEnvironment() {
    if (const char* spec = std::getenv("HMI_TRACE")) {
        std::vector<TraceSpecEntry> entries;
        std::string error;
        if (ParseTraceSpec(spec, &entries, &error)) {
            // Nobody else sees the state yet; taken all the same, as every setting is stored.
            Hmi::LockGuard guard(lock);
            // Later entries replace earlier ones: "A=3,A=1" leaves A at level 1.
            for (const TraceSpecEntry& entry : entries) {
                SetModuleLocked(entry.module, entry.level, entry.flags);
            }
        } else {
            std::fprintf(stderr, "HMI_TRACE ignored: %s\n", error.c_str());
        }
    }
    if (const char* threshold = std::getenv("HMI_TRACE_CALLBACK_THRESHOLD_MS")) {
        unsigned long long ms = 0;
        if (ParseMilliseconds(threshold, &ms)) {
            callbackThresholdUs.store(static_cast<std::int64_t>(ms) * 1000);
        } else {
            std::fprintf(stderr,
                         "HMI_TRACE_CALLBACK_THRESHOLD_MS ignored: \"%s\" is not a number "
                         "of milliseconds\n",
                         threshold);
        }
    }
}

// Bits 0 to 2 carry the level and bits from kFirstFlagNumber up carry the flags. Level 3 with the
// module's second flag set gives 3 | 1 << 5 = 35. Without a setting the word is 0. The shift needs
// a module to have at most 28 flag names, numbers 4 to 31.
void TraceState::RefreshLevelLocked(ModuleState& module) const {
    std::uint32_t word = 0;
    const auto found = settings.find(module.name);
    if (found != settings.end()) {
        const ModuleSetting& setting = found->second;
        word = setting.level & 7u;
        for (std::size_t i = 0; i < module.flags.size(); ++i) {
            if (setting.flags.count(module.flags[i]) != 0) {
                word |= std::uint32_t{1} << (kFirstFlagNumber + i);
            }
        }
    }
    module.level.store(word, std::memory_order_relaxed);
}

void TraceState::SetModuleLocked(const std::string& module, unsigned level,
                                 const std::vector<std::string>& flags) {
    // Replaces the whole setting, so flags from an earlier call are dropped, not merged.
    settings[module] =
        ModuleSetting{std::min(level, 7u), std::set<std::string>(flags.begin(), flags.end())};
    // The map is keyed by subsystem and name, so several modules can match and all entries are
    // scanned.
    for (auto& entry : modules) {
        if (entry.second->name == module) {
            RefreshLevelLocked(*entry.second);
        }
    }
}

// The pointer leads into the map and holds only until the entry is erased, so use it under the
// same lock.
const EngineEntry* TraceState::FindEngineLocked(TraceHandle handle) const {
    const auto found = engines.find(HandleNumber(handle));
    return found == engines.end() ? nullptr : &found->second;
}

}  // namespace Detail
}  // namespace Tracing
