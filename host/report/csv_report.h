// One row per measured call, for spreadsheets and scripts, written as the run goes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/load/load_stats.h"

namespace Hmi {
namespace Host {

// The header line:
//   client,start_us,first_callback_us,latency_us,callbacks,records,code,outcome
std::string CallsCsvHeader();
// One row: start_us after the measured part began; the latencies from the call's intended start
// (first_callback_us empty without a callback; latency_us to the last callback, or to when a
// timed-out call was given up); code in hexadecimal, 0x00000000 on success, 0x800705B4 when
// timed out; outcome completed, failed or timeout.
std::string CallsCsvRow(const CallRow& row);

// Writes the header, then the rows as they come, to a file opened before the run.
class CsvWriter {
  public:
    explicit CsvWriter(std::FILE* out);
    void Write(const std::vector<CallRow>& rows);
    bool Failed() const noexcept { return m_failed; }

  private:
    std::FILE* m_out;
    bool m_failed = false;
};

}  // namespace Host
}  // namespace Hmi
