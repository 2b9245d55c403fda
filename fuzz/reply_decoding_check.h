// The property the fuzzing of the reply decoding checks, shared by the fuzz target and by the
// test that replays the corpus on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Hmi {
namespace Fuzzing {

// Decodes `size` bytes at `data` as the data blob of a hierarchy reply, the way the read request
// decodes every answer. The decoding must either fail with the parameter failure code, or give a
// collection that the collection writer turns into a blob which decodes again to the same
// records and which those records write back byte for byte. Empty when that holds, else what
// broke.
std::string CheckReplyDecoding(const std::uint8_t* data, std::size_t size);

}  // namespace Fuzzing
}  // namespace Hmi
