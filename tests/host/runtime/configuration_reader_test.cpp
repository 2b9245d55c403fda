// The settings reader the proxy is created with: a key that is missing, or that holds the other
// kind of value, leaves the default and reports HMI_E_NOT_FOUND, so the proxy falls back to its
// own defaults exactly as without the key.
#include <gtest/gtest.h>

#include "hmi/number_vars.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "hmi/uuid.h"
#include "host/counted.h"
#include "host/runtime/configuration_reader.h"

using namespace Hmi;
using namespace Hmi::Host;

namespace {

Ref<IConfigurationReader> Reader() {
    std::map<std::string, ProxySection> sections;
    sections["P"]["ThreadingModel"] = std::string("MTA");
    sections["P"]["MinThreads"] = std::int32_t{-3};
    sections["P"]["ProxyServiceId"] = std::string("11111111-2222-3333-4444-555555555555");
    return Ref<IConfigurationReader>::adopt(new SettingsConfigurationReader(sections));
}

TEST(SettingsConfigurationReader, ReadsTextsAndIntegersOfTheirSection) {
    const Ref<IConfigurationReader> reader = Reader();
    TextVar text;
    EXPECT_EQ(reader->ReadText(TextVar("P"), TextVar("ThreadingModel"), TextVar("STA"), text),
              HMI_S_OK);
    EXPECT_STREQ(text.c_str(), "MTA");
    IntegerVar number;
    EXPECT_EQ(reader->ReadInteger(TextVar("P"), TextVar("MinThreads"), IntegerVar(0), number),
              HMI_S_OK);
    EXPECT_EQ(number.value(), -3);
    UuidVar id;
    EXPECT_EQ(reader->ReadUuid(TextVar("P"), TextVar("ProxyServiceId"), UuidVar(), id), HMI_S_OK);
    EXPECT_EQ(id, UuidVar("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(reader->HasSection(TextVar("P")), HMI_S_OK);
    EXPECT_EQ(reader->HasKey(TextVar("P"), TextVar("MinThreads")), HMI_S_OK);
}

TEST(SettingsConfigurationReader, MissingKeysAndOtherKindsLeaveTheDefault) {
    const Ref<IConfigurationReader> reader = Reader();
    TextVar text("left");
    // Another section, another key, an integer read as text.
    EXPECT_EQ(reader->ReadText(TextVar("Q"), TextVar("ThreadingModel"), TextVar("d1"), text),
              HMI_E_NOT_FOUND);
    EXPECT_STREQ(text.c_str(), "d1");
    EXPECT_EQ(reader->ReadText(TextVar("P"), TextVar("MaxThreads"), TextVar("d2"), text),
              HMI_E_NOT_FOUND);
    EXPECT_STREQ(text.c_str(), "d2");
    EXPECT_EQ(reader->ReadText(TextVar("P"), TextVar("MinThreads"), TextVar("d3"), text),
              HMI_E_NOT_FOUND);
    EXPECT_STREQ(text.c_str(), "d3");

    IntegerVar number(5);
    EXPECT_EQ(reader->ReadInteger(TextVar("P"), TextVar("ThreadingModel"), IntegerVar(7), number),
              HMI_E_NOT_FOUND);
    EXPECT_EQ(number.value(), 7);
    UIntegerVar unsignedNumber;
    EXPECT_EQ(
        reader->ReadUnsigned(TextVar("P"), TextVar("MinThreads"), UIntegerVar(9), unsignedNumber),
        HMI_E_NOT_FOUND);  // negative: not an unsigned value
    EXPECT_EQ(unsignedNumber.value(), 9u);
    UuidVar id;
    EXPECT_EQ(reader->ReadUuid(TextVar("P"), TextVar("ThreadingModel"), UuidVar(), id),
              HMI_E_NOT_FOUND);  // a text that names no UUID
    EXPECT_FALSE(id.isTrue());
    EXPECT_EQ(reader->HasSection(TextVar("Q")), HMI_E_NOT_FOUND);
    EXPECT_EQ(reader->HasKey(TextVar("P"), TextVar("MaxThreads")), HMI_E_NOT_FOUND);
}

}  // namespace
