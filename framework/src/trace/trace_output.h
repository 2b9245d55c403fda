// Where written messages go: the current sink, by default standard error or a file.
#pragma once

#include "hmi/trace_control.h"

namespace Tracing {
namespace Detail {

// Hands a message to the current sink, on the calling thread.
void Emit(const TraceMessageView& message);

}  // namespace Detail
}  // namespace Tracing
