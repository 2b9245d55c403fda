/*
 * Writes calls as CSV, one line for each, with the header written when the writer is constructed.
 * The header and CallsCsvRow list the columns separately, so they must be changed together and in
 * the same order.
 */
#include "host/report/csv_report.h"

#include <cinttypes>

namespace Hmi {
namespace Host {

namespace {

std::string Microseconds(std::uint64_t nanoseconds) {
    char text[32];
    // Integer division keeps every digit where a floating-point value could round: 1234567 ns
    // gives "1234.567", and 5 ns gives "0.005" thanks to the zero padding.
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, nanoseconds / 1000,
                  nanoseconds % 1000);
    return text;
}

std::string Microseconds(const std::optional<std::uint64_t>& nanoseconds) {
    // A time that was never taken leaves its field empty, which differs from a measured "0.000".
    return nanoseconds.has_value() ? Microseconds(*nanoseconds) : std::string();
}

}  // namespace

std::string CallsCsvHeader() {
    return "client,start_us,first_callback_us,latency_us,callbacks,records,code,outcome\n";
}

std::string CallsCsvRow(const CallRow& row) {
    char code[16];
    // Ten characters and the terminator, so the buffer has room to spare.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(row.code));
    return std::to_string(row.client) + ',' + Microseconds(row.startNs) + ',' +
           Microseconds(row.firstCallbackNs) + ',' + Microseconds(row.latencyNs) + ',' +
           std::to_string(row.callbacks) + ',' + std::to_string(row.records) + ',' + code + ',' +
           CallResultName(row.result) + '\n';
}

CsvWriter::CsvWriter(std::FILE* out) : m_out(out) {
    const std::string header = CallsCsvHeader();
    m_failed = std::fwrite(header.data(), 1, header.size(), m_out) != header.size();
    std::fflush(m_out);
}

void CsvWriter::Write(const std::vector<CallRow>& rows) {
    std::string text;
    for (const CallRow& row : rows) {
        text += CallsCsvRow(row);
    }
    // Out at once: a run that is killed has left every row it handed on.
    if (std::fwrite(text.data(), 1, text.size(), m_out) != text.size() || std::fflush(m_out) != 0) {
        // Set but not cleared by later writes, so one failed batch marks the whole report.
        m_failed = true;
    }
}

}  // namespace Host
}  // namespace Hmi
