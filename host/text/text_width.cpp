/*
 * Walks UTF-8 text one code point at a time to measure, escape or pad it. DisplayWidth and
 * EscapeControls both advance by the length that Decode reports, or by one byte when it reports 0,
 * so their loops end on malformed input too. With utf8proc the library decodes and supplies the
 * widths; without it a decoder written here does the work and each code point takes one column.
 */
#include "host/text/text_width.h"

#include <cstdint>
#include <cstdio>

#if HMI_HOST_HAVE_UTF8PROC
#include <utf8proc.h>
#endif

namespace Hmi {
namespace Host {

namespace {

// The code point at the start of `text` and its length in bytes; length 0 when the bytes there
// are not valid UTF-8 (overlong, surrogate, beyond U+10FFFF or cut short).
struct CodePoint {
    std::uint32_t value = 0;
    std::size_t length = 0;
};

// `text` must not be empty, since the branch without the library reads byte 0 unchecked; both
// callers test for that in their loop condition.
CodePoint Decode(std::string_view text) {
#if HMI_HOST_HAVE_UTF8PROC
    utf8proc_int32_t value = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                         static_cast<utf8proc_ssize_t>(text.size()), &value);
    if (length <= 0 || value < 0) {
        return {};
    }
    return {static_cast<std::uint32_t>(value), static_cast<std::size_t>(length)};
#else
    // No library here: the same rules, by hand (shortest form, no surrogates).
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    // The lowest value that needs this many bytes. C0 80 decodes to 0, which is below 0x80, so it
    // is rejected as overlong.
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return {};
    }
    // Must come before the loop, which reads up to `length` bytes.
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {value, length};
#endif
}

std::size_t ColumnsOf(std::uint32_t codePoint) {
#if HMI_HOST_HAVE_UTF8PROC
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(codePoint));
    // The test keeps a negative width from turning into a huge unsigned one.
    return width > 0 ? static_cast<std::size_t>(width) : 0;
#else
    (void)codePoint;
    return 1;
#endif
}

bool IsControl(std::uint32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F);
}

std::string Escape(std::uint32_t codePoint) {
    switch (codePoint) {
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        default:
            break;
    }
    char text[8];
    if (codePoint < 0x80) {
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(codePoint));
    } else {
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(codePoint));
    }
    return text;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const CodePoint point = Decode(text);
        if (point.length == 0) {
            ++width;
            text.remove_prefix(1);
            continue;
        }
        width += ColumnsOf(point.value);
        text.remove_prefix(point.length);
    }
    return width;
}

std::string EscapeControls(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const CodePoint point = Decode(text);
        // Skips only the offending byte, so that readable text after it survives: E2 41 becomes
        // \xE2 followed by A.
        if (point.length == 0) {
            char byte[8];
            // The cast to unsigned char prevents sign extension, which would print more than two
            // digits for bytes from 0x80 up.
            std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text[0]));
            escaped += byte;
            text.remove_prefix(1);
            continue;
        }
        if (IsControl(point.value)) {
            escaped += Escape(point.value);
        } else {
            escaped.append(text.data(), point.length);
        }
        text.remove_prefix(point.length);
    }
    return escaped;
}

std::string PadToWidth(std::string_view text, std::size_t width) {
    std::string padded(text);
    const std::size_t columns = DisplayWidth(text);
    // Text that is already as wide or wider is returned whole, not cut.
    if (columns < width) {
        padded.append(width - columns, ' ');
    }
    return padded;
}

bool MeasuresCharacterWidths() noexcept {
    return HMI_HOST_HAVE_UTF8PROC != 0;
}

}  // namespace Host
}  // namespace Hmi
