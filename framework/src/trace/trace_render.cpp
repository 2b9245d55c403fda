#include "trace_render.h"

namespace Tracing {
namespace Detail {

namespace {

std::string ParameterText(const TraceParam& param) {
    switch (param.kind) {
        case TPK_TEXT:
        case TPK_CONST_TEXT:
            return param.value.text != nullptr ? param.value.text : "";
        case TPK_INT32:
            return std::to_string(param.value.i32);
        case TPK_UINT32:
            return std::to_string(param.value.u32);
        case TPK_UINT64:
            return std::to_string(param.value.u64);
        default:
            return std::string();
    }
}

}  // namespace

std::vector<std::string> RenderParameters(const TraceParam* params, std::uint8_t count) {
    std::vector<std::string> texts;
    if (params == nullptr) {
        return texts;
    }
    const std::uint8_t used = count < kTraceMaxParams ? count : kTraceMaxParams;
    texts.reserve(used);
    for (std::uint8_t i = 0; i < used; ++i) {
        texts.push_back(ParameterText(params[i]));
    }
    return texts;
}

std::string Substitute(const char* format, const std::vector<std::string>& parameters) {
    std::string text;
    if (format == nullptr) {
        return text;
    }
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(p[1] - '1');
            if (index < parameters.size()) {
                text += parameters[index];
                ++p;
                continue;
            }
        }
        text += *p;
    }
    return text;
}

}  // namespace Detail
}  // namespace Tracing
