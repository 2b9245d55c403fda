// The argument vector of a program about to be started: pointers into `arguments`, which must
// outlive it, ending with a null pointer.
#pragma once

#include <string>
#include <vector>

namespace Hmi {
namespace Platform {

inline std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace Platform
}  // namespace Hmi
