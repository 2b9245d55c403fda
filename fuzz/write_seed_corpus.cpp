// Writes the blobs that the hierarchy tests decode into a folder, one file each, as the seed
// corpus of the reply decoding's fuzz target:  hierarchy_seed_corpus <folder>
#include <cstdio>

#include "corpus_folder.h"
#include "hierarchy_test_data.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const Hmi::Testing::NamedBlob& seed : Hmi::Testing::TestBlobs()) {
        if (!Hmi::Fuzzing::WriteCorpusFile(argv[1], seed.name + ".blob", seed.blob.data(),
                                           seed.blob.size())) {
            return 1;
        }
    }
    return 0;
}
