// The table of settings keys is where the README's list of settings comes from, and each key is
// in it once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "host/settings/effective_settings.h"
#include "host/station/plant_settings.h"
#include "support/file_text.h"

using namespace Hmi::Host;

namespace {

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
    const std::string listed =
        ListAfter(Hmi::Testing::SourceFile("README.md"), "<!-- the settings table's list -->");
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

// A default the README states is the one a file without the key gets: what check-config shows of
// a key left out holds the row's default, for every key with a number for its default.
TEST(PlantSettings, TheDefaultsListedAreTheOnesAFileWithoutTheKeyGets) {
    const RuntimeSettings runtime;
    const EffectiveProxySettings proxy = EffectiveSettings("P", nullptr);
    SystemSettings local;
    SystemSettings remote;
    remote.remote.emplace().endpoint = "h:1";
    std::size_t checked = 0;
    for (const SettingKey& key : PlantSettingKeys().keys) {
        const std::string given = key.defaultText == nullptr ? "" : key.defaultText;
        if (key.show == nullptr || given.empty() ||
            given.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ShownSettings shown;
        shown.runtime = &runtime;
        shown.proxy = &proxy;
        shown.system = key.side == SystemSide::Remote ? &remote : &local;
        const std::string text = " " + key.show(shown) + " ";
        EXPECT_NE(text.find(" " + given + " "), std::string::npos)
            << key.name << ": listed default " << given << ", shown as \"" << text << "\"";
        ++checked;
    }
    EXPECT_GE(checked, 7u);
}

}  // namespace
