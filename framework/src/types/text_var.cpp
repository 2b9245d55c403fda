/*
 * A text variable that compares and assigns through its CharString once the types match.
 */
#include "hmi/text_var.h"

#include <cstring>

namespace Hmi {

// A negative length means that the text is zero-terminated and gets measured; otherwise exactly
// that many bytes are taken. Null leaves the text empty.
TextVar::TextVar(const char* text, int length) {
    if (text == nullptr) {
        return;
    }
    m_text.setCharStr(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
}

bool TextVar::operator==(const Variable& other) const {
    return other.type() == VariableType::Text &&
           static_cast<const TextVar&>(other).m_text == m_text;
}

bool TextVar::operator<(const Variable& other) const {
    if (other.type() != VariableType::Text) {
        return lessByType(other);
    }
    return m_text < static_cast<const TextVar&>(other).m_text;
}

// Text is not converted from other types; false means that nothing changed.
bool TextVar::assign(const Variable& other) {
    if (other.type() != VariableType::Text) {
        return false;
    }
    m_text = static_cast<const TextVar&>(other).m_text;
    return true;
}

}  // namespace Hmi
