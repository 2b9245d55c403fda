// Variable: the runtime's polymorphic value. Every kind compares, tests, prints and copies
// itself; values of different kinds are never equal and order by their kind.
#pragma once

#include <cstdint>
#include <memory>

#include "hmi/char_string.h"
#include "hmi/platform.h"

namespace Hmi {

class TraceParameterStream;

// The kinds, in the order in which values of different kinds sort. The numbers are also the
// type tags of the blob encoding, so they never change.
enum class VariableType : std::uint8_t {
    Empty = 0,
    Integer = 1,
    UInteger = 2,
    Text = 3,
    Uuid = 4,
    Time = 5,
    Blob = 6,
    Dyn = 7,
    VeloIdentifier = 8,
};

class HMI_FRAMEWORK_API Variable {
  public:
    virtual ~Variable() = default;

    virtual VariableType type() const noexcept = 0;
    virtual bool operator==(const Variable& other) const = 0;
    virtual bool operator<(const Variable& other) const = 0;
    virtual bool operator>(const Variable& other) const;
    // True for a value that is set: non-zero, non-empty, non-null.
    virtual bool isTrue() const = 0;
    virtual CharString toString() const = 0;
    // Writes the value into a trace; by default its text form.
    virtual void traceParameterOut(TraceParameterStream& stream) const;
    // A heap copy of the same kind and value.
    virtual Variable* clone() const = 0;
    // Takes the value of `other`; false (and no change) when its kind differs.
    virtual bool assign(const Variable& other) = 0;

    bool operator!=(const Variable& other) const { return !(*this == other); }

  protected:
    Variable() = default;
    Variable(const Variable&) = default;
    Variable& operator=(const Variable&) = default;

    // For kinds that differ: orders by kind number.
    bool lessByType(const Variable& other) const noexcept { return type() < other.type(); }
};

// An empty value of `type`; null for VariableType::Empty or a number that names no kind.
HMI_FRAMEWORK_API std::unique_ptr<Variable> MakeVariable(VariableType type);

}  // namespace Hmi
