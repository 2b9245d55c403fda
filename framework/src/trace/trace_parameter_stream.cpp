/*
 * Builds a text of nested name and value items from a sequence of tokens and values. Values are
 * appended as they come, while the tokens keep a stack of levels that decides where commas and
 * braces go. Tokens must follow the nesting: begin an item, stream its name, the separator and its
 * value, then end it.
 */
#include "hmi/trace_parameter_stream.h"

#include <cinttypes>
#include <cstdio>

namespace Hmi {

TraceParameterStream::TraceParameterStream(TraceVerbosity verbosity) : m_verbosity(verbosity) {
    // The root level stands for no item. EndItem never pops it, so m_levels.back() is valid in
    // every call.
    m_levels.emplace_back();
}

TraceParameterStream& TraceParameterStream::operator<<(TraceStreamToken token) {
    switch (token) {
        case TraceStreamToken::BeginItem: {
            Level& parent = m_levels.back();
            // Begin, "a", separator, then the items b = 1 and c = 2, then end gives "a: {b: 1, c:
            // 2}". The brace waits for the first nested item, so a plain value gets none.
            if (m_levels.size() > 1 && parent.valueStarted && !parent.braceOpen) {
                // The first item nested in a value opens its group.
                m_text += '{';
                parent.braceOpen = true;
            } else if (parent.items > 0) {
                m_text += ", ";
            }
            m_levels.emplace_back();
            break;
        }
        case TraceStreamToken::NameValueSeparator:
            m_text += ": ";
            // A separator at the root writes its text but marks nothing, as the root has no value
            // that could open a group.
            if (m_levels.size() > 1) {
                m_levels.back().valueStarted = true;
            }
            break;
        case TraceStreamToken::EndItem: {
            if (m_levels.size() <= 1) {
                break;  // unbalanced: nothing open
            }
            if (m_levels.back().braceOpen) {
                m_text += '}';
            }
            m_levels.pop_back();
            // After the pop, back() is the parent: its count makes the next sibling start with a
            // comma.
            ++m_levels.back().items;
            break;
        }
    }
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(const char* text) {
    // A null pointer adds nothing; appending it to the string would be undefined.
    if (text != nullptr) {
        m_text += text;
    }
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(const CharString& text) {
    m_text.append(text.c_str(), text.length());
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(const std::string& text) {
    m_text += text;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::int32_t value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::uint32_t value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::int64_t value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::uint64_t value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(bool value) {
    m_text += value ? "true" : "false";
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(const void* pointer) {
    // Room for "0x", two hex digits per byte and the terminator: 19 characters with 8-byte
    // pointers.
    char buffer[2 + 2 * sizeof(void*) + 1];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    m_text += buffer;
    return *this;
}

}  // namespace Hmi
