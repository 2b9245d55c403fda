/*
 * Turns parameter slots into text views and puts these into a format's placeholders.
 * RenderParameters runs first and fills the views; Substitute then copies the format piece by
 * piece, with the views in between. The views own nothing, so the slots and the number buffers
 * must stay unchanged until the text is built.
 */
#include "trace_render.h"

#include <charconv>
#include <cstring>
#include <new>

#include "trace_param_slot.h"

namespace Tracing {
namespace Detail {

namespace {

template <typename Number>
std::string_view NumberText(Number value, char (&room)[24]) {
    // The digits stay in the caller's room and the returned view points there, hence one room per
    // parameter.
    const std::to_chars_result written = std::to_chars(room, room + sizeof room, value);
    return std::string_view(room, static_cast<std::size_t>(written.ptr - room));
}

std::string_view ParameterText(const TraceParam& param, char (&room)[24]) {
    switch (param.kind) {
        case TPK_TEXT:
        case TPK_CONST_TEXT: {
            if (param.value.text == nullptr) {
                // A text slot is null when its copy could not be allocated; it renders as empty.
                return std::string_view();
            }
            std::size_t length = 0;
            return KnownTextLength(param, length) ? std::string_view(param.value.text, length)
                                                  : std::string_view(param.value.text);
        }
        case TPK_INT32:
            return NumberText(param.value.i32, room);
        case TPK_UINT32:
            return NumberText(param.value.u32, room);
        case TPK_UINT64:
            return NumberText(param.value.u64, room);
        default:
            return std::string_view();
    }
}

}  // namespace

void RenderParameters(const TraceParam* params, std::uint8_t count, RenderedParameters& out) {
    // Set before the null check, so that a reused object does not keep an old count.
    out.count = 0;
    if (params == nullptr) {
        return;
    }
    const std::uint8_t used = count < kTraceMaxParams ? count : kTraceMaxParams;
    for (std::uint8_t i = 0; i < used; ++i) {
        // The union leaves its views unbuilt, so each is constructed in place. A string_view needs
        // no destructor call.
        new (&out.texts.views[i]) std::string_view(ParameterText(params[i], out.numbers[i]));
    }
    out.count = used;
}

void Substitute(const char* format, const std::string_view* parameters, std::size_t count,
                MessageText& out) {
    if (format == nullptr) {
        return;
    }
    const char* const end = format + std::strlen(format);
    const char* literal = format;  // start of the text not yet copied
    const char* p = format;
    while ((p = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)))) !=
           nullptr) {
        // A '%' at the very end reads the terminator, which fails the digit test. "%1" gives index
        // 0; with one parameter "%2" has index 1 and stays as text.
        const auto index = static_cast<std::size_t>(p[1] - '1');
        if (p[1] >= '1' && p[1] <= '9' && index < count) {
            out.Append(std::string_view(literal, static_cast<std::size_t>(p - literal)));
            out.Append(parameters[index]);
            // Copying resumes behind the placeholder: "%1 took %2 us" with "Load" and "250"
            // becomes "Load took 250 us".
            p += 2;
            literal = p;
        } else {
            // Moves on by one character only, so in "%%1" the second '%' still starts a
            // placeholder.
            ++p;
        }
    }
    out.Append(std::string_view(literal, static_cast<std::size_t>(end - literal)));
}

}  // namespace Detail
}  // namespace Tracing
