// The trace library: engines grouped by subsystem and module, each with a 32-bit level word that
// callers read without a lock, flags registered by name, and messages written with up to nine
// parameters that are substituted for %1 ... %9.
//
// Level word: bits 0-2 are the level (0-7; a message of level L is written when the field is at
// least L), bit 3 belongs to the low nibble and is never tested alone, bit n >= 4 enables the flag
// registered as number n. A flag message carries the mask ((1 << n) & ~0xF) | 5.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hmi/platform.h"

namespace Tracing {

struct TraceHandleImpl;
using TraceHandle = TraceHandleImpl*;

// The word every engine points at while it has no module of its own: always 0.
HMI_FRAMEWORK_API const std::atomic<std::uint32_t>* ZeroLevelWord() noexcept;

// A caller's view of one engine: where to read the level word, and the engine's handle.
struct TraceEngine {
    const std::atomic<std::uint32_t>* m_level = ZeroLevelWord();
    TraceHandle m_handle = nullptr;

    // One relaxed load: the cheap test that comes before any message is built.
    std::uint32_t Level() const noexcept { return m_level->load(std::memory_order_relaxed); }
};

// The mask of a message under flag `number` (a shift count, taken modulo 32). A number below 4
// gives a mask of 5, which is a level: such a flag never enables anything.
constexpr std::uint32_t FlagMask(std::uint8_t number) noexcept {
    return ((std::uint32_t{1} << (number % 32u)) & ~std::uint32_t{0xF}) | 5u;
}
// The mask of a message written when either of two flags is on.
constexpr std::uint32_t FlagMask(std::uint8_t first, std::uint8_t second) noexcept {
    return FlagMask(first) | FlagMask(second);
}
// Whether flag `number` is on in `levelWord`: never for a number below 4.
constexpr bool FlagEnabled(std::uint32_t levelWord, std::uint8_t number) noexcept {
    return (levelWord & FlagMask(number)) > 15u;
}
// Whether the library writes a message with `mask` under `levelWord`: a mask 0-7 is a level,
// anything larger a flag mask.
constexpr bool MaskEnabled(std::uint32_t levelWord, std::uint32_t mask) noexcept {
    return mask <= 7u ? (levelWord & 7u) >= mask : (levelWord & mask) > 15u;
}

}  // namespace Tracing

// Parameter kinds of trace_param_init.
enum TraceParamKind : int {
    TPK_TEXT = 2,        // char const*, copied
    TPK_INT32 = 4,       // address of an int32_t
    TPK_UINT32 = 5,      // address of a uint32_t
    TPK_UINT64 = 7,      // address of a uint64_t
    TPK_CONST_TEXT = 11  // char const*, copied
};

// One 16-byte parameter slot.
struct TraceParam {
    std::uint8_t kind;
    std::uint8_t reserved[7];
    union {
        char* text;
        std::int32_t i32;
        std::uint32_t u32;
        std::uint64_t u64;
    } value;
};
static_assert(sizeof(TraceParam) == 16, "a trace parameter slot is 16 bytes");

constexpr std::uint8_t kTraceMaxParams = 9;

// Creates an engine for (subsystem, module) and points `engine` at the module's level word.
// Engines of the same module share one level word and one set of flags. Returns 0 on success and
// sets *handle; nonzero when the subsystem takes no further module (1) or an argument is null
// (2). The numeric arguments are accepted for compatibility and carry no meaning here.
HMI_FRAMEWORK_API int trace_engine_create(const char* subsystem, const char* module, int reserved1,
                                          int reserved2, int reserved3,
                                          Tracing::TraceHandle* handle,
                                          Tracing::TraceEngine* engine);

// Ends an engine: its TraceEngine gets a null handle and points at the zero word again.
HMI_FRAMEWORK_API int trace_engine_destroy(Tracing::TraceHandle handle);

// Registers a flag by name on the engine's module and returns its number (4-31); the same name
// gives the same number. 0 when no number is left or the handle is null. The checked form also
// returns 0 for a handle that is not a live engine.
HMI_FRAMEWORK_API std::uint8_t trace_engine_register_flag(Tracing::TraceHandle handle,
                                                          const char* name, int reserved);
HMI_FRAMEWORK_API std::uint8_t trace_engine_register_flag_checked(Tracing::TraceHandle handle,
                                                                  const char* name, int reserved);

// Writes one message. `mask` is a level (0-7) or a flag mask (see above); a message that the
// module's level word does not enable is dropped. Parameters beyond nine are not read. Returns 0
// (also for a dropped message), 1 for a null or dead handle, 3 when rendering or output failed.
HMI_FRAMEWORK_API int trace_engine_write(Tracing::TraceHandle handle, int reserved1, int reserved2,
                                         std::uint32_t mask, const char* format,
                                         std::uint64_t reserved3, std::uint8_t count,
                                         const TraceParam* params);

// Fills one slot. Texts are copied (a null text as empty; freed by trace_param_clear, which nulls
// the pointer); numbers are read from `value`. trace_param_clear releases `count` slots.
HMI_FRAMEWORK_API void trace_param_init(TraceParam* slot, int kind, const void* value);
HMI_FRAMEWORK_API void trace_param_clear(TraceParam* slots, std::uint8_t count);
HMI_FRAMEWORK_API void trace_free(void* pointer);
