// The parameters of a read as the proxy writes them, for tests that call a plant without the
// module.
#pragma once

#include <cstdint>

#include "hmi/blob.h"

namespace Hmi {
namespace Testing {

// The key list of a read of `system`'s hierarchies: that system's identifier alone.
BlobVar ReadParameters(std::uint32_t system);

}  // namespace Testing
}  // namespace Hmi
