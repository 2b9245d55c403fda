// Parameter slots: what trace_param_init copies in, trace_param_clear releases.
#include <cstdlib>
#include <cstring>

#include "hmi/trace_library.h"

namespace {

bool IsTextKind(int kind) {
    return kind == TPK_TEXT || kind == TPK_CONST_TEXT;
}

bool IsKnownKind(int kind) {
    return IsTextKind(kind) || kind == TPK_INT32 || kind == TPK_UINT32 || kind == TPK_UINT64;
}

// malloc, so that trace_free releases it as well.
char* CopyText(const char* text) {
    const char* source = text != nullptr ? text : "";
    const std::size_t size = std::strlen(source) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, source, size);
    }
    return copy;  // null when out of memory: rendered as an empty text
}

}  // namespace

void trace_param_init(TraceParam* slot, int kind, const void* value) {
    if (slot == nullptr) {
        return;
    }
    std::memset(slot, 0, sizeof *slot);
    // An unknown kind is kept as 0, so that it can never pass for a text to be freed.
    slot->kind = IsKnownKind(kind) ? static_cast<std::uint8_t>(kind) : 0;
    switch (kind) {
        case TPK_TEXT:
        case TPK_CONST_TEXT:
            slot->value.text = CopyText(static_cast<const char*>(value));
            break;
        case TPK_INT32:
            if (value != nullptr) {
                std::memcpy(&slot->value.i32, value, sizeof slot->value.i32);
            }
            break;
        case TPK_UINT32:
            if (value != nullptr) {
                std::memcpy(&slot->value.u32, value, sizeof slot->value.u32);
            }
            break;
        case TPK_UINT64:
            if (value != nullptr) {
                std::memcpy(&slot->value.u64, value, sizeof slot->value.u64);
            }
            break;
        default:
            break;
    }
}

void trace_param_clear(TraceParam* slots, std::uint8_t count) {
    if (slots == nullptr) {
        return;
    }
    // All of them, also beyond nine: they are the caller's slots and were filled by the caller.
    for (std::uint8_t i = 0; i < count; ++i) {
        if (IsTextKind(slots[i].kind)) {
            std::free(slots[i].value.text);
            slots[i].value.text = nullptr;
        }
    }
}

void trace_free(void* pointer) {
    std::free(pointer);
}
