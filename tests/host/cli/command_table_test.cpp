// The command table is where the README's command list comes from: the list in the README is
// the one the table makes, word for word.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/command_line.h"
#include "support/file_text.h"

namespace {

// The fenced block after `marker`; empty when there is none.
std::string BlockAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::string open = "```sh\n";
    const std::size_t start = text.find(open, at);
    const std::size_t end = text.find("```", start + open.size());
    if (start == std::string::npos || end == std::string::npos) {
        return std::string();
    }
    return text.substr(start + open.size(), end - start - open.size());
}

TEST(CommandTable, TheReadmeListsEveryCommandAsTheTableHasIt) {
    const Hmi::Host::CommandLine commandLine;
    const std::string expected = commandLine.UsageList();
    const std::string listed =
        BlockAfter(Hmi::Testing::SourceFile("README.md"), "<!-- the command table's list -->");
    EXPECT_EQ(listed, expected) << "README.md's command list differs from the command table; it "
                                   "should read:\n```sh\n"
                                << expected << "```";
}

}  // namespace
