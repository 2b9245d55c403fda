/*
 * Turns the batch bound in a peer's metadata into a number, with 0 for anything unusable.
 */
#include "host/remote/frame_batch.h"

#include <cstdint>

namespace Hmi {
namespace Host {
namespace FrameBatch {

std::size_t PeerBound(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata) {
    const auto found = metadata.find(kMetadataKey);
    if (found == metadata.end() || found->second.empty() || found->second.size() > 10) {
        return 0;
    }
    // Ten digits reach 9999999999 at most, which 64 bits hold without overflow; a told 100000
    // comes back as 65536.
    std::uint64_t bytes = 0;
    for (const char digit : found->second) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        bytes = bytes * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kMostBytes));
}

}  // namespace FrameBatch
}  // namespace Host
}  // namespace Hmi
