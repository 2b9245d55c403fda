// The trace library's one shared state: the modules with their level words and flag tables, the
// live engine handles and the settings by module name. Created on first use (which applies the
// environment) and never destroyed, so that engines ended during static destruction of a module
// still find it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/trace_library.h"

namespace Tracing {
namespace Detail {

constexpr std::uint8_t kFirstFlagNumber = 4;
constexpr std::uint8_t kLastFlagNumber = 31;

// All engines of one (subsystem, module) share this. Never freed: engines point at `level`.
struct ModuleState {
    ModuleState(std::string subsystemName, std::string moduleName)
        : subsystem(std::move(subsystemName)), name(std::move(moduleName)) {}

    const std::string subsystem;
    const std::string name;
    std::atomic<std::uint32_t> level{0};
    // Flag number kFirstFlagNumber + index. Names are only ever added, and a deque never moves
    // its elements: a view on a name stays valid for good. Added with TraceState::lock held
    // exclusively, read with it held in any mode.
    std::deque<std::string> flags;
};

// What was asked for a module name, kept so that later engines and flags pick it up.
struct ModuleSetting {
    unsigned level = 0;
    std::set<std::string> flags;
};

struct EngineEntry {
    ModuleState* module;
    TraceEngine* engine;
};

class TraceState {
  public:
    static TraceState& Instance();

    TraceState(const TraceState&) = delete;
    TraceState& operator=(const TraceState&) = delete;

    // Guards everything below except the atomics, and each module's flag names.
    Hmi::SharedMutex lock;

    std::map<std::pair<std::string, std::string>, std::unique_ptr<ModuleState>> modules
        HMI_GUARDED_BY(lock);
    std::map<std::string, std::size_t> modulesPerSubsystem HMI_GUARDED_BY(lock);
    // Handles are numbers, never addresses: a dead handle is never dereferenced and never comes
    // back as the handle of a later engine.
    std::unordered_map<std::uintptr_t, EngineEntry> engines HMI_GUARDED_BY(lock);
    std::uintptr_t nextHandle HMI_GUARDED_BY(lock) = 1;
    // The module of each live engine among the first handles, readable without the lock (null
    // for a handle not yet given or already ended): a level message needs nothing else, and a
    // module is never freed. Written with `lock` held exclusively.
    static constexpr std::uintptr_t kUnlockedHandles = 1024;
    std::array<std::atomic<const ModuleState*>, kUnlockedHandles> unlockedModules{};
    std::map<std::string, ModuleSetting> settings HMI_GUARDED_BY(lock);

    std::atomic<std::size_t> moduleLimit{32};
    std::atomic<std::int64_t> callbackThresholdUs{100000};

    // With `lock` held exclusively: recomputes a module's level word from its setting.
    void RefreshLevelLocked(ModuleState& module) const HMI_REQUIRES(lock);
    // With `lock` held exclusively: stores a setting (levels above 7 count as 7) and refreshes
    // every module of that name.
    void SetModuleLocked(const std::string& module, unsigned level,
                         const std::vector<std::string>& flags) HMI_REQUIRES(lock);
    // With `lock` held in any mode: the engine of a handle, or null when it is not live.
    const EngineEntry* FindEngineLocked(TraceHandle handle) const HMI_REQUIRES_SHARED(lock);

  private:
    TraceState();
    void ApplyEnvironment();
};

inline std::uintptr_t HandleNumber(TraceHandle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace Detail
}  // namespace Tracing
