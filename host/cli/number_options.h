// The checks of hmi-host's numeric options. They read the option's text before CLI11 converts it:
// a text that is not a plain decimal number within the option's range is a usage error, which
// CLI11 reports as "--option: <text> is not ...", the range included. CLI11's own conversion
// would wrap a number beyond the type and take hexadecimal and exponents.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <CLI/CLI.hpp>

namespace Hmi {
namespace Host {

// Decimal digits only, their value from `low` to `high`.
CLI::Validator WholeNumber(std::uint64_t low, std::uint64_t high);

// Decimal digits only, from `low` up to the largest value that T holds.
template <typename T>
CLI::Validator WholeNumberFor(std::uint64_t low) {
    static_assert(std::is_unsigned<T>::value && sizeof(T) <= sizeof(std::uint64_t),
                  "whole-number options are unsigned");
    return WholeNumber(low, std::numeric_limits<T>::max());
}

// A decimal number (digits with an optional fraction and exponent), above `low`, or from `low`
// on when `lowIncluded`, and up to `high`; `unit` names what it counts in the message.
CLI::Validator DecimalNumber(const std::string& unit, double low, bool lowIncluded, double high);

// A decimal number of seconds, as DecimalNumber.
CLI::Validator Seconds(double low, bool lowIncluded, double high);

}  // namespace Host
}  // namespace Hmi
