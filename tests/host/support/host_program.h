// hmi-host as the tests run it: the program beside the test program, and what a run left.
#pragma once

#include <filesystem>
#include <string>

#include "support/file_text.h"

namespace Hmi {
namespace HostTest {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

using Testing::ReadFile;
// The hmi-host built beside the running test program.
std::filesystem::path HostProgram();

}  // namespace HostTest
}  // namespace Hmi
