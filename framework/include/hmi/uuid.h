// Uuid (16 bytes) and UuidVar, the Variable that holds one. Every id of the system is a UuidVar.
#pragma once

#include <cstdint>

#include "hmi/char_string.h"
#include "hmi/platform.h"
#include "hmi/variable.h"

namespace Hmi {

struct HMI_FRAMEWORK_API Uuid {
    std::uint8_t bytes[16] = {};

    bool operator==(const Uuid& other) const noexcept;
    bool operator!=(const Uuid& other) const noexcept { return !(*this == other); }
    bool operator<(const Uuid& other) const noexcept;
    bool isNull() const noexcept;

    // A random (version 4) id from the operating system's random source.
    static Uuid createUuid();
    // Parses the 8-4-4-4-12 hexadecimal form (either case); false on anything else.
    static bool parse(const char* text, Uuid& out) noexcept;
    // The upper-case 8-4-4-4-12 form.
    CharString toString() const;
};

class HMI_FRAMEWORK_API UuidVar final : public Variable {
  public:
    UuidVar() noexcept = default;
    // A text that does not name a UUID gives the null id.
    explicit UuidVar(const char* text) noexcept;
    explicit UuidVar(const Uuid& value) noexcept : m_value(value) {}
    UuidVar(const UuidVar& other) noexcept = default;
    UuidVar& operator=(const UuidVar& other) noexcept = default;
    ~UuidVar() override = default;

    VariableType type() const noexcept override { return VariableType::Uuid; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    bool isTrue() const override { return !m_value.isNull(); }
    CharString toString() const override { return m_value.toString(); }
    Variable* clone() const override { return new UuidVar(*this); }
    bool assign(const Variable& other) override;

    const Uuid& value() const noexcept { return m_value; }
    void setValue(const Uuid& value) noexcept { m_value = value; }

  private:
    Uuid m_value;
};

}  // namespace Hmi
