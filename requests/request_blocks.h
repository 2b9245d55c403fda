// The memory of requests: every client call creates one and its last answer destroys it, so the
// blocks of destroyed requests are kept (a few per client thread) for the next ones of the same
// size.
#pragma once

#include <cstddef>

namespace Hmi {
namespace Detail {

// A block of `size` bytes for a request; throws std::bad_alloc like operator new.
void* AllocateRequestBlock(std::size_t size);
// Gives back a block from AllocateRequestBlock with the same size.
void FreeRequestBlock(void* block, std::size_t size) noexcept;

}  // namespace Detail
}  // namespace Hmi
