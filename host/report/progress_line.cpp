/*
 * Formats a run's progress as one line and redraws it in place. Show returns to the start of the
 * line, writes the new text and covers what is left of the old one; the length it remembers links
 * one call to the next. Clear has to come before other output on the same terminal, or remains of
 * the line stay visible.
 */
#include "host/report/progress_line.h"

#include <algorithm>
#include <cinttypes>

#include "host/report/summary_report.h"

namespace Hmi {
namespace Host {

std::string ProgressText(const ReadProgress& progress) {
    // Negative seconds are the warm-up still to go: -2.5 shows as 2.5 s.
    if (progress.seconds < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "warming up, %.1f s to go", -progress.seconds);
        return text;
    }
    // No time has passed at the very start, so the rate is set to 0 instead of dividing by zero.
    const double rate =
        progress.seconds > 0 ? static_cast<double>(progress.calls) / progress.seconds : 0.0;
    char elapsed[64];
    if (progress.totalSeconds.has_value()) {
        // The time shown stops at the total: 30.2 s into a 30 s run reads "30.0 of 30.0 s". The
        // rate above still uses the real time.
        std::snprintf(elapsed, sizeof elapsed, "%.1f of %.1f s",
                      std::min(progress.seconds, *progress.totalSeconds), *progress.totalSeconds);
    } else {
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", progress.seconds);
    }
    char text[200];
    // Before the first call there is no percentile, hence the dash. The string from DurationText
    // lives until snprintf has returned, so its c_str() is valid here.
    std::snprintf(text, sizeof text,
                  "%s  %" PRIu64 " calls  %.1f calls/s  %" PRIu64 " failed  %" PRIu64
                  " timed out  p99 %s",
                  elapsed, progress.calls, rate, progress.failed, progress.timedOut,
                  progress.calls == 0 ? "-" : DurationText(progress.p99Ns).c_str());
    return text;
}

void ProgressLine::Show(const ReadProgress& progress) {
    std::string text = ProgressText(progress);
    // The last column stays free: some terminals wrap once it is written.
    if (m_columns > 1 && text.size() > static_cast<std::size_t>(m_columns - 1)) {
        text.resize(static_cast<std::size_t>(m_columns - 1));
    }
    std::string line = "\r" + text;
    // Going from 60 characters to 55 adds five spaces. The padding is not counted in m_shown, as
    // those columns are already blank.
    if (text.size() < m_shown) {
        line.append(m_shown - text.size(), ' ');
    }
    m_shown = text.size();
    std::fputs(line.c_str(), m_out);
    // Without a newline a buffered stream could hold the text back.
    std::fflush(m_out);
}

void ProgressLine::Clear() {
    // Nothing on the line means nothing is written, so a second Clear, or one without a Show, does
    // no harm.
    if (m_shown == 0) {
        return;
    }
    std::fputs(("\r" + std::string(m_shown, ' ') + "\r").c_str(), m_out);
    std::fflush(m_out);
    m_shown = 0;
}

}  // namespace Host
}  // namespace Hmi
