// The method numbers of the hierarchy service's calls and answers, as they travel between the
// proxy and a system. Constants only: the host, the tests and the fuzz targets include this
// without linking module code.
#pragma once

#include <cstdint>

#include "hmi/result_codes.h"

namespace Hmi {

// A read of a system's hierarchies: the method of the call, and of the failure a cancellation
// delivers in a system's place.
constexpr std::uint32_t kHierarchyReadMethod = 257;
// The service's answer to a read, every part of it and its final failure: the call's method with
// the reply bit.
constexpr std::uint32_t kHierarchyReadReplyMethod = kHierarchyReadMethod | HMI_REPLY_BIT;
// The abort of a long-running read; it gets no answer of its own, the aborted read's final
// answer is its answer.
constexpr std::uint32_t kHierarchyAbortMethod = 240;

}  // namespace Hmi
