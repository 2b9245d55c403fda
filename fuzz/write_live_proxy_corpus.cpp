// Writes the seed scripts of the live-proxy fuzz target into a folder, one file each:
//     live_proxy_seed_corpus <folder>
#include <cstdio>

#include "corpus_folder.h"
#include "live_proxy_seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const Hmi::Fuzzing::NamedInput& seed : Hmi::Fuzzing::LiveProxySeeds()) {
        if (!Hmi::Fuzzing::WriteCorpusFile(argv[1], seed.name + ".script", seed.bytes.data(),
                                           seed.bytes.size())) {
            return 1;
        }
    }
    return 0;
}
