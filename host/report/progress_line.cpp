#include "host/report/progress_line.h"

#include <cinttypes>

#include "host/report/summary_report.h"

namespace Hmi {
namespace Host {

std::string ProgressText(const ReadProgress& progress) {
    if (progress.seconds < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "warming up, %.1f s to go", -progress.seconds);
        return text;
    }
    const double rate =
        progress.seconds > 0 ? static_cast<double>(progress.calls) / progress.seconds : 0.0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%.1f s  %" PRIu64 " calls  %.1f calls/s  %" PRIu64 " failed  p99 %s",
                  progress.seconds, progress.calls, rate, progress.unsuccessful,
                  progress.calls == 0 ? "-" : DurationText(progress.p99Ns).c_str());
    return text;
}

void ProgressLine::Show(const ReadProgress& progress) {
    const std::string text = ProgressText(progress);
    std::string line = "\r" + text;
    if (text.size() < m_shown) {
        line.append(m_shown - text.size(), ' ');
    }
    m_shown = text.size();
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
}

void ProgressLine::Clear() {
    if (m_shown == 0) {
        return;
    }
    std::fputs(("\r" + std::string(m_shown, ' ') + "\r").c_str(), m_out);
    std::fflush(m_out);
    m_shown = 0;
}

}  // namespace Host
}  // namespace Hmi
