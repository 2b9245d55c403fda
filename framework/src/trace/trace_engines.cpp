// Engines and their flags.

#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "trace_state.h"

namespace Tracing {

namespace {

// Constant-initialised, so engines built during static initialisation may point at it.
const std::atomic<std::uint32_t> s_zeroLevelWord{0};

// The number of a registered flag, or 0.
std::uint8_t FindFlag(const Detail::ModuleState& module, const char* name) {
    // A flag's number is its position in the list plus kFirstFlagNumber, so removing or reordering
    // names would change numbers that callers already hold.
    for (std::size_t i = 0; i < module.flags.size(); ++i) {
        if (module.flags[i] == name) {
            return static_cast<std::uint8_t>(Detail::kFirstFlagNumber + i);
        }
    }
    return 0;
}

// Returns the number of the flag in the engine's module, adding the name if needed, or 0 for a
// null or unknown handle, a null or empty name, or a full list. Engines of one module share the
// list, so they get the same number for the same name.
std::uint8_t RegisterFlag(TraceHandle handle, const char* name) {
    if (handle == nullptr || name == nullptr || name[0] == '\0') {
        return 0;
    }
    Detail::TraceState& state = Detail::TraceState::Instance();
    {
        // Registering a known name again is the common case (some callers do it on every use).
        Hmi::SharedLockGuard readLock(state.lock);
        const Detail::EngineEntry* entry = state.FindEngineLocked(handle);
        if (entry == nullptr) {
            return 0;
        }
        if (const std::uint8_t known = FindFlag(*entry->module, name)) {
            return known;
        }
    }
    // The shared lock was released at the end of the block above, so another thread may have ended
    // the engine or added the name since. Both lookups are therefore repeated before the list is
    // changed.
    Hmi::LockGuard writeLock(state.lock);
    const Detail::EngineEntry* entry = state.FindEngineLocked(handle);
    if (entry == nullptr) {
        return 0;  // ended meanwhile
    }
    Detail::ModuleState& module = *entry->module;
    if (const std::uint8_t known = FindFlag(module, name)) {
        return known;  // registered meanwhile
    }
    if (module.flags.size() >= Detail::kLastFlagNumber - Detail::kFirstFlagNumber + 1u) {
        return 0;
    }
    module.flags.emplace_back(name);
    // Runs after the name is appended, so the refresh sees the new flag.
    state.RefreshLevelLocked(module);
    // The first flag makes the size 1 and so gets kFirstFlagNumber + 0, the number FindFlag
    // returns for it later.
    return static_cast<std::uint8_t>(Detail::kFirstFlagNumber + module.flags.size() - 1);
}

}  // namespace

const std::atomic<std::uint32_t>* ZeroLevelWord() noexcept {
    return &s_zeroLevelWord;
}

// The limit is consulted only when a new module is added; lowering it removes none that exist.
void SetSubsystemModuleLimit(std::size_t limit) {
    Detail::TraceState::Instance().moduleLimit.store(limit);
}

std::size_t SubsystemModuleLimit() {
    return Detail::TraceState::Instance().moduleLimit.load();
}

}  // namespace Tracing

// Returns 0 on success, 2 for a null argument and 1 when the subsystem is at its module limit; on
// failure neither output is written. The engine's address is kept, so the object must stay in
// place until its handle is destroyed.
int trace_engine_create(const char* subsystem, const char* module, int /*reserved1*/,
                        int /*reserved2*/, int /*reserved3*/, Tracing::TraceHandle* handle,
                        Tracing::TraceEngine* engine) {
    if (subsystem == nullptr || module == nullptr || handle == nullptr || engine == nullptr) {
        return 2;
    }
    Tracing::Detail::TraceState& state = Tracing::Detail::TraceState::Instance();
    Hmi::LockGuard lock(state.lock);
    auto key = std::make_pair(std::string(subsystem), std::string(module));
    auto found = state.modules.find(key);
    if (found == state.modules.end()) {
        // A subsystem seen for the first time starts at 0 here. With a limit of 2, a third module
        // name is refused, while further engines for the first two still succeed.
        std::size_t& count = state.modulesPerSubsystem[key.first];
        if (count >= state.moduleLimit.load()) {
            return 1;
        }
        auto created = std::make_unique<Tracing::Detail::ModuleState>(key.first, key.second);
        state.RefreshLevelLocked(*created);
        found = state.modules.emplace(std::move(key), std::move(created)).first;
        ++count;
    }
    Tracing::Detail::ModuleState& moduleState = *found->second;
    // Numbers only count up, so a destroyed handle is not matched to a later engine.
    const std::uintptr_t number = state.nextHandle++;
    state.engines.emplace(number, Tracing::Detail::EngineEntry{&moduleState, engine});
    if (number < Tracing::Detail::TraceState::kUnlockedHandles) {
        state.unlockedModules[number].store(&moduleState, std::memory_order_release);
    }
    const auto created = reinterpret_cast<Tracing::TraceHandle>(number);
    engine->m_level = &moduleState.level;
    engine->m_handle = created;
    *handle = created;
    return 0;
}

// Ends the handle but keeps the module, its flags and its place in the subsystem's count, so
// creating the same pair again finds the same flag numbers.
int trace_engine_destroy(Tracing::TraceHandle handle) {
    if (handle == nullptr) {
        return 1;
    }
    Tracing::Detail::TraceState& state = Tracing::Detail::TraceState::Instance();
    Hmi::LockGuard lock(state.lock);
    const auto found = state.engines.find(Tracing::Detail::HandleNumber(handle));
    if (found == state.engines.end()) {
        return 1;
    }
    // Copied out first, because the erase destroys the entry holding it.
    Tracing::TraceEngine* engine = found->second.engine;
    state.engines.erase(found);
    const std::uintptr_t number = Tracing::Detail::HandleNumber(handle);
    if (number < Tracing::Detail::TraceState::kUnlockedHandles) {
        state.unlockedModules[number].store(nullptr, std::memory_order_release);
    }
    // An engine that was created again meanwhile belongs to its newer handle.
    if (engine->m_handle == handle || state.FindEngineLocked(engine->m_handle) == nullptr) {
        // If one engine was created as 5 and then as 6, destroying 5 skips this and destroying 6
        // gets here. The level then points at a constant 0 instead of null, so it can still be
        // read.
        engine->m_level = Tracing::ZeroLevelWord();
        engine->m_handle = nullptr;
    }
    return 0;
}

std::uint8_t trace_engine_register_flag(Tracing::TraceHandle handle, const char* name,
                                        int /*reserved*/) {
    // Handles are looked up, never dereferenced, so the unchecked form is as safe as the other.
    return Tracing::RegisterFlag(handle, name);
}

std::uint8_t trace_engine_register_flag_checked(Tracing::TraceHandle handle, const char* name,
                                                int /*reserved*/) {
    return Tracing::RegisterFlag(handle, name);
}
