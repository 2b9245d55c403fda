// Whole files as text, for tests that compare what the project writes down (the README, a
// report) with what the code makes.
#pragma once

#include <filesystem>
#include <string>

namespace Hmi {
namespace Testing {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// A file of the source tree, named from its root ("README.md").
std::string SourceFile(const std::string& relative);

}  // namespace Testing
}  // namespace Hmi
