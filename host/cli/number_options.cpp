/*
 * Builds the CLI11 validators that judge a numeric option by its text. Each first checks the
 * spelling by scanning the characters, then converts the text itself and compares the value with
 * the bounds; an empty string tells CLI11 that the text passes, any other string is the error
 * message. WholeNumber covers integers, DecimalNumber covers fractions and exponents, and Seconds
 * is the latter with its unit fixed.
 */
#include "host/cli/number_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

namespace Hmi {
namespace Host {

namespace {

// Compares with the ASCII digits directly, so the result depends neither on the locale nor on the
// sign of char.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips a run of digits from `at`; true when there was at least one.
bool SkipDigits(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
    }
    return at > start;
}

// digits [. digits] or . digits, then [e [+-] digits]: no sign, no hexadecimal, no "inf".
bool IsDecimalNumber(const std::string& text) {
    std::size_t at = 0;
    const bool whole = SkipDigits(text, at);
    bool fraction = false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = SkipDigits(text, at);
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
    if (!whole && !fraction) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (!SkipDigits(text, at)) {
            return false;
        }
    }
    // Whatever is left over refuses the text, as the "s" of "10s" does.
    return at == text.size();
}

// Fifteen digits print a bound of 1e6 as 1000000, where plain %g would give 1e+06.
std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

CLI::Validator WholeNumber(std::uint64_t low, std::uint64_t high) {
    const std::string range =
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // The lambda holds copies of the bounds and the message, since it is called long after this
    // function has returned.
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            std::size_t digits = 0;
            // Refuses an empty text, "-1", "0x10" and "1e3" before any conversion.
            const bool plain = SkipDigits(text, digits) && digits == text.size();
            std::uint64_t value = 0;
            // Out of range of the type: an error, not a wrapped value.
            const bool read =
                plain &&
                std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
            if (!read || value < low || value > high) {
                return "\"" + text + "\" is not " + range;
            }
            return std::string();
        },
        "[" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

CLI::Validator Seconds(double low, bool lowIncluded, double high) {
    return DecimalNumber("seconds", low, lowIncluded, high);
}

CLI::Validator DecimalNumber(const std::string& unit, double low, bool lowIncluded, double high) {
    const std::string range = "a number of " + unit + " " +
                              std::string(lowIncluded ? "from " : "above ") + NumberText(low) +
                              " and up to " + NumberText(high);
    return CLI::Validator(
        [low, lowIncluded, high, range](std::string& text) -> std::string {
            double value = 0;
            bool ok = IsDecimalNumber(text);
            if (ok) {
                std::istringstream in(text);
                // Fixes the decimal point as ".", whatever the program's global locale says.
                in.imbue(std::locale::classic());
                in >> value;
                // A text such as 1e999 is spelled correctly but exceeds a double; the failed
                // extraction refuses it.
                ok = !in.fail() && std::isfinite(value) &&
                     (lowIncluded ? value >= low : value > low) && value <= high;
            }
            return ok ? std::string() : "\"" + text + "\" is not " + range;
        },
        (lowIncluded ? "[" : "(") + NumberText(low) + " - " + NumberText(high) + "]");
}

}  // namespace Host
}  // namespace Hmi
