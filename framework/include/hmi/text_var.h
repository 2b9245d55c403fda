// TextVar: a Variable that holds a CharString.
#pragma once

#include <cstddef>
#include <utility>

#include "hmi/char_string.h"
#include "hmi/variable.h"

namespace Hmi {

// Wraps one CharString so that text can go wherever a Variable is expected. The constructors,
// setText and the writable text() all work on the same member, which isTrue, toString and c_str
// read directly, so a change shows at once in each of them.
class HMI_FRAMEWORK_API TextVar final : public Variable {
  public:
    TextVar() = default;
    // length -1: up to the terminating zero.
    TextVar(const char* text, int length);
    explicit TextVar(const char* text) : TextVar(text, -1) {}
    explicit TextVar(const CharString& text) : m_text(text) {}
    explicit TextVar(CharString&& text) noexcept : m_text(std::move(text)) {}
    TextVar(const TextVar& other) = default;
    TextVar(TextVar&& other) noexcept = default;
    TextVar& operator=(const TextVar& other) = default;
    TextVar& operator=(TextVar&& other) noexcept = default;
    ~TextVar() override = default;

    VariableType type() const noexcept override { return VariableType::Text; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    // Only emptiness counts: the texts "0" and "false" are both true.
    bool isTrue() const override { return !m_text.empty(); }
    CharString toString() const override { return m_text; }
    // The copy is made with new, so the caller has to delete it.
    Variable* clone() const override { return new TextVar(*this); }
    bool assign(const Variable& other) override;

    const CharString& text() const noexcept { return m_text; }
    CharString& text() noexcept { return m_text; }
    const char* c_str() const noexcept { return m_text.c_str(); }
    void setText(const CharString& text) { m_text = text; }
    void setText(const char* text, std::size_t length) { m_text.setCharStr(text, length); }

  private:
    CharString m_text;
};

// Orders TextVar keys in maps by their text.
struct TextVarLess {
    // Compares the two CharStrings directly, without the virtual operator< that accepts any
    // Variable. Keys with equal text are one key to a map, since neither is less than the other.
    bool operator()(const TextVar& a, const TextVar& b) const noexcept {
        return a.text() < b.text();
    }
};

}  // namespace Hmi
