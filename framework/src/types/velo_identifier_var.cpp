/*
 * Makes an identifier of six unsigned numbers usable as a variable, with comparison, truth value,
 * dotted text and assignment. The methods that take a general Variable check its type tag before
 * the static_cast, so another type gives unequal, an order by type or a refused assignment.
 */
#include "hmi/velo_identifier_var.h"

#include <cstring>

namespace Hmi {

bool VeloIdentifierVar::sameValue(const VeloIdentifierVar& other) const noexcept {
    return std::memcmp(m_components, other.m_components, sizeof m_components) == 0;
}

bool VeloIdentifierVar::operator==(const Variable& other) const {
    return other.type() == VariableType::VeloIdentifier &&
           sameValue(static_cast<const VeloIdentifierVar&>(other));
}

bool VeloIdentifierVar::operator<(const Variable& other) const {
    if (other.type() != VariableType::VeloIdentifier) {
        return lessByType(other);
    }
    const auto& that = static_cast<const VeloIdentifierVar&>(other);
    // The first differing component decides, and numbers are compared rather than text:
    // 1.2.0.0.0.0 sorts before 1.10.0.0.0.0, although its printed form would sort after it.
    for (std::size_t i = 0; i < kComponents; ++i) {
        if (m_components[i] != that.m_components[i]) {
            return m_components[i] < that.m_components[i];
        }
    }
    return false;
}

bool VeloIdentifierVar::isTrue() const {
    for (std::uint32_t c : m_components) {
        if (c != 0) {
            return true;
        }
    }
    return false;
}

CharString VeloIdentifierVar::toString() const {
    return CharString().format("%u.%u.%u.%u.%u.%u", m_components[0], m_components[1],
                               m_components[2], m_components[3], m_components[4], m_components[5]);
}

bool VeloIdentifierVar::assign(const Variable& other) {
    if (other.type() != VariableType::VeloIdentifier) {
        return false;
    }
    std::memcpy(m_components, static_cast<const VeloIdentifierVar&>(other).m_components,
                sizeof m_components);
    return true;
}

}  // namespace Hmi
