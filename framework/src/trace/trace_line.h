// The line that the default output writes for one message.
#pragma once

#include <string>

#include "hmi/trace_control.h"

namespace Tracing {
namespace Detail {

// "<time> <thread id> <module> <L2 | flag names> <text>" and a line end, the time in UTC as
// ISO-8601 with microseconds (2024-05-06T07:08:09.123456Z). Line breaks inside the
// text are written as \n and \r, so that one message stays one line.
std::string FormatTraceLine(const TraceRecord& record);

}  // namespace Detail
}  // namespace Tracing
