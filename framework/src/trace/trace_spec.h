// The text form of trace settings: "MODULE=LEVEL[+FLAG...]", entries separated by commas.
#pragma once

#include <string>
#include <vector>

namespace Tracing {
namespace Detail {

struct TraceSpecEntry {
    std::string module;
    unsigned level = 0;
    std::vector<std::string> flags;
};

// Whitespace around entries is allowed, inside them not; an empty or blank text has no entries.
// False, with a description in *error (may be null), when any entry is malformed.
bool ParseTraceSpec(const std::string& spec, std::vector<TraceSpecEntry>* entries,
                    std::string* error);

}  // namespace Detail
}  // namespace Tracing
