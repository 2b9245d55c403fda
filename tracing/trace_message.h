// TraceMessage: one message under construction, and the two macros through which the module
// writes every message:
//
//   HMI_TRACE_LEVEL(engine, 2, "ORTAProxy %1: Register target failed!", name);
//   HMI_TRACE_FLAG(engine, flagNumber, "Proxy %1: Created request %2", name, contextId);
//
// The macros test the level word first; the arguments are evaluated and the message is built
// only when it will be written. Argument types choose the parameter kind: texts (char const*,
// CharString) kind 2, ConstText kind 11, int32 kind 4, uint32 kind 5, uint64 kind 7.
#pragma once

#include <cstdint>

#include "hmi/char_string.h"
#include "hmi/trace_library.h"
#include "tracing/trace_gate.h"

namespace Hmi {

// A text passed with the constant-text kind (precondition expressions and function names).
struct ConstText {
    const char* text;
};

class TraceMessage {
  public:
    explicit TraceMessage(const char* format) noexcept;
    ~TraceMessage();

    TraceMessage(const TraceMessage&) = delete;
    TraceMessage& operator=(const TraceMessage&) = delete;

    // Every add is ignored once nine parameters are present.
    TraceMessage& Add(const char* text);
    TraceMessage& Add(const CharString& text) { return Add(text.c_str()); }
    TraceMessage& Add(ConstText text);
    TraceMessage& Add(std::int32_t value);
    TraceMessage& Add(std::uint32_t value);
    TraceMessage& Add(std::uint64_t value);
    TraceMessage& AddParameter(int kind, const void* value);

    // Writes with a level (0-7) or a flag mask.
    void Write(const Tracing::TraceEngine& engine, std::uint32_t mask);
    // Releases the parameters; the record can be filled again.
    void Clear() noexcept;

    std::uint8_t Count() const noexcept { return m_count; }

  private:
    const char* m_format;
    char* m_ownedTexts[3] = {nullptr, nullptr, nullptr};  // never set by this module
    TraceParam m_params[kTraceMaxParams];
    std::uint64_t m_reserved = 0;
    std::uint8_t m_count = 0;
};

template <typename... Args>
void WriteTraceMessage(const Tracing::TraceEngine& engine, std::uint32_t mask, const char* format,
                       const Args&... args) {
    TraceMessage message(format);
    (message.Add(args), ...);
    message.Write(engine, mask);
}

}  // namespace Hmi

#define HMI_TRACE_LEVEL(engine, level, ...)                                         \
    do {                                                                            \
        const ::Tracing::TraceEngine& hmiTraceEngine_ = (engine);                   \
        const std::uint32_t hmiTraceLevel_ = (level);                               \
        if (::Hmi::TraceLevelEnabled(hmiTraceEngine_, hmiTraceLevel_)) {            \
            ::Hmi::WriteTraceMessage(hmiTraceEngine_, hmiTraceLevel_, __VA_ARGS__); \
        }                                                                           \
    } while (false)

#define HMI_TRACE_FLAG(engine, flagNumber, ...)                                    \
    do {                                                                           \
        const ::Tracing::TraceEngine& hmiTraceEngine_ = (engine);                  \
        const std::uint32_t hmiTraceMask_ = ::Hmi::TraceFlagMask(flagNumber);      \
        if (::Hmi::TraceMaskEnabled(hmiTraceEngine_, hmiTraceMask_)) {             \
            ::Hmi::WriteTraceMessage(hmiTraceEngine_, hmiTraceMask_, __VA_ARGS__); \
        }                                                                          \
    } while (false)
