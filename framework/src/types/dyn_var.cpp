/*
 * A list of variables of mixed types that owns its items through unique_ptr. Copying clones each
 * item, so two lists don't share elements. Comparison and text output call the items' own virtual
 * operations, which lets lists nest.
 */
#include "hmi/dyn_var.h"

namespace Hmi {

DynVar::DynVar(const DynVar& other) : Variable(other) {
    // With the room reserved, emplace_back doesn't reallocate while it takes over a fresh clone.
    m_items.reserve(other.m_items.size());
    for (const auto& item : other.m_items) {
        m_items.emplace_back(item->clone());
    }
}

DynVar& DynVar::operator=(const DynVar& other) {
    if (this != &other) {
        // The clones are complete before the old items go, so a failing clone leaves this list
        // unchanged and the source may even be nested inside it.
        DynVar copy(other);
        m_items.swap(copy.m_items);
    }
    return *this;
}

DynVar::~DynVar() = default;

bool DynVar::operator==(const Variable& other) const {
    if (other.type() != VariableType::Dyn) {
        return false;
    }
    const auto& items = static_cast<const DynVar&>(other).m_items;
    if (items.size() != m_items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!(*m_items[i] == *items[i])) {
            return false;
        }
    }
    return true;
}

// Compares item by item and lets the first difference decide: [1, 5] < [2, 0]. If one list is the
// start of the other, the shorter is less.
bool DynVar::operator<(const Variable& other) const {
    if (other.type() != VariableType::Dyn) {
        return lessByType(other);
    }
    const auto& items = static_cast<const DynVar&>(other).m_items;
    for (std::size_t i = 0; i < m_items.size() && i < items.size(); ++i) {
        if (*m_items[i] < *items[i]) {
            return true;
        }
        // Items may be of different types, so both directions are asked; neither being less means
        // going on to the next pair.
        if (*items[i] < *m_items[i]) {
            return false;
        }
    }
    return m_items.size() < items.size();
}

CharString DynVar::toString() const {
    CharString text("[");
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (i != 0) {
            text.append(", ");
        }
        text.append(m_items[i]->toString());
    }
    text.append("]");
    return text;
}

bool DynVar::assign(const Variable& other) {
    if (other.type() != VariableType::Dyn) {
        return false;
    }
    *this = static_cast<const DynVar&>(other);
    return true;
}

void DynVar::append(const Variable& value) {
    m_items.emplace_back(value.clone());
}

// Takes ownership without cloning; a null pointer is dropped, since the other methods dereference
// each item unchecked.
void DynVar::append(std::unique_ptr<Variable> value) {
    if (value) {
        m_items.push_back(std::move(value));
    }
}

}  // namespace Hmi
