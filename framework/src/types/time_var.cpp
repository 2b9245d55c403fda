/*
 * A point in time held as microseconds since 1970-01-01 UTC, with comparison, assignment and
 * ISO-style text. toChars splits the count into days, seconds and microseconds and lets
 * civilFromDays work out the date. Zero stands for null and prints as "null", so the epoch itself
 * can't be shown as a date.
 */
#include "hmi/time_var.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace Hmi {

const TimeVar TimeVar::NullTimeVar;

TimeVar TimeVar::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return TimeVar(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

bool TimeVar::operator==(const Variable& other) const {
    return other.type() == VariableType::Time &&
           static_cast<const TimeVar&>(other).m_value == m_value;
}

bool TimeVar::operator<(const Variable& other) const {
    if (other.type() != VariableType::Time) {
        return lessByType(other);
    }
    return m_value < static_cast<const TimeVar&>(other).m_value;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library's
// time zone or range limits.
static void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of a
    // year and needs no special case.
    days += 719468;
    // An era is 400 years or 146097 days. The adjustment makes the division round down for
    // negative days, so dayOfEra stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // `mp` counts months from March: 0 is March, 10 is January. January and February belong to the
    // next calendar year, hence the 1 added below.
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

CharString TimeVar::toString() const {
    char text[48];
    toChars(text, sizeof text);
    return CharString(text);
}

// Returns what snprintf returns: the full length needed, which is `size` or more when the text was
// cut.
int TimeVar::toChars(char* out, std::size_t size) const noexcept {
    if (m_value == 0) {
        return std::snprintf(out, size, "null");
    }
    std::int64_t micros = m_value % 1000000;
    std::int64_t seconds = m_value / 1000000;
    // C++ division rounds toward zero, so times before 1970 need a borrow. A value of -1 becomes
    // second -1 with 999999 microseconds, then day -1 with second 86399:
    // 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    return std::snprintf(
        out, size, "%04lld-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<long long>(year), month,
        day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
        static_cast<int>(secondOfDay % 60), static_cast<int>(micros));
}

bool TimeVar::assign(const Variable& other) {
    if (other.type() != VariableType::Time) {
        return false;
    }
    m_value = static_cast<const TimeVar&>(other).m_value;
    return true;
}

}  // namespace Hmi
