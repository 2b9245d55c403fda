// DynVar: an ordered list of values of any kind (key lists are DynVars of identifiers).
#pragma once

#include <cstddef>
#include <memory>

#include "hmi/small_vector.h"
#include "hmi/variable.h"

namespace Hmi {

class HMI_FRAMEWORK_API DynVar final : public Variable {
  public:
    DynVar() = default;
    DynVar(const DynVar& other);
    DynVar(DynVar&& other) noexcept = default;
    DynVar& operator=(const DynVar& other);
    DynVar& operator=(DynVar&& other) noexcept = default;
    ~DynVar() override;

    VariableType type() const noexcept override { return VariableType::Dyn; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    bool isTrue() const override { return !m_items.empty(); }
    // "[a, b, c]".
    CharString toString() const override;
    Variable* clone() const override { return new DynVar(*this); }
    bool assign(const Variable& other) override;

    // Appends a copy of the value.
    void append(const Variable& value);
    // Takes ownership of a heap value (null is ignored).
    void append(std::unique_ptr<Variable> value);
    std::size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    const Variable& at(std::size_t index) const { return *m_items.at(index); }
    Variable& at(std::size_t index) { return *m_items.at(index); }
    void clear() noexcept { m_items.clear(); }
    void reserve(std::size_t count) { m_items.reserve(count); }

  private:
    // A key list usually holds one identifier: its pointer needs no block of its own.
    SmallVector<std::unique_ptr<Variable>, 1> m_items;
};

}  // namespace Hmi
