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
            for (const char c : text) {
                *to++ = c;
            }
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

    char m_inline[Inline];
    std::size_t m_size = 0;
    std::string m_heap;
};

}  // namespace Detail
}  // namespace Tracing
