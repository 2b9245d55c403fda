// Replays the fuzzing corpus of the live proxy, its seeds and the inputs kept from fuzzing runs,
// and keeps the corpus in step with the seeds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "corpus_folder.h"
#include "live_proxy_script.h"
#include "live_proxy_seeds.h"

namespace Hmi {
namespace {

std::vector<Fuzzing::NamedInput> ReadCorpus() {
    return Fuzzing::ReadCorpusFolder(HMI_LIVE_PROXY_CORPUS_DIR);
}

TEST(LiveProxyCorpus, EveryScriptKeepsTheProxysPromises) {
    const std::vector<Fuzzing::NamedInput> corpus = ReadCorpus();
    ASSERT_GE(corpus.size(), Fuzzing::LiveProxySeeds().size())
        << "corpus in " << HMI_LIVE_PROXY_CORPUS_DIR;
    for (const Fuzzing::NamedInput& file : corpus) {
        EXPECT_EQ(Fuzzing::RunLiveProxyScript(file.bytes.data(), file.bytes.size()), "")
            << file.name;
    }
}

TEST(LiveProxyCorpus, HoldsEverySeed) {
    std::set<std::vector<std::uint8_t>> corpus;
    for (const Fuzzing::NamedInput& file : ReadCorpus()) {
        corpus.insert(file.bytes);
    }
    // A seed missing here means the seeds changed: regenerate with live_proxy_seed_corpus.
    for (const Fuzzing::NamedInput& seed : Fuzzing::LiveProxySeeds()) {
        EXPECT_EQ(corpus.count(seed.bytes), 1u) << seed.name;
    }
}

}  // namespace
}  // namespace Hmi
