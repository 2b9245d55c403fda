// Replays the fuzzing corpus of the reply decoding, and keeps the corpus in step with the blobs
// the tests decode.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corpus_folder.h"
#include "hierarchy_test_data.h"
#include "reply_decoding_check.h"

namespace Hmi {
namespace {

std::vector<Fuzzing::NamedInput> ReadCorpus() {
    return Fuzzing::ReadCorpusFolder(HMI_REPLY_CORPUS_DIR);
}

TEST(ReplyCorpus, EveryInputDecodesCleanlyOrFails) {
    const std::vector<Fuzzing::NamedInput> corpus = ReadCorpus();
    ASSERT_GE(corpus.size(), Testing::TestBlobs().size()) << "corpus in " << HMI_REPLY_CORPUS_DIR;
    for (const Fuzzing::NamedInput& file : corpus) {
        EXPECT_EQ(Fuzzing::CheckReplyDecoding(file.bytes.data(), file.bytes.size()), "")
            << file.name;
    }
}

TEST(ReplyCorpus, HoldsEveryBlobTheTestsDecode) {
    std::set<std::vector<std::uint8_t>> corpus;
    for (const Fuzzing::NamedInput& file : ReadCorpus()) {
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
