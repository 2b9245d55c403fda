/*
 * Holds the parts of the variable classes that do not depend on one type: a factory that maps a
 * type tag to a new object, a greater-than derived from operator<, and trace output made from
 * toString().
 */
#include "hmi/variable.h"

#include "hmi/blob.h"
#include "hmi/dyn_var.h"
#include "hmi/number_vars.h"
#include "hmi/text_var.h"
#include "hmi/time_var.h"
#include "hmi/trace_parameter_stream.h"
#include "hmi/uuid.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

// Swapping the operands lets a class define only operator< and still get a consistent opposite
// order.
bool Variable::operator>(const Variable& other) const {
    return other < *this;
}

void Variable::traceParameterOut(TraceParameterStream& stream) const {
    stream << toString();
}

std::unique_ptr<Variable> MakeVariable(VariableType type) {
    switch (type) {
        case VariableType::Integer:
            return std::make_unique<IntegerVar>();
        case VariableType::UInteger:
            return std::make_unique<UIntegerVar>();
        case VariableType::Text:
            return std::make_unique<TextVar>();
        case VariableType::Uuid:
            return std::make_unique<UuidVar>();
        case VariableType::Time:
            return std::make_unique<TimeVar>();
        case VariableType::Blob:
            return std::make_unique<BlobVar>();
        case VariableType::Dyn:
            return std::make_unique<DynVar>();
        case VariableType::VeloIdentifier:
            return std::make_unique<VeloIdentifierVar>();
        // There is no object for Empty, so it ends in the same null return as a value outside the
        // enumeration; callers must expect null.
        case VariableType::Empty:
            break;
    }
    return nullptr;
}

}  // namespace Hmi
