// Reads a fuzzed script byte by byte; past its end every read gives zeros, so any input is a
// complete script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Hmi {
namespace Fuzzing {

class ScriptReader {
  public:
    ScriptReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const noexcept { return m_position >= m_size; }

    std::uint8_t byte() noexcept { return atEnd() ? 0 : m_data[m_position++]; }

    // Four bytes, the first one lowest.
    std::uint32_t word() noexcept {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<std::uint32_t>(byte()) << shift;
        }
        return value;
    }

    std::vector<std::uint8_t> bytes(std::size_t count) {
        std::vector<std::uint8_t> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(byte());
        }
        return out;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}  // namespace Fuzzing
}  // namespace Hmi
