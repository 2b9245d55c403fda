// The table of settings keys is where the README's list of settings comes from, and each key is
// in it once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "host/station/plant_settings.h"

using namespace Hmi::Host;

namespace {

std::string ReadmeText() {
    std::ifstream file(std::string(HMI_SOURCE_DIR) + "/README.md", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The lines after `marker` up to the first blank line.
std::string ListAfter(const std::string& text, const std::string& marker) {
    std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        return std::string();
    }
    at = text.find('\n', at) + 1;
    const std::size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

TEST(PlantSettings, TheReadmeListsEveryKeyAsTheTableHasIt) {
    const std::string expected = SettingsList(PlantSettingKeys());
    const std::string listed = ListAfter(ReadmeText(), "<!-- the settings table's list -->");
    EXPECT_EQ(listed, expected) << "README.md's list of settings differs from the table of keys; "
                                   "it should read:\n"
                                << expected;
}

TEST(PlantSettings, EveryKeyIsInItsTableOnceWithAHelpText) {
    std::set<std::pair<SettingTable, std::string>> seen;
    for (const SettingKey& key : PlantSettingKeys().keys) {
        EXPECT_TRUE(seen.emplace(key.table, key.name).second)
            << key.name << " twice in " << SettingTableName(key.table);
        EXPECT_NE(std::string(key.help), "") << key.name;
        EXPECT_TRUE(key.store != nullptr || key.kind == SettingKind::Tables) << key.name;
    }
}

}  // namespace
