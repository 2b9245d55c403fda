// The inputs of a fuzzing corpus: one file each, by name, as the tests replay them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Hmi {
namespace Fuzzing {

struct NamedInput {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Every regular file directly in `folder`; an empty list when it cannot be read.
std::vector<NamedInput> ReadCorpusFolder(const std::string& folder);

// Writes one input as the file `folder`/`name`, replacing it; false (with a message on standard
// error) when that fails.
bool WriteCorpusFile(const std::string& folder, const std::string& name, const std::uint8_t* data,
                     std::size_t size);

}  // namespace Fuzzing
}  // namespace Hmi
