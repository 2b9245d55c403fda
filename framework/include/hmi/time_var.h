// TimeVar: a point in time, in microseconds since 1970-01-01 UTC; 0 is the null time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hmi/variable.h"

namespace Hmi {

class HMI_FRAMEWORK_API TimeVar final : public Variable {
  public:
    static const TimeVar NullTimeVar;

    TimeVar() noexcept = default;
    explicit TimeVar(std::int64_t microseconds) noexcept : m_value(microseconds) {}
    TimeVar(const TimeVar& other) noexcept = default;
    TimeVar& operator=(const TimeVar& other) noexcept = default;
    ~TimeVar() override = default;

    static TimeVar now();

    VariableType type() const noexcept override { return VariableType::Time; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    bool isTrue() const override { return m_value != 0; }
    // "null" for the null time, else "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
    CharString toString() const override;
    // The same text into `out` (room for `size` characters with the terminating zero; 28 fit
    // every time of four-digit years); returns its length, as snprintf does.
    int toChars(char* out, std::size_t size) const noexcept;
    Variable* clone() const override { return new TimeVar(*this); }
    bool assign(const Variable& other) override;

    std::int64_t value() const noexcept { return m_value; }
    void setValue(std::int64_t microseconds) noexcept { m_value = microseconds; }

  private:
    std::int64_t m_value = 0;
};

}  // namespace Hmi
