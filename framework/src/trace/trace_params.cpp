// Parameter slots: what trace_param_init copies in, trace_param_clear releases.
#include <cstdlib>
#include <cstring>

#include "hmi/trace_library.h"
#include "trace_param_slot.h"

namespace {

bool IsTextKind(int kind) {
    return kind == TPK_TEXT || kind == TPK_CONST_TEXT;
}

bool IsKnownKind(int kind) {
    return IsTextKind(kind) || kind == TPK_INT32 || kind == TPK_UINT32 || kind == TPK_UINT64;
}

using Tracing::Detail::kSlotWhere;

// Where a slot's text copy lives, in the slot's first reserved byte.
constexpr std::uint8_t kTextOnHeap = 0;
constexpr std::uint8_t kTextInThreadBuffer = 1;

// The texts of the slots that a thread fills, while they fit: a message is built and cleared on
// one thread, so its texts cost no allocation. The room is used again once every text in it has
// been cleared. Trivially destructible, so nothing runs at a thread's end.
struct ThreadTexts {
    static constexpr std::size_t kSize = 4096;
    char bytes[kSize];
    std::size_t used;
    std::size_t live;  // texts in `bytes` not yet cleared

    bool Holds(const char* text) const noexcept { return text >= bytes && text < bytes + kSize; }
};

thread_local ThreadTexts t_texts;

// Null when the thread's room is full.
char* CopyToThreadBuffer(const char* source, std::size_t size) noexcept {
    ThreadTexts& texts = t_texts;
    if (texts.live == 0) {
        texts.used = 0;
    }
    if (size > ThreadTexts::kSize - texts.used) {
        return nullptr;
    }
    char* copy = texts.bytes + texts.used;
    std::memcpy(copy, source, size);
    texts.used += size;
    ++texts.live;
    return copy;
}

// malloc, so that trace_free releases it as well.
char* CopyToHeap(const char* source, std::size_t size) noexcept {
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, source, size);
    }
    return copy;  // null when out of memory: rendered as an empty text
}

void CopyText(TraceParam& slot, const char* text) noexcept {
    const char* source = text != nullptr ? text : "";
    const std::size_t length = std::strlen(source);
    const std::size_t size = length + 1;
    if (char* copy = CopyToThreadBuffer(source, size)) {
        slot.reserved[kSlotWhere] = kTextInThreadBuffer;
        slot.value.text = copy;
        Tracing::Detail::MarkTextLength(slot, length);
        return;
    }
    slot.reserved[kSlotWhere] = kTextOnHeap;
    slot.value.text = CopyToHeap(source, size);
    if (slot.value.text != nullptr) {
        Tracing::Detail::MarkTextLength(slot, length);
    }
}

void ReleaseText(TraceParam& slot) noexcept {
    Tracing::Detail::ForgetTextLength(slot);
    if (slot.reserved[kSlotWhere] != kTextInThreadBuffer) {
        std::free(slot.value.text);
        return;
    }
    // A slot cleared on another thread than the one that filled it leaves that thread's room in
    // use: its later texts go to the heap.
    ThreadTexts& texts = t_texts;
    if (slot.value.text != nullptr && texts.Holds(slot.value.text) && texts.live != 0) {
        --texts.live;
    }
    slot.reserved[kSlotWhere] = kTextOnHeap;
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
            CopyText(*slot, static_cast<const char*>(value));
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
            ReleaseText(slots[i]);
            slots[i].value.text = nullptr;
        }
    }
}

void trace_free(void* pointer) {
    std::free(pointer);
}
