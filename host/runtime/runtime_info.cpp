/*
 * Answers queries for the runtime's identity with a fixed name and the number given at
 * construction.
 */
#include "host/runtime/runtime_info.h"

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

SimulatedRuntimeInfo::SimulatedRuntimeInfo(std::uint32_t ownSystem)
    : Counted<IHmiRuntimeInfo>(IID_IHmiRuntimeInfo), m_ownSystem(ownSystem) {}

unsigned int SimulatedRuntimeInfo::GetRuntimeName(TextVar& out) {
    // 8 is the length of the name without its terminating null.
    out.setText("hmi-host", 8);
    return HMI_S_OK;
}

std::uint32_t SimulatedRuntimeInfo::GetOwnSystemId() {
    return m_ownSystem;
}

}  // namespace Host
}  // namespace Hmi
