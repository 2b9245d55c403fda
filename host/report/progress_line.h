// The line that shows how a run stands, rewritten in place on a terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "host/run/read_run.h"

namespace Hmi {
namespace Host {

// "12.3 of 30.0 s  45678 calls  3712.9 calls/s  0 failed  0 timed out  p99 1.25 ms"
std::string ProgressText(const ReadProgress& progress);

class ProgressLine {
  public:
    // `columns`: the terminal's width (0: unknown); the line is cut to fit, as a line that
    // wraps could not be overwritten in place.
    explicit ProgressLine(std::FILE* out, int columns = 0) : m_out(out), m_columns(columns) {}
    // Overwrites the line shown before (a carriage return, no escape sequences, so every
    // console shows it).
    void Show(const ReadProgress& progress);
    // Blanks the line, so the summary starts on a clean one.
    void Clear();

  private:
    std::FILE* m_out;
    int m_columns;
    std::size_t m_shown = 0;
};

}  // namespace Host
}  // namespace Hmi
