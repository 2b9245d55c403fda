// The seed corpus of the live-proxy fuzz target: each seed walks one road through the proxy
// (reads answered, cancelled, aborted, deactivated on either road, activation failing), so that
// the fuzzer starts from scripts that reach those states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Hmi {
namespace Fuzzing {

struct NamedScript {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<NamedScript> LiveProxySeeds();

}  // namespace Fuzzing
}  // namespace Hmi
