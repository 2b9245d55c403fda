// Turning a format and its parameter slots into the text of a message, without allocating for a
// message of ordinary length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmi/trace_library.h"
#include "text_buffer.h"

namespace Tracing {
namespace Detail {

// The text of each of the first min(count, 9) slots: texts are views on the slots' own copies,
// numbers are written into `numbers`. Valid while the slots and this object live.
struct RenderedParameters {
    RenderedParameters() noexcept {}  // NOLINT(modernize-use-equals-default): texts unbuilt
    const std::string_view* Texts() const noexcept { return texts.views; }

    // Only the first `count` are built.
    union Texts {
        Texts() noexcept {}  // NOLINT(modernize-use-equals-default): nothing built yet
        std::string_view views[kTraceMaxParams];
    } texts;
    std::size_t count = 0;
    // The longest number: 20 digits of a uint64 or a sign and 10 digits.
    char numbers[kTraceMaxParams][24];
};

void RenderParameters(const TraceParam* params, std::uint8_t count, RenderedParameters& out);

// Message texts up to this length are built on the stack.
constexpr std::size_t kInlineMessageText = 1024;
using MessageText = TextBuffer<kInlineMessageText>;

// Replaces each %1 ... %9 that has a parameter by its text, once: text that came from a
// parameter is not looked at again. Any other '%' stays as it is.
void Substitute(const char* format, const std::string_view* parameters, std::size_t count,
                MessageText& out);

}  // namespace Detail
}  // namespace Tracing
