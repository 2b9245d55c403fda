// IHmiRuntimeInfo of the simulated runtime: its name and the own system's number.
#pragma once

#include <cstdint>

#include "hmi/runtime.h"
#include "host/counted.h"

namespace Hmi {
namespace Host {

class SimulatedRuntimeInfo final : public Counted<IHmiRuntimeInfo> {
  public:
    explicit SimulatedRuntimeInfo(std::uint32_t ownSystem);

    unsigned int GetRuntimeName(TextVar& out) override;
    std::uint32_t GetOwnSystemId() override;

  private:
    ~SimulatedRuntimeInfo() override = default;

    const std::uint32_t m_ownSystem;
};

}  // namespace Host
}  // namespace Hmi
