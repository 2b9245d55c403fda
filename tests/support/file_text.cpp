/*
 * Loads whole files into strings, resolving source-tree names against HMI_SOURCE_DIR.
 */
#include "support/file_text.h"

#include <fstream>
#include <sstream>

#ifndef HMI_SOURCE_DIR
#error "HMI_SOURCE_DIR names the root of the source tree"
#endif

namespace Hmi {
namespace Testing {

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps line endings as stored, so comparisons see the same bytes everywhere.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string SourceFile(const std::string& relative) {
    return ReadFile(std::filesystem::path(HMI_SOURCE_DIR) / relative);
}

}  // namespace Testing
}  // namespace Hmi
