// libFuzzer target: arbitrary bytes as the data blob of a hierarchy reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reply_decoding_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = Hmi::Fuzzing::CheckReplyDecoding(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "reply decoding: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
