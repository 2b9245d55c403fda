/*
 * Finds and opens the module library and forwards calls to its two exports. Load fills the handle,
 * the path and both function pointers together or leaves them all alone, so a non-null m_library
 * means that both pointers can be called. Create and CanUnloadAssembly also answer when nothing is
 * loaded. DefaultModulePath is independent of the class and only proposes a path for Load.
 */
#include "host/runtime/module_loader.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "hmi/platform.h"
#include "hmi/result_codes.h"

#if !defined(HMI_HOST_MODULE_FILE_NAME) || !defined(HMI_HOST_INSTALLED_MODULE_DIR)
#error "HMI_HOST_MODULE_FILE_NAME names the module's file, HMI_HOST_INSTALLED_MODULE_DIR its folder"
#endif

namespace Hmi {
namespace Host {

LoadedModule::~LoadedModule() {
    // A refusal is ignored here: the library then stays mapped although its handle is gone.
    Unload();
}

bool LoadedModule::Load(const std::string& path, std::string& error) {
    if (m_library != nullptr) {
        error = "a module is loaded already: " + m_path;
        return false;
    }
    void* library = Platform::OpenLibrary(path.c_str());
    if (library == nullptr) {
        error = "cannot load the module " + path + ": " + Platform::LastLibraryError();
        return false;
    }
    auto create = reinterpret_cast<HmiCreateFunction>(Platform::LibrarySymbol(library, "Create"));
    auto canUnload = reinterpret_cast<HmiCanUnloadAssemblyFunction>(
        Platform::LibrarySymbol(library, "CanUnloadAssembly"));
    // Checked before any member is written, so after a failure the object is still empty and Load
    // can be tried again.
    if (create == nullptr || canUnload == nullptr) {
        error = "the module " + path + " does not export " +
                (create == nullptr ? "Create" : "CanUnloadAssembly");
        Platform::CloseLibrary(library);
        return false;
    }
    m_library = library;
    m_path = path;
    m_create = create;
    m_canUnload = canUnload;
    return true;
}

unsigned int LoadedModule::Create(const Uuid& classId, const CharString& instanceName,
                                  const CharString& text, IConfigurationReader* reader,
                                  IHmiUnknown** out) {
    if (m_create == nullptr) {
        return HMI_E_WRONG_STATE;
    }
    return m_create(classId, instanceName, text, reader, out);
}

unsigned int LoadedModule::CanUnloadAssembly() {
    return m_canUnload != nullptr ? m_canUnload() : 1u;
}

bool LoadedModule::Unload() {
    // m_canUnload needs no null check after m_library passed. m_path is kept after closing.
    if (m_library == nullptr || m_canUnload() != 1u) {
        return false;
    }
    Platform::CloseLibrary(m_library);
    m_library = nullptr;
    m_create = nullptr;
    m_canUnload = nullptr;
    return true;
}

std::string DefaultModulePath() {
    const std::string program = Platform::ExecutablePath();
    if (program.empty()) {
        return std::string();
    }
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    const std::vector<std::filesystem::path> candidates = {
        folder / HMI_HOST_MODULE_FILE_NAME,
        folder / HMI_HOST_INSTALLED_MODULE_DIR / HMI_HOST_MODULE_FILE_NAME,
    };
    for (const std::filesystem::path& candidate : candidates) {
        // With an error code the check does not throw: a candidate that cannot be examined counts
        // as absent.
        std::error_code status;
        if (std::filesystem::is_regular_file(candidate, status)) {
            return candidate.lexically_normal().string();
        }
    }
    // Neither file exists: the path beside the program is returned, so that a Load of it names
    // that path in its error.
    return candidates.front().string();
}

}  // namespace Host
}  // namespace Hmi
