// Module-wide state shared by every request of the module.
#pragma once

#include <atomic>
#include <cstdint>

#include "hmi/blob.h"
#include "hmi/trace_library.h"

namespace Hmi {

// The own system's number, fetched from IHmiRuntimeInfo on first need; 0 while not known.
// Constant-initialised, so it is usable before any dynamic initialisation of the module.
extern std::atomic<std::uint32_t> s_localSystem;

// The number a key list's system stands for: 0 is the local system, whose number is fetched
// (and kept in s_localSystem) the first time it is needed. While the runtime information is not
// available the result stays 0 and the next call asks again.
std::uint32_t ResolveSystemId(std::uint32_t systemId);

// s_emptyBlob: the empty blob sent as parameters and header of every abort call; created on
// first use.
const BlobVar& EmptyBlob();

// An engine that never writes, for a request whose proxy has none.
Tracing::TraceEngine& SilentTraceEngine();

}  // namespace Hmi
