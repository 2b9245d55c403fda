/*
 * Builds the one-line form of a message: time, thread id, module, mask and text go into the
 * caller's buffer in that order, separated by single blanks. FormatTraceLine appends the pieces
 * directly, and the helpers format numbers and the time in small local arrays first. The result
 * ends with exactly one line feed, because breaks inside the text are escaped on the way.
 */
#include "trace_line.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "hmi/time_var.h"

namespace Tracing {
namespace Detail {

namespace {

template <typename Number>
void AppendNumber(LineText& line, Number value) {
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the length comes from the end pointer it returns.
    line.Append(std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
}

// The same text as a TimeVar of that moment gives.
void AppendUtcTime(LineText& line, std::chrono::system_clock::time_point time) {
    const std::int64_t since =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    char text[48];
    const int length = Hmi::TimeVar(since).toChars(text, sizeof text);
    if (length > 0) {
        const auto size = static_cast<std::size_t>(length);
        // A reported length of 48 or more is cut to 47, so that the view never reaches past the
        // array.
        line.Append(std::string_view(text, size < sizeof text ? size : sizeof text - 1));
    }
}

}  // namespace

void FormatTraceLine(const TraceMessageView& message, LineText& line) {
    AppendUtcTime(line, message.time);
    line.Append(' ');
    AppendNumber(line, message.threadId);
    line.Append(' ');
    line.Append(message.module);
    line.Append(' ');
    // Masks 0 to 7 are levels, so 2 gives "L2". A larger mask shows its flag names joined by '+',
    // or without names its hex value: 256 gives "0x00000100".
    if (message.mask <= 7) {
        line.Append('L');
        AppendNumber(line, message.mask);
    } else if (message.flagNameCount == 0) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08x", static_cast<unsigned>(message.mask));
        line.Append(mask);
    } else {
        for (std::size_t i = 0; i < message.flagNameCount; ++i) {
            if (i > 0) {
                line.Append('+');
            }
            line.Append(message.flagNames[i]);
        }
    }
    line.Append(' ');
    std::size_t plain = 0;  // start of the text not yet copied
    const std::string_view text = message.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            // Copies the run before the break, then the two-character escape. With "a\nb" the
            // break at index 1 copies "a", and plain = 2 leaves "b" for the append after the loop.
            line.Append(text.substr(plain, i - plain));
            line.Append(text[i] == '\n' ? "\\n" : "\\r");
            plain = i + 1;
        }
    }
    line.Append(text.substr(plain));
    line.Append('\n');
}

}  // namespace Detail
}  // namespace Tracing
