// Writes the seed scripts of the live-proxy fuzz target into a folder, one file each:
//     live_proxy_seed_corpus <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "live_proxy_seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const Hmi::Fuzzing::NamedScript& seed : Hmi::Fuzzing::LiveProxySeeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".script";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
