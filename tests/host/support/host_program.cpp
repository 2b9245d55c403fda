/*
 * Finds the hmi-host program by taking the running test executable's directory and appending the
 * file name the build defines.
 */
#include "host_program.h"

#include "hmi/platform.h"

#ifndef HMI_HOST_PROGRAM_NAME
#error "HMI_HOST_PROGRAM_NAME names the hmi-host beside the test program"
#endif

namespace Hmi {
namespace HostTest {

std::filesystem::path HostProgram() {
    return std::filesystem::path(Platform::ExecutablePath()).parent_path() / HMI_HOST_PROGRAM_NAME;
}

}  // namespace HostTest
}  // namespace Hmi
