// The settings file: the shape it accepts, and a clear error with file, line and column for
// everything it does not.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <variant>

#include "hmi/uuid.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"
#include "support/scratch_folder.h"

using namespace Hmi;
using namespace Hmi::Host;

namespace {

// System 7 sets most of its keys and system 8 leaves most out, so one text covers both given
// values and defaults. The last test reads it again with the core keys alone, so a key added here
// must be among those as well.
constexpr char kFullPlant[] = R"(# a plant of two systems
[runtime]
own_system = 7
running = false

[settings.HierarchyProxy]
ThreadingModel = "MTA"
MinThreads = 2
MaxThreads = 8
ProxyServiceId = "11111111-2222-3333-4444-555555555555"

[settings.Other]
ProxyInstanceId = "AAAAAAAA-2222-3333-4444-555555555555"

[[system]]
id = 7
part_size = 2
delay_ms = 15
fault = "none"

[[system.hierarchy]]
id = [7, 0, 0, 0, 0, 1]
name = "Plant"
view = [7, 0, 0, 0, 0, 100]
error = 0x81006166

[[system.hierarchy]]
id = [7, 0, 0, 0, 0, 2]
name = "Hall"

[[system]]
id = 8
service_id = "08d0e730-93a9-4487-bfaf-59af4767a73f"
fault = "silent"
disconnect_after_parts = 3
)";

TEST(SettingsFile, ReadsEveryKeyOfTheShape) {
    PlantSettings plant;
    std::string error;
    ASSERT_TRUE(ParseSettings(kFullPlant, "plant.toml", PlantSettingKeys(), plant, error)) << error;

    EXPECT_EQ(plant.source, "plant.toml");
    EXPECT_EQ(plant.runtime.ownSystem, 7u);
    EXPECT_FALSE(plant.runtime.running);

    ASSERT_EQ(plant.proxies.count("HierarchyProxy"), 1u);
    const ProxySection& proxy = plant.proxies.at("HierarchyProxy");
    EXPECT_EQ(std::get<std::string>(proxy.at("ThreadingModel")), "MTA");
    // std::get throws if the variant holds another type, so these lines also check that integers
    // are stored as std::int32_t and texts as std::string.
    EXPECT_EQ(std::get<std::int32_t>(proxy.at("MinThreads")), 2);
    EXPECT_EQ(std::get<std::int32_t>(proxy.at("MaxThreads")), 8);
    EXPECT_EQ(std::get<std::string>(proxy.at("ProxyServiceId")),
              "11111111-2222-3333-4444-555555555555");
    // A section holds just the keys written in the file; the reader adds no entries for those left
    // out.
    EXPECT_EQ(plant.proxies.at("Other").size(), 1u);

    ASSERT_EQ(plant.systems.size(), 2u);
    const SystemSettings& first = plant.systems[0];
    EXPECT_EQ(first.id, 7u);
    // System 7 names no service_id and gets the default, while system 8 below gives its own.
    EXPECT_EQ(first.serviceId, DefaultServiceId());
    EXPECT_EQ(first.partSize, 2u);
    EXPECT_EQ(first.delayMs, 15u);
    EXPECT_EQ(first.fault, Fault::None);
    EXPECT_FALSE(first.disconnectAfterParts.has_value());
    ASSERT_EQ(first.hierarchies.size(), 2u);
    EXPECT_EQ(first.hierarchies[0].name, "Plant");
    EXPECT_EQ(first.hierarchies[0].id[0], 7u);
    EXPECT_EQ(first.hierarchies[0].id[5], 1u);
    EXPECT_EQ(first.hierarchies[0].view[5], 100u);
    // 0x81006166 is above the largest signed 32-bit value, so the error code must be kept as
    // unsigned.
    EXPECT_EQ(first.hierarchies[0].error, 0x81006166u);
    // Optional values of a record: a null view and error 0.
    EXPECT_EQ(first.hierarchies[1].name, "Hall");
    EXPECT_EQ(first.hierarchies[1].view[0], 0u);
    EXPECT_EQ(first.hierarchies[1].error, 0u);

    const SystemSettings& second = plant.systems[1];
    // The file writes this id in lower case and the test in upper case: ids compare by value, not
    // by spelling.
    EXPECT_EQ(second.serviceId, UuidVar("08D0E730-93A9-4487-BFAF-59AF4767A73F").value());
    EXPECT_EQ(second.fault, Fault::Silent);
    // System 8 has no part_size, so this is the default.
    EXPECT_EQ(second.partSize, 100u);
    // An optional tells "not given", as for system 7, from a given number, here 3.
    ASSERT_TRUE(second.disconnectAfterParts.has_value());
    EXPECT_EQ(*second.disconnectAfterParts, 3u);
    EXPECT_TRUE(second.hierarchies.empty());
}

