// CharString: the runtime's byte string. A flag byte (bit 0 set: the text is on the heap), the
// length, then either the text inline or a pointer to it. Always zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hmi/platform.h"

namespace Hmi {

class HMI_FRAMEWORK_API CharString {
  public:
    static constexpr std::size_t kInlineCapacity = 22;  // bytes of text held without allocation

    CharString() noexcept { m_inline[0] = '\0'; }
    CharString(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
    CharString(const char* text, std::size_t length);
    CharString(const CharString& other);
    CharString(CharString&& other) noexcept;
    // Inline, so that an empty or short text costs no call; the heap text is freed by the
    // library that allocated it.
    ~CharString() {
        if (isHeap()) {
            freeHeap();
        }
    }

    CharString& operator=(const CharString& other);
    CharString& operator=(CharString&& other) noexcept;
    CharString& operator=(const char* text);

    // Replaces the text with `length` bytes from `text` (which may be null when length is 0).
    void setCharStr(const char* text, std::size_t length);

    CharString& append(const char* text);
    CharString& append(const char* text, std::size_t length);
    CharString& append(const CharString& other);
    CharString& append(char c);

    // `length` bytes from `start`, cut at the end of the text; empty when start is past it.
    CharString substring(std::size_t start, std::size_t length) const;

    // Replaces the text with the printf-style rendering of the arguments.
    CharString& format(const char* fmt, ...) HMI_PRINTF_FORMAT(2, 3);

    // 0 when equal ignoring ASCII case, else negative or positive like strcmp.
    int icmp(const char* other) const;

    // Index of the last occurrence of `needle` that starts at or before `from` (-1: anywhere);
    // negative when absent.
    int lastIndexOf(const char* needle, int from = -1) const;

    const char* c_str() const noexcept { return isHeap() ? m_heap.data : m_inline; }
    const char* data() const noexcept { return c_str(); }
    std::size_t length() const noexcept { return m_length; }
    bool empty() const noexcept { return m_length == 0; }
    void clear() noexcept;

    bool operator==(const CharString& other) const noexcept;
    bool operator!=(const CharString& other) const noexcept { return !(*this == other); }
    bool operator<(const CharString& other) const noexcept;
    bool operator==(const char* other) const noexcept;

  private:
    bool isHeap() const noexcept { return (m_flags & 1u) != 0; }
    char* mutableData() noexcept { return isHeap() ? m_heap.data : m_inline; }
    void reserveExact(std::size_t capacity, bool keep);
    void release() noexcept;
    void freeHeap() noexcept;

    struct HeapText {
        char* data;
        std::size_t capacity;
    };

    std::uint8_t m_flags = 0;
    std::uint32_t m_length = 0;
    union {
        char m_inline[kInlineCapacity + 1];
        HeapText m_heap;
    };
};

}  // namespace Hmi
