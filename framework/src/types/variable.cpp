#include "hmi/variable.h"

#include "hmi/trace_parameter_stream.h"

namespace Hmi {

Variable::~Variable() = default;

bool Variable::operator>(const Variable& other) const {
    return other < *this;
}

void Variable::traceParameterOut(TraceParameterStream& stream) const {
    stream << toString();
}

}  // namespace Hmi
