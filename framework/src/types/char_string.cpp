/*
 * A string that keeps short text inside the object and longer text in a heap buffer it owns. Most
 * changes of text go through setCharStr, which replaces, or append, which extends; both call
 * reserveExact for room. Bit 0 of m_flags is set when the text moves to the heap, and release
 * clears it again. The length is kept beside the text, which also stays zero-terminated for use as
 * a C string.
 */
#include <utility>

#include "hmi/char_string.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Hmi {

CharString::CharString(const char* text) : CharString() {
    if (text != nullptr) {
        setCharStr(text, std::strlen(text));
    }
}

CharString::CharString(const char* text, std::size_t length) : CharString() {
    setCharStr(text, length);
}

CharString::CharString(const CharString& other) : CharString() {
    setCharStr(other.c_str(), other.length());
}

// Starts as a valid empty string, because the move assignment releases the old content first.
CharString::CharString(CharString&& other) noexcept : CharString() {
    *this = std::move(other);
}

void CharString::freeHeap() noexcept {
    delete[] m_heap.data;
}

CharString& CharString::operator=(const CharString& other) {
    if (this != &other) {
        setCharStr(other.c_str(), other.length());
    }
    return *this;
}

// Takes over a heap buffer without copying it; inline text is copied together with its terminator.
CharString& CharString::operator=(CharString&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    release();
    m_flags = other.m_flags;
    m_length = other.m_length;
    if (other.isHeap()) {
        m_heap = other.m_heap;
    } else {
        std::memcpy(m_inline, other.m_inline, other.m_length + 1);
    }
    // The source becomes an empty inline string. If it kept its heap flag, both objects would
    // delete the same buffer.
    other.m_flags = 0;
    other.m_length = 0;
    other.m_inline[0] = '\0';
    return *this;
}

// Null frees a heap buffer through clear, while "" goes to setCharStr, which keeps the buffer for
// reuse.
CharString& CharString::operator=(const char* text) {
    if (text == nullptr) {
        clear();
    } else {
        setCharStr(text, std::strlen(text));
    }
    return *this;
}

void CharString::release() noexcept {
    if (isHeap()) {
        delete[] m_heap.data;
    }
    m_flags = 0;
    m_length = 0;
    m_inline[0] = '\0';
}

void CharString::clear() noexcept {
    release();
}

// Makes room for `capacity` bytes of text; `keep` preserves the current text. A text that grows
// (keep) gets room to grow further; one that is replaced gets exactly what it needs, since most
// texts are set once and never appended to.
void CharString::reserveExact(std::size_t capacity, bool keep) {
    // The length is stored in 32 bits, so a longer text could not be recorded.
    if (capacity > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("CharString too long");
    }
    const std::size_t current = isHeap() ? m_heap.capacity : kInlineCapacity;
    if (capacity <= current) {
        return;
    }
    // Doubling keeps repeated appends cheap: a heap buffer of 40 that needs 41 grows to 80, but
    // one that needs 100 gets 100. One more byte is allocated for the terminator, which the
    // capacity doesn't count.
    std::size_t grown = keep ? current * 2 : capacity;
    if (grown < capacity) {
        grown = capacity;
    }
    // Allocated before anything is changed, so if new throws, the old buffer is still in place.
    // The old text must also be copied out before its buffer is deleted below.
    char* fresh = new char[grown + 1];
    if (keep) {
        std::memcpy(fresh, c_str(), m_length + 1);
    } else {
        fresh[0] = '\0';
    }
    if (isHeap()) {
        delete[] m_heap.data;
    }
    m_heap.data = fresh;
    m_heap.capacity = grown;
    m_flags |= 1u;
}

// Replaces the text with `length` bytes, which need not be zero-terminated. Null or zero length
// empties the string but keeps a heap buffer and its capacity.
void CharString::setCharStr(const char* text, std::size_t length) {
    if (length == 0 || text == nullptr) {
        m_length = 0;
        mutableData()[0] = '\0';
        return;
    }
    const char* own = c_str();
    // The source may lie in our own buffer, which reserveExact could free and which memcpy may not
    // read while overlapping the target. The copy has its own storage, so its constructor doesn't
    // come back to this branch.
    if (text >= own && text <= own + m_length) {
        // Assigning a part of ourselves: go through a copy.
        CharString copy(text, length);
        *this = std::move(copy);
        return;
    }
    if (length > (isHeap() ? m_heap.capacity : kInlineCapacity)) {
        reserveExact(length, false);
    }
    char* target = mutableData();
    std::memcpy(target, text, length);
    target[length] = '\0';
    m_length = static_cast<std::uint32_t>(length);
}

CharString& CharString::append(const char* text) {
    return text == nullptr ? *this : append(text, std::strlen(text));
}

