// The seed corpus of the live-proxy fuzz target: each seed walks one road through the proxy
// (reads answered, cancelled, aborted, deactivated on either road, activation failing), so that
// the fuzzer starts from scripts that reach those states.
#pragma once

#include <vector>

#include "corpus_folder.h"

namespace Hmi {
namespace Fuzzing {

std::vector<NamedInput> LiveProxySeeds();

}  // namespace Fuzzing
}  // namespace Hmi
