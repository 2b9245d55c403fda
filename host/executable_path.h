// Where the running program's file lives.
#pragma once

#include <string>

namespace Hmi {
namespace Host {

// The absolute path of the running program; empty when the system does not tell.
std::string ExecutablePath();

}  // namespace Host
}  // namespace Hmi
