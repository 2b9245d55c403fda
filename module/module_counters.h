// The module's counters: proxies delivered by Create, and the source of context ids.
#pragma once

#include <atomic>
#include <cstdint>

namespace Hmi {

// Proxies that Create has delivered; only ever incremented.
extern std::atomic<std::uint32_t> s_objectCount;
// The next context id; starts at 1 on every load.
extern std::atomic<std::uint32_t> s_contextCounter;

}  // namespace Hmi
