// Lines for standard error that a long run would say over and over (a connection that cannot be
// made, for every call): each distinct line is said the first time only, and how often it came
// again is said once at the end.
#pragma once

#include <cstdint>
#include <string>

namespace Hmi {
namespace Host {

namespace RepeatedLines {

// Prints "hmi-host: <line>" the first time; afterwards only counts it. Any thread.
void Say(const std::string& line);
// For each line said more than once: "hmi-host: <line> (repeated 1 204 times)"; then forgets
// every line, so that the next one is said again.
void Flush();
// "1 204"
std::string GroupedCount(std::uint64_t count);

}  // namespace RepeatedLines

}  // namespace Host
}  // namespace Hmi
