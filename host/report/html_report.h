// One self-contained page of a run: the summary table, the latency histogram and the latency
// over time as inline SVG. No script, no style sheet or font from elsewhere.
#pragma once

#include <string>

#include "host/run/read_run.h"

namespace Hmi {
namespace Host {

// The histogram's <svg id="histogram"> has one <rect class="bar"> per non-empty bucket (the
// buckets of the JSON report); <svg id="over-time"> has the polylines "p50" and "max" of the
// calls by the second of their start (the series of the JSON report).
std::string HtmlReport(const ReadOutcome& outcome);

}  // namespace Host
}  // namespace Hmi
