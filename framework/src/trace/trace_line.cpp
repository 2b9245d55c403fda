#include "trace_line.h"

#include <cstdint>
#include <cstdio>

#include "hmi/time_var.h"

namespace Tracing {
namespace Detail {

namespace {

// The same text as a TimeVar of that moment gives.
std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
    const std::int64_t since =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return Hmi::TimeVar(since).toString().c_str();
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
