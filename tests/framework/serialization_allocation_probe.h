// Watches the sizes of heap allocations, so that a test can prove that a read allocated nothing
// large. The whole program's operator new goes through the probe.
#pragma once

#include <cstddef>

namespace SerializationTesting {

// Forgets what has been seen so far.
void ResetLargestAllocation() noexcept;
// The largest single allocation since the last reset.
std::size_t LargestAllocation() noexcept;

}  // namespace SerializationTesting
