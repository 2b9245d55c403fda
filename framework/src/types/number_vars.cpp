/*
 * Signed and unsigned integer variables, whose comparison and assignment share three templates.
 * Each template takes the class and its type tag and checks the tag before casting, so the two
 * arguments must belong together. No conversion takes place between the types: an IntegerVar 5 and
 * a UIntegerVar 5 are unequal, and assigning one to the other returns false.
 */
#include "hmi/number_vars.h"

namespace Hmi {

namespace {

template <typename Kind, VariableType Tag>
bool equalValue(const Kind& self, const Variable& other) {
    return other.type() == Tag && static_cast<const Kind&>(other).value() == self.value();
}

// Different types are ordered by their type tags, whatever the values, so a mixed list still sorts
// consistently.
template <typename Kind, VariableType Tag>
bool lessValue(const Kind& self, const Variable& other) {
    if (other.type() != Tag) {
        return self.type() < other.type();
    }
    return self.value() < static_cast<const Kind&>(other).value();
}

// On a type mismatch the old value stays and the caller learns of it only from the result.
template <typename Kind, VariableType Tag>
bool assignValue(Kind& self, const Variable& other) {
    if (other.type() != Tag) {
        return false;
    }
    self.setValue(static_cast<const Kind&>(other).value());
    return true;
}

}  // namespace

bool IntegerVar::operator==(const Variable& other) const {
    return equalValue<IntegerVar, VariableType::Integer>(*this, other);
}

bool IntegerVar::operator<(const Variable& other) const {
    return lessValue<IntegerVar, VariableType::Integer>(*this, other);
}

CharString IntegerVar::toString() const {
    return CharString().format("%d", m_value);
}

bool IntegerVar::assign(const Variable& other) {
    return assignValue<IntegerVar, VariableType::Integer>(*this, other);
}

bool UIntegerVar::operator==(const Variable& other) const {
    return equalValue<UIntegerVar, VariableType::UInteger>(*this, other);
}

bool UIntegerVar::operator<(const Variable& other) const {
    return lessValue<UIntegerVar, VariableType::UInteger>(*this, other);
}

CharString UIntegerVar::toString() const {
    return CharString().format("%u", m_value);
}

bool UIntegerVar::assign(const Variable& other) {
    return assignValue<UIntegerVar, VariableType::UInteger>(*this, other);
}

}  // namespace Hmi
