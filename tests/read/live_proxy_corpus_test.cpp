// Replays the fuzzing corpus of the live proxy, its seeds and the inputs kept from fuzzing runs,
// and keeps the corpus in step with the seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "live_proxy_script.h"
#include "live_proxy_seeds.h"

namespace Hmi {
namespace {

namespace fs = std::filesystem;

std::vector<Fuzzing::NamedScript> ReadCorpus() {
    std::vector<Fuzzing::NamedScript> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(HMI_LIVE_PROXY_CORPUS_DIR)) {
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

TEST(LiveProxyCorpus, EveryScriptKeepsTheProxysPromises) {
    const std::vector<Fuzzing::NamedScript> corpus = ReadCorpus();
    ASSERT_GE(corpus.size(), Fuzzing::LiveProxySeeds().size())
        << "corpus in " << HMI_LIVE_PROXY_CORPUS_DIR;
    for (const Fuzzing::NamedScript& file : corpus) {
        EXPECT_EQ(Fuzzing::RunLiveProxyScript(file.bytes.data(), file.bytes.size()), "")
            << file.name;
    }
}

TEST(LiveProxyCorpus, HoldsEverySeed) {
    std::set<std::vector<std::uint8_t>> corpus;
    for (const Fuzzing::NamedScript& file : ReadCorpus()) {
        corpus.insert(file.bytes);
    }
    // A seed missing here means the seeds changed: regenerate with live_proxy_seed_corpus.
    for (const Fuzzing::NamedScript& seed : Fuzzing::LiveProxySeeds()) {
        EXPECT_EQ(corpus.count(seed.bytes), 1u) << seed.name;
    }
}

}  // namespace
}  // namespace Hmi
