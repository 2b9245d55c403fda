// What trace_param_init keeps in a slot's reserved bytes besides the value: where the slot's
// text copy lives, and the copy's length, so that writing the message need not measure it again.
// A slot filled some other way has no length mark and is measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hmi/trace_library.h"

namespace Tracing {
namespace Detail {

constexpr std::size_t kSlotWhere = 0;       // kTextOnHeap or kTextInThreadBuffer
constexpr std::size_t kSlotLength = 1;      // four bytes, the host's order
constexpr std::size_t kSlotLengthMark = 5;  // kLengthKnown when those four bytes hold it
constexpr std::uint8_t kLengthKnown = 0x4C;

inline void MarkTextLength(TraceParam& slot, std::size_t length) noexcept {
    if (length > UINT32_MAX) {
        return;
    }
    const auto value = static_cast<std::uint32_t>(length);
    std::memcpy(&slot.reserved[kSlotLength], &value, sizeof value);
    slot.reserved[kSlotLengthMark] = kLengthKnown;
}

inline void ForgetTextLength(TraceParam& slot) noexcept {
    slot.reserved[kSlotLengthMark] = 0;
}

// The length of the slot's text when trace_param_init recorded it.
inline bool KnownTextLength(const TraceParam& slot, std::size_t& length) noexcept {
    if (slot.reserved[kSlotLengthMark] != kLengthKnown) {
        return false;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, &slot.reserved[kSlotLength], sizeof value);
    length = value;
    return true;
}

}  // namespace Detail
}  // namespace Tracing
