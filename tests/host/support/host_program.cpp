#include "host_program.h"

#include <fstream>
#include <sstream>

#include "hmi/platform.h"

#ifndef HMI_HOST_PROGRAM_NAME
#error "HMI_HOST_PROGRAM_NAME names the hmi-host beside the test program"
#endif

namespace Hmi {
namespace HostTest {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::filesystem::path HostProgram() {
    return std::filesystem::path(Platform::ExecutablePath()).parent_path() / HMI_HOST_PROGRAM_NAME;
}

}  // namespace HostTest
}  // namespace Hmi
