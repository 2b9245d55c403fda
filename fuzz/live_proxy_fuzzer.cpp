// libFuzzer target: arbitrary bytes as a script of operations on a live proxy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "live_proxy_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = Hmi::Fuzzing::RunLiveProxyScript(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "live proxy: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
