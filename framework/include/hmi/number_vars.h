// IntegerVar (signed 32-bit) and UIntegerVar (unsigned 32-bit).
#pragma once

#include <cstdint>

#include "hmi/variable.h"

namespace Hmi {

// Two final value types put one 32-bit number behind the Variable interface, so code that holds
// only a Variable can compare, print, copy, test or assign it. type() gives the tag that tells the
// signed class from the unsigned one. Each object holds its number by value and shares no state
// with its copies.
class HMI_FRAMEWORK_API IntegerVar final : public Variable {
  public:
    IntegerVar() noexcept = default;
    explicit IntegerVar(int value) noexcept : m_value(value) {}
    IntegerVar(const IntegerVar& other) noexcept = default;
    IntegerVar& operator=(const IntegerVar& other) noexcept = default;
    ~IntegerVar() override = default;

    VariableType type() const noexcept override { return VariableType::Integer; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    // Zero alone is false: -1 counts as true just as 1 does.
    bool isTrue() const override { return m_value != 0; }
    CharString toString() const override;
    // Returns a new heap object that the caller must delete; later changes to either object leave
    // the other as it was.
    Variable* clone() const override { return new IntegerVar(*this); }
    bool assign(const Variable& other) override;

    int value() const noexcept { return m_value; }
    void setValue(int value) noexcept { m_value = value; }

  private:
    std::int32_t m_value = 0;
};

class HMI_FRAMEWORK_API UIntegerVar final : public Variable {
  public:
    UIntegerVar() noexcept = default;
    explicit UIntegerVar(unsigned int value) noexcept : m_value(value) {}
    UIntegerVar(const UIntegerVar& other) noexcept = default;
    UIntegerVar& operator=(const UIntegerVar& other) noexcept = default;
    ~UIntegerVar() override = default;

    VariableType type() const noexcept override { return VariableType::UInteger; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    bool isTrue() const override { return m_value != 0; }
    CharString toString() const override;
    Variable* clone() const override { return new UIntegerVar(*this); }
    bool assign(const Variable& other) override;

    unsigned int value() const noexcept { return m_value; }
    // A negative int passed here converts modulo 2^32 before it is stored: -1 becomes 4294967295,
    // and isTrue() then returns true.
    void setValue(unsigned int value) noexcept { m_value = value; }

  private:
    std::uint32_t m_value = 0;
};

}  // namespace Hmi
