// The line that the default output writes for one message.
#pragma once

#include "hmi/trace_control.h"
#include "text_buffer.h"

namespace Tracing {
namespace Detail {

// Lines up to this length are built on the stack.
using LineText = TextBuffer<2048>;

// "<time> <thread id> <module> <L2 | flag names> <text>" and a line end, the time in UTC as
// ISO-8601 with microseconds (2024-05-06T07:08:09.123456Z). Line breaks inside the
// text are written as \n and \r, so that one message stays one line.
void FormatTraceLine(const TraceMessageView& message, LineText& line);

}  // namespace Detail
}  // namespace Tracing
