/*
 * Asks the operating system for the running program's path, through the module file name on
 * Windows and the /proc/self/exe link elsewhere.
 */
#include "host/executable_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <vector>

namespace Hmi {
namespace Host {

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
#if defined(_WIN32)
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return std::string();
    }
    return std::string(buffer.data(), length);
#else
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a full buffer counts as
    // failure: 4095 bytes pass, 4096 do not.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::string();
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
#endif
}

}  // namespace Host
}  // namespace Hmi
