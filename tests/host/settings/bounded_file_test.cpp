// Reading a user's file within a bound: the bound itself is allowed, a byte more is not, and a
// file whose size says less than it holds is still cut off one byte past the bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/settings/bounded_file.h"
#include "support/scratch_folder.h"

namespace {

using Hmi::Host::ReadBoundedFile;

TEST(BoundedFile, TakesUpToTheBoundAndRefusesAByteMore) {
    const Hmi::Testing::ScratchFolder folder;
    const std::filesystem::path path = folder / "settings.toml";
    struct Case {
        std::uintmax_t bound;
        bool taken;
    };
    // Longer than a read's chunk, so that the bound falls inside a later one.
    const std::string content(200 * 1024 + 7, 'x');
    std::ofstream(path, std::ios::binary) << content;
    for (const Case& c : {Case{content.size(), true}, Case{content.size() + 1, true},
                          Case{content.size() - 1, false}, Case{0, false}}) {
        SCOPED_TRACE("bound " + std::to_string(c.bound));
        std::string text = "before";
        std::string error;
        EXPECT_EQ(ReadBoundedFile(path.string(), c.bound, "the file", text, error), c.taken);
        if (c.taken) {
            EXPECT_EQ(text, content);
        } else {
            EXPECT_EQ(text, "before");
            EXPECT_EQ(error, path.string() + ": cannot read the file: it is larger than " +
                                 std::to_string(c.bound) + " bytes, the most it may have");
        }
    }
}

TEST(BoundedFile, AnEmptyFileIsAnEmptyText) {
    const Hmi::Testing::ScratchFolder folder;
    const std::filesystem::path path = folder / "empty.toml";
    std::ofstream(path, std::ios::binary).flush();
    std::string text = "before";
    std::string error;
    EXPECT_TRUE(ReadBoundedFile(path.string(), 16, "the file", text, error)) << error;
    EXPECT_EQ(text, "");
}

// Files of /proc are regular and say they are empty, yet hold more: what the size said is not
// what limits the read.
TEST(BoundedFile, AFileHoldingMoreThanItsSizeSaysIsCutOffPastTheBound) {
    const std::string path = "/proc/self/maps";
    std::error_code missing;
    if (!std::filesystem::is_regular_file(path, missing) ||
        std::filesystem::file_size(path, missing) != 0) {
        GTEST_SKIP() << "no file here whose size says less than it holds";
    }
    std::string text = "before";
    std::string error;
    EXPECT_FALSE(ReadBoundedFile(path, 16, "the file", text, error));
    EXPECT_EQ(text, "before");
    EXPECT_EQ(error,
              path + ": cannot read the file: it is larger than 16 bytes, the most it may have");
    EXPECT_TRUE(ReadBoundedFile(path, 1 << 20, "the file", text, error)) << error;
    EXPECT_GT(text.size(), 16u);
}

}  // namespace
