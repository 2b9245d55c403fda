// TraceParameterStream: builds the text of a call trace from items ("name: value"), which may
// nest. Items at one depth are separated by ", "; the items nested in an item's value are
// wrapped in braces:
//   Call to Hmi::X::Y, reply: {Number of Items: 1, 0: {ID: 1.0.0.0.0.1, Name: Plant}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hmi/char_string.h"
#include "hmi/platform.h"

namespace Hmi {

enum TraceVerbosity : int { TV_NONE = 0, TV_SHORT = 1, TV_FULL = 2 };

enum class TraceStreamToken { BeginItem, EndItem, NameValueSeparator };
inline constexpr TraceStreamToken BeginItem = TraceStreamToken::BeginItem;
inline constexpr TraceStreamToken EndItem = TraceStreamToken::EndItem;
inline constexpr TraceStreamToken NameValueSeparator = TraceStreamToken::NameValueSeparator;

class HMI_FRAMEWORK_API TraceParameterStream {
  public:
    static constexpr std::size_t ALL_ITEMS = std::numeric_limits<std::size_t>::max();

    explicit TraceParameterStream(TraceVerbosity verbosity);

    TraceVerbosity GetVerbosity() const noexcept { return m_verbosity; }

    TraceParameterStream& operator<<(TraceStreamToken token);
    TraceParameterStream& operator<<(const char* text);
    TraceParameterStream& operator<<(const CharString& text);
    TraceParameterStream& operator<<(const std::string& text);
    TraceParameterStream& operator<<(std::int32_t value);
    TraceParameterStream& operator<<(std::uint32_t value);
    TraceParameterStream& operator<<(std::int64_t value);
    TraceParameterStream& operator<<(std::uint64_t value);
    TraceParameterStream& operator<<(bool value);
    // An address, as 0x followed by lower-case hexadecimal digits.
    TraceParameterStream& operator<<(const void* pointer);

    void getMessage(std::string& out) const { out = m_text; }
    const std::string& text() const noexcept { return m_text; }

  private:
    struct Level {
        std::size_t items = 0;
        bool valueStarted = false;  // NameValueSeparator written for the open item
        bool braceOpen = false;     // nested items opened a brace in the open item
    };

    TraceVerbosity m_verbosity;
    std::string m_text;
    std::vector<Level> m_levels;  // one per open item, plus the top level
};

}  // namespace Hmi
