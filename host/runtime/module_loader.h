// The module, loaded by path and reached through its two exports only, as the runtime's component
// loader does it.
#pragma once

#include <string>

#include "hmi/char_string.h"
#include "hmi/configuration_reader.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"
#include "module/entry_points.h"

namespace Hmi {
namespace Host {

// The class id of the proxy the module builds.
inline constexpr char kHierarchyProxyClassId[] = "215CDD59-FB61-4653-BCCD-561AF452D057";

class LoadedModule {
  public:
    LoadedModule() = default;
    // Unloads when the module allows it (see Unload).
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Opens the library and resolves Create and CanUnloadAssembly. False with `error` set when
    // either fails; nothing stays loaded then.
    bool Load(const std::string& path, std::string& error);
    bool IsLoaded() const noexcept { return m_library != nullptr; }
    const std::string& Path() const noexcept { return m_path; }

    unsigned int Create(const Uuid& classId, const CharString& instanceName, const CharString& text,
                        IConfigurationReader* reader, IHmiUnknown** out);
    // 1 while the module may be unloaded.
    unsigned int CanUnloadAssembly();

    // Closes the library when CanUnloadAssembly allows it; a module that has delivered a proxy
    // stays loaded for the life of the process. True when it was closed.
    bool Unload();

  private:
    void* m_library = nullptr;
    std::string m_path;
    HmiCreateFunction m_create = nullptr;
    HmiCanUnloadAssemblyFunction m_canUnload = nullptr;
};

// The module beside the running program or, for an installed program, in its installed folder;
// empty when the program's own path is unknown.
std::string DefaultModulePath();

}  // namespace Host
}  // namespace Hmi
