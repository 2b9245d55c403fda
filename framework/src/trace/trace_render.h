// Turning a format and its parameter slots into the text of a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hmi/trace_library.h"

namespace Tracing {
namespace Detail {

// The text of each of the first min(count, 9) slots.
std::vector<std::string> RenderParameters(const TraceParam* params, std::uint8_t count);

// Replaces each %1 ... %9 that has a parameter by its text, once: text that came from a
// parameter is not looked at again. Any other '%' stays as it is.
std::string Substitute(const char* format, const std::vector<std::string>& parameters);

}  // namespace Detail
}  // namespace Tracing
