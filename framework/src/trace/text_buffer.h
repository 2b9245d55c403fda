// Text that is built on the stack while it fits and moves to the heap only beyond: the pieces of
// one message and its line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Tracing {
namespace Detail {

template <std::size_t Inline>
class TextBuffer {
  public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void Append(std::string_view text) {
        if (!m_heap.empty() || m_size + text.size() > Inline) {
            if (m_heap.empty()) {
                m_heap.assign(m_inline, m_size);
            }
            m_heap.append(text.data(), text.size());
            return;
        }
        // Most pieces are a few characters: copied here rather than through a library call.
        char* to = m_inline + m_size;
        if (text.size() <= kShortPiece) {
            CopyShort(to, text.data(), text.size());
        } else {
            std::memcpy(to, text.data(), text.size());
        }
        m_size += text.size();
    }
    void Append(char c) { Append(std::string_view(&c, 1)); }

    // Valid until the next Append.
    std::string_view View() const noexcept {
        return m_heap.empty() ? std::string_view(m_inline, m_size) : std::string_view(m_heap);
    }
    std::size_t Size() const noexcept { return View().size(); }

  private:
    static constexpr std::size_t kShortPiece = 16;

    // Up to kShortPiece bytes as two fixed-size copies that may overlap (compiled to plain
    // moves), reading no byte outside [from, from + size).
    static void CopyShort(char* to, const char* from, std::size_t size) noexcept {
        if (size >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + size - 8, from + size - 8, 8);
        } else if (size >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + size - 4, from + size - 4, 4);
        } else if (size != 0) {
            to[0] = from[0];
            to[size / 2] = from[size / 2];
            to[size - 1] = from[size - 1];
        }
    }

    char m_inline[Inline];
    std::size_t m_size = 0;
    std::string m_heap;
};

}  // namespace Detail
}  // namespace Tracing
