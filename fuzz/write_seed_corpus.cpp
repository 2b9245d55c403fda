// Writes the blobs that the hierarchy tests decode into a folder, one file each, as the seed
// corpus of the reply decoding's fuzz target:  hierarchy_seed_corpus <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "hierarchy_test_data.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const Hmi::Testing::NamedBlob& seed : Hmi::Testing::TestBlobs()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name + ".blob";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.blob.data()),
                  static_cast<std::streamsize>(seed.blob.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
