#include "trace_line.h"

#include <cstdint>
#include <cstdio>

namespace Tracing {
namespace Detail {

namespace {

constexpr std::int64_t kMicrosecondsPerDay = 86400LL * 1000000LL;

// Proleptic Gregorian date of a day count since 1970-01-01; done by hand because the C time
// functions that do it are not thread-safe or not portable.
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
    const std::int64_t since =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    std::int64_t days = since / kMicrosecondsPerDay;
    std::int64_t inDay = since % kMicrosecondsPerDay;
    if (inDay < 0) {
        inDay += kMicrosecondsPerDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, &year, &month, &day);
    const std::int64_t seconds = inDay / 1000000;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                  static_cast<int>(year), month, day, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(inDay % 1000000));
    return buffer;
}

}  // namespace

std::string FormatTraceLine(const TraceRecord& record) {
    std::string line = FormatUtcTime(record.time);
    line += ' ';
    line += std::to_string(record.threadId);
    line += ' ';
    line += record.module;
    line += ' ';
    if (record.mask <= 7) {
        line += 'L';
        line += std::to_string(record.mask);
    } else if (record.flagNames.empty()) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08x", static_cast<unsigned>(record.mask));
        line += mask;
    } else {
        for (std::size_t i = 0; i < record.flagNames.size(); ++i) {
            if (i > 0) {
                line += '+';
            }
            line += record.flagNames[i];
        }
    }
    line += ' ';
    for (char c : record.text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

}  // namespace Detail
}  // namespace Tracing
