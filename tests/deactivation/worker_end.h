// Waits until the module's deactivation worker has ended, having let go of everything it was
// given; bounded, so a hung worker fails the test's own checks instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

#include "deactivation/proxy_deactivator.h"

namespace Hmi {
namespace Testing {

inline void WaitForDeactivationWorkerEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProxyDeactivator<IHmiProxy>::s_deactivator.WorkerThreadId() != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace Testing
}  // namespace Hmi