CharString& CharString::append(const char* text, std::size_t length) {
    if (length == 0 || text == nullptr) {
        return *this;
    }
    const char* own = c_str();
    // Growing may free the buffer that `text` points into, as in s.append(s), so the part is
    // copied out first.
    if (text >= own && text <= own + m_length) {
        CharString copy(text, length);
        return append(copy.c_str(), copy.length());
    }
    reserveExact(static_cast<std::size_t>(m_length) + length, true);
    char* target = mutableData();
    std::memcpy(target + m_length, text, length);
    m_length = static_cast<std::uint32_t>(m_length + length);
    target[m_length] = '\0';
    return *this;
}

CharString& CharString::append(const CharString& other) {
    return append(other.c_str(), other.length());
}

CharString& CharString::append(char c) {
    // `c` is a local parameter, so its address is never inside this string, even for a character
    // taken from it.
    return append(&c, 1);
}

// A start at or past the end gives an empty string, and the length is cut to what is left: "hello"
// from 3 with length 10 gives "lo". Comparing with `available` avoids a sum of start and length
// that could overflow.
CharString CharString::substring(std::size_t start, std::size_t length) const {
    if (start >= m_length) {
        return CharString();
    }
    const std::size_t available = m_length - start;
    return CharString(c_str() + start, length < available ? length : available);
}

CharString& CharString::format(const char* fmt, ...) {
    if (fmt == nullptr) {
        clear();
        return *this;
    }
    char stackBuffer[256];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf uses up `args`, so a second pass over long output needs its own copy.
    // Each path below must end that copy.
    va_copy(copy, args);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, fmt, args);
    va_end(args);
    if (needed < 0) {
        va_end(copy);
        clear();
        return *this;
    }
    // vsnprintf returns the length without the terminator: 255 characters still fit the buffer,
    // 256 take the second pass.
    if (static_cast<std::size_t>(needed) < sizeof stackBuffer) {
        va_end(copy);
        setCharStr(stackBuffer, static_cast<std::size_t>(needed));
        return *this;
    }
    m_length = 0;
    reserveExact(static_cast<std::size_t>(needed), false);
    std::vsnprintf(mutableData(), static_cast<std::size_t>(needed) + 1, fmt, copy);
    va_end(copy);
    // Set only after the text is written; until then the string counts as empty.
    m_length = static_cast<std::uint32_t>(needed);
    return *this;
}

// Compares without regard to case, with null taken as "". The result is the difference of the
// first unequal characters, so only its sign matters: "abc" against "ABD" gives -1. Both sides end
// at their first zero byte.
int CharString::icmp(const char* other) const {
    const char* mine = c_str();
    if (other == nullptr) {
        other = "";
    }
    for (;; ++mine, ++other) {
        // tolower is defined only for unsigned char values and EOF, so a negative char must be
        // converted first.
        const int a = std::tolower(static_cast<unsigned char>(*mine));
        const int b = std::tolower(static_cast<unsigned char>(*other));
        if (a != b || a == 0) {
            return a - b;
        }
    }
}

// Returns the last match that starts at or before `from`; a negative `from` searches from the end.
// In "abcabc", "bc" is found at 4 with -1 and at 1 with 3.
int CharString::lastIndexOf(const char* needle, int from) const {
    if (needle == nullptr) {
        return -1;
    }
    const std::size_t needleLength = std::strlen(needle);
    if (needleLength > m_length) {
        return -1;
    }
    std::size_t start = m_length - needleLength;
    if (from >= 0 && static_cast<std::size_t>(from) < start) {
        start = static_cast<std::size_t>(from);
    }
    const char* text = c_str();
    // Tests before decrementing, so index 0 is still tried and the unsigned counter doesn't wrap
    // inside the loop.
    for (std::size_t i = start + 1; i-- > 0;) {
        if (std::memcmp(text + i, needle, needleLength) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Lengths are compared first, so zero bytes inside the text count as content.
bool CharString::operator==(const CharString& other) const noexcept {
    return m_length == other.m_length && std::memcmp(c_str(), other.c_str(), m_length) == 0;
}

bool CharString::operator==(const char* other) const noexcept {
    if (other == nullptr) {
        return m_length == 0;
    }
    return std::strlen(other) == m_length && std::memcmp(c_str(), other, m_length) == 0;
}

// Orders by unsigned byte values, and a prefix comes before the longer text: "ab" < "abc".
bool CharString::operator<(const CharString& other) const noexcept {
    const std::size_t common = m_length < other.m_length ? m_length : other.m_length;
    const int order = std::memcmp(c_str(), other.c_str(), common);
    return order < 0 || (order == 0 && m_length < other.m_length);
}

}  // namespace Hmi