// Empty text is valid input, not an error: the runtime falls back to system 1 and running, with no
// proxies and no systems.
TEST(SettingsFile, AnEmptyFileIsAPlantWithoutSystems) {
    PlantSettings plant;
    std::string error;
    ASSERT_TRUE(ParseSettings("", "empty.toml", PlantSettingKeys(), plant, error)) << error;
    EXPECT_EQ(plant.runtime.ownSystem, 1u);
    EXPECT_TRUE(plant.runtime.running);
    EXPECT_TRUE(plant.proxies.empty());
    EXPECT_TRUE(plant.systems.empty());
}

TEST(SettingsFile, EveryFaultNameIsKnown) {
    for (const char* name : {"none", "unreachable", "distman-down", "service-unavailable",
                             "redundant-dummy", "garbage", "silent"}) {
        const std::string text = std::string("[[system]]\nid = 1\nfault = \"") + name + "\"\n";
        PlantSettings plant;
        std::string error;
        ASSERT_TRUE(ParseSettings(text, "f.toml", PlantSettingKeys(), plant, error))
            << name << ": " << error;
        // Turning the parsed value back into its name catches a name that is accepted but mapped
        // to the wrong fault. A new fault has to be added to the list above to be covered.
        EXPECT_STREQ(FaultName(plant.systems.at(0).fault), name);
    }
}

