// VeloIdentifierVar: an identifier of six unsigned 32-bit components. In key lists the first
// component is the number of the system the key belongs to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hmi/variable.h"

namespace Hmi {

// The six numbers lie inside the object, so copying one needs no heap and copies share nothing;
// clone() does allocate, and its caller owns the result.
class HMI_FRAMEWORK_API VeloIdentifierVar final : public Variable {
  public:
    static constexpr std::size_t kComponents = 6;

    VeloIdentifierVar() noexcept = default;
    VeloIdentifierVar(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                      std::uint32_t c4, std::uint32_t c5) noexcept
        : m_components{c0, c1, c2, c3, c4, c5} {}
    VeloIdentifierVar(const VeloIdentifierVar& other) noexcept = default;
    VeloIdentifierVar& operator=(const VeloIdentifierVar& other) noexcept = default;
    ~VeloIdentifierVar() override = default;

    VariableType type() const noexcept override { return VariableType::VeloIdentifier; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    bool isTrue() const override;
    // "c0.c1.c2.c3.c4.c5".
    CharString toString() const override;
    Variable* clone() const override { return new VeloIdentifierVar(*this); }
    bool assign(const Variable& other) override;

    // The index is not checked here or in setComponent: it must stay below kComponents, as 6 would
    // already reach past the array.
    std::uint32_t component(std::size_t index) const noexcept { return m_components[index]; }
    void setComponent(std::size_t index, std::uint32_t value) noexcept {
        m_components[index] = value;
    }
    const std::uint32_t* components() const noexcept { return m_components; }
    // Lets a caller fill the components in place; the pointer lasts only as long as this object.
    std::uint32_t* components() noexcept { return m_components; }
    // Reads the same slot as component(0), so after setComponent(0, 7) this returns 7.
    std::uint32_t systemId() const noexcept { return m_components[0]; }

    bool sameValue(const VeloIdentifierVar& other) const noexcept;

  private:
    // Zeroed here, so a default-constructed identifier prints as 0.0.0.0.0.0.
    std::uint32_t m_components[kComponents] = {};
};

}  // namespace Hmi
