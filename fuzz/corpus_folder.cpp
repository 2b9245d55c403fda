/*
 * Moves corpus inputs between a folder and memory, in binary mode so that line-end translation
 * cannot alter the bytes.
 */
#include "corpus_folder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace Hmi {
namespace Fuzzing {

std::vector<NamedInput> ReadCorpusFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<NamedInput> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives the end iterator instead of an
    // exception, so the loop is skipped.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        files.push_back({entry.path().filename().string(), std::move(bytes)});
    }
    return files;
}

bool WriteCorpusFile(const std::string& folder, const std::string& name, const std::uint8_t* data,
                     std::size_t size) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed open is noticed here too, as it sets the fail state.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace Fuzzing
}  // namespace Hmi