struct BadFile {
    const char* what;
    const char* text;
    const char* location;  // "file:line:column: " that the message starts with
    const char* says;      // a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
// Without it a failing case would be printed as raw bytes instead of its description.
void PrintTo(const BadFile& bad, std::ostream* out) {
    *out << bad.what;
}

class SettingsFileErrors : public testing::TestWithParam<BadFile> {};

TEST_P(SettingsFileErrors, NameTheFileTheLineAndWhatIsWrong) {
    const BadFile& bad = GetParam();
    // Starts from a filled plant, so that a parse which writes to its output before failing shows
    // up in the source check at the end.
    PlantSettings plant = DemoPlant();
    std::string error;
    EXPECT_FALSE(ParseSettings(bad.text, "bad.toml", PlantSettingKeys(), plant, error));
    // rfind with position 0 can match only at the start, so this is a "starts with" test: the
    // location must open the message.
    EXPECT_EQ(error.rfind(bad.location, 0), 0u) << error;
    EXPECT_NE(error.find(bad.says), std::string::npos) << error;
    // A failed read leaves what the caller had.
    EXPECT_EQ(plant.source, "built-in demo plant");
}

// Lines and columns count from 1. An unknown key is reported where the key starts, a bad value
// where the value starts: in "own_system = 0" the value begins at column 14. Something missing
// from a table, or a system described twice, is reported at the table's header. The syntax case
// and the negative component pin no column. Range cases sit just outside the limit, such as
// 4294967296, one more than 32 bits hold. Components are numbered from 1 in messages, so the sixth
// is "component 6".
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileErrors,
    testing::Values(
        BadFile{"syntax", "[runtime]\nown_system = = 3\n", "bad.toml:2:", "bad.toml:2"},
        BadFile{"unknown top-level key", "\n\ncolour = 3\n",
                "bad.toml:3:1: ", "unknown key \"colour\""},
        BadFile{"unknown runtime key", "[runtime]\nown_system = 1\nspeed = 2\n",
                "bad.toml:3:1: ", "unknown key \"speed\" in [runtime]"},
        BadFile{"runtime wrong type", "[runtime]\nrunning = \"yes\"\n",
                "bad.toml:2:11: ", "running must be a boolean, not a string"},
        BadFile{"own system out of range", "[runtime]\nown_system = 4294967296\n",
                "bad.toml:2:14: ", "between 1 and 4294967295"},
        BadFile{"own system zero", "[runtime]\nown_system = 0\n",
                "bad.toml:2:14: ", "between 1 and 4294967295"},
        BadFile{"unknown proxy key", "[settings.P]\nThreadingModell = \"MTA\"\n",
                "bad.toml:2:1: ", "unknown key \"ThreadingModell\" in [settings.P]"},
        BadFile{"proxy key wrong type", "[settings.P]\nMinThreads = \"2\"\n",
                "bad.toml:2:14: ", "MinThreads must be an integer, not a string"},
        BadFile{"proxy key float", "[settings.P]\nMaxThreads = 2.5\n",
                "bad.toml:2:14: ", "MaxThreads must be an integer, not a floating-point number"},
        BadFile{"proxy section not a table", "[settings]\nP = 3\n",
                "bad.toml:2:1: ", "[settings.P] must be a table"},
        BadFile{"threads beyond 32 bits", "[settings.P]\nMaxThreads = 3000000000\n",
                "bad.toml:2:14: ", "32-bit signed integer"},
        BadFile{"system not an array of tables", "system = 3\n",
                "bad.toml:1:1: ", "[[system]] tables"},
        BadFile{"system without id", "[[system]]\npart_size = 3\n",
                "bad.toml:1:1: ", "[[system]] has no id"},
        BadFile{"unknown system key", "[[system]]\nid = 1\nparts = 3\n",
                "bad.toml:3:1: ", "unknown key \"parts\" in [[system]]"},
        BadFile{"part size zero", "[[system]]\nid = 1\npart_size = 0\n",
                "bad.toml:3:13: ", "part_size must be between 1"},
        BadFile{"negative delay", "[[system]]\nid = 1\ndelay_ms = -5\n",
                "bad.toml:3:12: ", "delay_ms must be between 0"},
        BadFile{"unknown fault", "[[system]]\nid = 1\nfault = \"flaky\"\n",
                "bad.toml:3:9: ", "fault \"flaky\" is not one of"},
        BadFile{"service id not a uuid", "[[system]]\nid = 1\nservice_id = \"123\"\n",
                "bad.toml:3:14: ", "is not a UUID"},
        BadFile{"system twice", "[[system]]\nid = 4\n[[system]]\nid = 4\n",
                "bad.toml:3:1: ", "system 4 is described twice"},
        BadFile{"record without name",
                "[[system]]\nid = 1\n[[system.hierarchy]]\nid = [1,0,0,0,0,1]\n",
                "bad.toml:3:1: ", "[[system.hierarchy]] has no name"},
        BadFile{"identifier too short",
                "[[system]]\nid = 1\n[[system.hierarchy]]\nname = \"a\"\nid = [1, 2]\n",
                "bad.toml:5:6: ", "id must have six components, not 2"},
        BadFile{"identifier component negative",
                "[[system]]\nid = 1\n[[system.hierarchy]]\nname = \"a\"\nid = [1,0,0,0,0,-1]\n",
                "bad.toml:5:", "id component 6 must be between 0"},
        BadFile{"view not an array",
                "[[system]]\nid = 1\n[[system.hierarchy]]\nname = \"a\"\nid = [1,0,0,0,0,1]\n"
                "view = \"1.0.0\"\n",
                "bad.toml:6:8: ", "view must be an array of six integers, not a string"},
        BadFile{"unknown record key",
                "[[system]]\nid = 1\n[[system.hierarchy]]\nname = \"a\"\nid = [1,0,0,0,0,1]\n"
                "colour = 1\n",
                "bad.toml:6:1: ", "unknown key \"colour\" in [[system.hierarchy]]"}),
    [](const testing::TestParamInfo<BadFile>& param) {
        // GoogleTest allows only letters, digits and underscores in these names and wants them
        // unique: "part size zero" becomes "part_size_zero". Two descriptions that differ only in
        // punctuation would therefore clash.
        std::string name = param.param.what;
        for (char& c : name) {
            // The cast is needed because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(SettingsFile, AFileThatCannotBeReadIsAnError) {
    PlantSettings plant;
    std::string error;
    EXPECT_FALSE(ReadSettingsFile("/nonexistent/plant.toml", PlantSettingKeys(), plant, error));
    EXPECT_NE(error.find("/nonexistent/plant.toml: cannot read the settings file"),
              std::string::npos)
        << error;
    const Testing::ScratchFolder folder;
    // A directory exists and may even open on some platforms, so it is a case of its own, and the
    // message has to say what the path is.
    EXPECT_FALSE(ReadSettingsFile(folder.path().string(), PlantSettingKeys(), plant, error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

TEST(SettingsFile, ReadsAFileByPath) {
    const Testing::ScratchFolder folder;
    const std::filesystem::path path = folder / "plant.toml";
    {
        // The inner scope closes the stream, which flushes the text to disk before the reader
        // opens the file.
        std::ofstream file(path);
        file << "[[system]]\nid = 3\n\n[[system]]\nid = \"three\"\n";
    }
    PlantSettings plant;
    std::string error;
    EXPECT_FALSE(ReadSettingsFile(path.string(), PlantSettingKeys(), plant, error));
    // The location carries the path as it was passed in, where ParseSettings uses the name its
    // caller gives.
    EXPECT_EQ(error.rfind(path.string() + ":5:6: ", 0), 0u) << error;
}

}  // namespace

namespace {

// The reader takes the keys it is given: without the remote systems' rows an endpoint is a key
// like any unknown one, and the core rows alone read a local plant.
TEST(SettingsFile, ReadsWithTheKeysItIsGiven) {
    PlantSettings plant;
    std::string error;
    EXPECT_FALSE(ParseSettings("[[system]]\nid = 1\nendpoint = \"h:1\"\n", "c.toml",
                               CoreSettingKeys(), plant, error));
    EXPECT_EQ(error, "c.toml:3:1: unknown key \"endpoint\" in [[system]]");
    // Reuses the plant and the error string of the failed parse, so a success must not depend on
    // fresh arguments.
    ASSERT_TRUE(ParseSettings(kFullPlant, "plant.toml", CoreSettingKeys(), plant, error)) << error;
    EXPECT_EQ(plant.systems.size(), 2u);
}

}  // namespace
