// One row per measured call, for spreadsheets and scripts.
#pragma once

#include <string>

#include "host/load/load_stats.h"

namespace Hmi {
namespace Host {

// The header line and the rows:
//   client,start_us,first_callback_us,latency_us,callbacks,records,code,outcome
// start_us after the measured part began; the latencies from the call's intended start, empty
// when there is none (no callback, or timed out); code in hexadecimal, 0x00000000 on success;
// outcome completed, failed or timeout.
std::string CallsCsv(const LoadSummary& load);

}  // namespace Host
}  // namespace Hmi
