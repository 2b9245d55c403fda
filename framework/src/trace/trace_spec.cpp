/*
 * Turns a text such as "NET=3+io, DB=1" into entries of module, level and flags. ParseTraceSpec
 * cuts the text at commas, trims each piece and hands it to ParseEntry, which cuts at the first
 * '=' and then at '+'. Entries collect in a local list that reaches the caller only when the whole
 * text parsed, so one bad entry rejects the lot. A module named twice yields two entries in text
 * order; merging is left to the caller.
 */
#include "trace_spec.h"

#include <cstddef>

namespace Tracing {
namespace Detail {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A module or flag name: not empty, and nothing that the syntax or a blank would make ambiguous.
bool IsName(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (IsBlank(c) || c == '=' || c == '+' || c == ',') {
            return false;
        }
    }
    return true;
}

// Returns at least one part, even for an empty text, so callers may use front() unchecked. Empty
// parts are kept: "a,,b" gives "a", "" and "b", and a trailing separator gives an empty last part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// On failure *out may already be partly filled, so the caller must drop it.
bool ParseEntry(const std::string& entry, TraceSpecEntry* out, std::string* why) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
        *why = "expected MODULE=LEVEL";
        return false;
    }
    out->module = entry.substr(0, equals);
    if (!IsName(out->module)) {
        *why = "missing or invalid module name";
        return false;
    }
    // With "NET=3+io" the parts are "3" and "io": the first is the level, the rest are flags. A
    // second '=' stays in these parts and fails the level or flag check.
    const std::vector<std::string> parts = Split(entry.substr(equals + 1), '+');
    const std::string& level = parts.front();
    if (level.size() != 1 || level[0] < '0' || level[0] > '7') {
        *why = "level must be one digit 0-7";
        return false;
    }
    out->level = static_cast<unsigned>(level[0] - '0');
    out->flags.assign(parts.begin() + 1, parts.end());
    for (const std::string& flag : out->flags) {
        if (!IsName(flag)) {
            *why = "missing or invalid flag name";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseTraceSpec(const std::string& spec, std::vector<TraceSpecEntry>* entries,
                    std::string* error) {
    std::vector<TraceSpecEntry> parsed;
    // A blank text has to be caught here, since Split would return one empty item and ParseEntry
    // would reject it.
    if (!Trim(spec).empty()) {
        const std::vector<std::string> items = Split(spec, ',');
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string item = Trim(items[i]);
            TraceSpecEntry entry;
            std::string why;
            if (!ParseEntry(item, &entry, &why)) {
                if (error != nullptr) {
                    *error = "trace setting ";
                    *error += std::to_string(i + 1);
                    *error += " \"";
                    *error += item;
                    *error += "\": ";
                    *error += why;
                }
                return false;
            }
            parsed.push_back(std::move(entry));
        }
    }
    if (entries != nullptr) {
        *entries = std::move(parsed);
    }
    return true;
}

}  // namespace Detail
}  // namespace Tracing
