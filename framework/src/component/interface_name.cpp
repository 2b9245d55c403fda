#include "hmi/interface_name.h"

#include <cstring>

namespace Hmi {
namespace Detail {

namespace {

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// GCC and Clang name the argument after the signature: "[with T = X]" or "[T = X]". GCC lists
// further bindings after "; ", which never occur inside a type name.
bool FromBracketForm(const std::string& signature, std::string& type) {
    static const char* const kMarkers[] = {"[with T = ", "[T = "};
    for (const char* marker : kMarkers) {
        const std::size_t start = signature.find(marker);
        if (start == std::string::npos) {
            continue;
        }
        const std::size_t begin = start + std::strlen(marker);
        const std::size_t end = signature.rfind(']');
        if (end == std::string::npos || end < begin) {
            return false;
        }
        std::string bound = signature.substr(begin, end - begin);
        const std::size_t more = bound.find("; ");
        if (more != std::string::npos) {
            bound.erase(more);
        }
        type = bound;
        return true;
    }
    return false;
}

// MSVC spells the argument into the name: "GetInterfaceName<struct X>(void)". The argument list
// is the one closed by the last ">(", taken back to its matching '<' so that nested template
// arguments stay whole.
bool FromAngleForm(const std::string& signature, std::string& type) {
    const std::size_t close = signature.rfind(">(");
    if (close == std::string::npos) {
        return false;
    }
    int depth = 1;
    for (std::size_t i = close; i-- > 0;) {
        if (signature[i] == '>') {
            ++depth;
        } else if (signature[i] == '<' && --depth == 0) {
            type = signature.substr(i + 1, close - i - 1);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string InterfaceNameFromSignature(const char* signature) {
    if (signature == nullptr) {
        return std::string();
    }
    std::string text(signature);
    std::string type;
    if (!FromBracketForm(text, type) && !FromAngleForm(text, type)) {
        // Unknown spelling: the signature itself is still a readable name.
        return text;
    }
    type = Trim(type);
    for (const char* keyword : {"struct ", "class "}) {
        const std::size_t length = std::strlen(keyword);
        if (type.compare(0, length, keyword) == 0) {
            type = Trim(type.substr(length));
            break;
        }
    }
    return "struct " + type;
}

}  // namespace Detail
}  // namespace Hmi
