/*
 * A 16-byte identifier that is created at random, read from and written as 36 characters of text,
 * and wrapped as a Variable. Bytes are kept in the order in which they appear in the text, so
 * comparing them with memcmp gives the same order as comparing the output of toString.
 */
#include "hmi/uuid.h"

#include <cstring>

namespace Hmi {

namespace {

// Returns -1 for anything but a hex digit, which parse uses as its error sign.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool isDashPosition(std::size_t i) noexcept {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

bool Uuid::operator==(const Uuid& other) const noexcept {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

bool Uuid::operator<(const Uuid& other) const noexcept {
    return std::memcmp(bytes, other.bytes, sizeof bytes) < 0;
}

bool Uuid::isNull() const noexcept {
    for (std::uint8_t b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

Uuid Uuid::createUuid() {
    Uuid id;
    Platform::RandomBytes(id.bytes, sizeof id.bytes);
    // The masks keep the random low bits and overwrite the rest: a byte 0xA7 here becomes 0x47.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

// Accepts both letter cases but no braces or blanks. `out` is written only on success.
bool Uuid::parse(const char* text, Uuid& out) noexcept {
    // The exact length is checked first, so reading text[i + 1] below stays inside the text.
    if (text == nullptr || std::strlen(text) != 36) {
        return false;
    }
    Uuid parsed;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return false;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isDashPosition(i + 1)) {
            return false;
        }
        // Two digits make one byte, the first being the high half: "3F" gives 3 << 4 | 15 = 63.
        parsed.bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    out = parsed;
    return true;
}

CharString Uuid::toString() const {
    static const char digits[] = "0123456789ABCDEF";
    char text[37];
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes go before these byte indexes, which are the text positions 8, 13, 18 and 23 that
        // parse expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[pos++] = '-';
        }
        text[pos++] = digits[bytes[i] >> 4];
        text[pos++] = digits[bytes[i] & 0x0F];
    }
    text[pos] = '\0';
    return CharString(text, pos);
}

// Malformed or null text raises no error but gives a default-constructed Uuid; callers that must
// tell the difference need Uuid::parse.
UuidVar::UuidVar(const char* text) noexcept {
    if (!Uuid::parse(text, m_value)) {
        m_value = Uuid();
    }
}

bool UuidVar::operator==(const Variable& other) const {
    return other.type() == VariableType::Uuid &&
           static_cast<const UuidVar&>(other).m_value == m_value;
}

// Values are compared only between UUIDs; against another type, lessByType decides.
bool UuidVar::operator<(const Variable& other) const {
    if (other.type() != VariableType::Uuid) {
        return lessByType(other);
    }
    return m_value < static_cast<const UuidVar&>(other).m_value;
}

bool UuidVar::assign(const Variable& other) {
    if (other.type() != VariableType::Uuid) {
        return false;
    }
    m_value = static_cast<const UuidVar&>(other).m_value;
    return true;
}

}  // namespace Hmi
