#include "host/report/csv_report.h"

#include <cinttypes>
#include <cstdio>

namespace Hmi {
namespace Host {

namespace {

std::string Microseconds(std::uint64_t nanoseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, nanoseconds / 1000,
                  nanoseconds % 1000);
    return text;
}

std::string Microseconds(const std::optional<std::uint64_t>& nanoseconds) {
    return nanoseconds.has_value() ? Microseconds(*nanoseconds) : std::string();
}

}  // namespace

std::string CallsCsv(const LoadSummary& load) {
    std::string text =
        "client,start_us,first_callback_us,latency_us,callbacks,records,code,outcome\n";
    for (const CallRow& row : load.rows) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(row.code));
        text += std::to_string(row.client) + ',' + Microseconds(row.startNs) + ',' +
                Microseconds(row.firstCallbackNs) + ',' + Microseconds(row.latencyNs) + ',' +
                std::to_string(row.callbacks) + ',' + std::to_string(row.records) + ',' + code +
                ',' + CallResultName(row.result) + '\n';
    }
    return text;
}

}  // namespace Host
}  // namespace Hmi
