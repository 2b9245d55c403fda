// The tests that decide whether a message is written. Each costs one read of the level word and
// comes before anything of the message is built.
#pragma once

#include <cstdint>

#include "hmi/trace_library.h"

namespace Hmi {

// Bits 0-2 of the level word hold the level.
inline bool TraceLevelEnabled(const Tracing::TraceEngine& engine, std::uint32_t level) noexcept {
    return (engine.Level() & 7u) >= level;
}

// The mask of a message gated by flag `number`; a number below 4 yields no flag bit at all.
constexpr std::uint32_t TraceFlagMask(std::uint32_t number) noexcept {
    return ((1u << (number & 31u)) & ~0xFu) | 5u;
}

// The mask of a message gated by either of two flags (call traces).
constexpr std::uint32_t TraceFlagPairMask(std::uint32_t first, std::uint32_t second) noexcept {
    return (((1u << (first & 31u)) | (1u << (second & 31u))) & ~0xFu) | 5u;
}

// A flag message is written when one of its flag bits is set in the level word.
inline bool TraceMaskEnabled(const Tracing::TraceEngine& engine, std::uint32_t mask) noexcept {
    return (engine.Level() & mask) > 15u;
}

inline bool TraceFlagEnabled(const Tracing::TraceEngine& engine, std::uint32_t number) noexcept {
    return TraceMaskEnabled(engine, TraceFlagMask(number));
}

}  // namespace Hmi
