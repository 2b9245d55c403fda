// Replays the fuzzing corpus of the reply decoding, and keeps the corpus in step with the blobs
// the tests decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "hierarchy_test_data.h"
#include "reply_decoding_check.h"

namespace Hmi {
namespace {

namespace fs = std::filesystem;

struct CorpusFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<CorpusFile> ReadCorpus() {
    std::vector<CorpusFile> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(HMI_REPLY_CORPUS_DIR)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        files.push_back({entry.path().filename().string(), std::move(bytes)});
    }
    return files;
}

TEST(ReplyCorpus, EveryInputDecodesCleanlyOrFails) {
    const std::vector<CorpusFile> corpus = ReadCorpus();
    ASSERT_GE(corpus.size(), Testing::TestBlobs().size()) << "corpus in " << HMI_REPLY_CORPUS_DIR;
    for (const CorpusFile& file : corpus) {
        EXPECT_EQ(Fuzzing::CheckReplyDecoding(file.bytes.data(), file.bytes.size()), "")
            << file.name;
    }
}

TEST(ReplyCorpus, HoldsEveryBlobTheTestsDecode) {
    std::set<std::vector<std::uint8_t>> corpus;
    for (const CorpusFile& file : ReadCorpus()) {
        corpus.insert(file.bytes);
    }
    // A blob missing here means the encoding changed: regenerate with hierarchy_seed_corpus.
    for (const Testing::NamedBlob& seed : Testing::TestBlobs()) {
        EXPECT_EQ(corpus.count(seed.blob.blob().bytes()), 1u) << seed.name;
        EXPECT_EQ(Fuzzing::CheckReplyDecoding(seed.blob.data(), seed.blob.size()), "") << seed.name;
    }
}

}  // namespace
}  // namespace Hmi
