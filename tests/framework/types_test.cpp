/*
 * Checks the string, identifier, variable and trace stream types of the framework by their visible
 * results. Each test builds its own values, so no state passes from one to the next and their
 * order does not matter. The text type is tested first and then serves as the expected value
 * wherever another type is turned into text. Comparison, cloning and assignment also go through
 * the common Variable base, where values of different kinds meet.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "hmi/blob.h"
#include "hmi/char_string.h"
#include "hmi/dyn_var.h"
#include "hmi/number_vars.h"
#include "hmi/text_var.h"
#include "hmi/time_var.h"
#include "hmi/trace_parameter_stream.h"
#include "hmi/uuid.h"
#include "hmi/velo_identifier_var.h"

using namespace Hmi;

TEST(CharString, InlineAndHeapTextsKeepTheirContent) {
    CharString shortText("abc");
    // The temporary std::string is gone after this statement, so the later checks also need
    // longText to hold its own copy of the 100 characters.
    CharString longText(std::string(100, 'x').c_str());
    EXPECT_EQ(shortText.length(), 3u);
    EXPECT_STREQ(shortText.c_str(), "abc");
    EXPECT_EQ(longText.length(), 100u);
    CharString copy = longText;
    EXPECT_EQ(copy, longText);
    CharString moved = std::move(copy);
    EXPECT_EQ(moved, longText);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
}

TEST(CharString, AppendGrowsAcrossTheInlineLimitAndAllowsSelfAppend) {
    CharString text;
    for (int i = 0; i < 10; ++i) {
        text.append("0123456789");
    }
    EXPECT_EQ(text.length(), 100u);
    // Source and target are the same buffer: the old 100 characters must stay readable until they
    // are copied, or growing the buffer would leave append reading released memory.
    text.append(text);
    EXPECT_EQ(text.length(), 200u);
    // Only five characters are left from index 195 of 200, so the requested ten are clipped at the
    // end of the text.
    EXPECT_EQ(text.substring(195, 10), CharString("56789"));
    text.setCharStr(text.c_str() + 10, 5);  // a part of itself
    EXPECT_EQ(text, CharString("01234"));
}

TEST(CharString, FormatFollowsPrintfRulesForShortAndLongResults) {
    CharString text;
    text.format("Threading cfg[%s, %d, %d]", "TMD_MTA", 2, 8);
    EXPECT_EQ(text, CharString("Threading cfg[TMD_MTA, 2, 8]"));
    const std::string longArg(400, 'y');
    // 400 characters and two brackets make 402, which a formatter with a smaller fixed buffer
    // would cut off.
    text.format("<%s>", longArg.c_str());
    EXPECT_EQ(text.length(), 402u);
    EXPECT_EQ(std::string(text.c_str()), "<" + longArg + ">");
    text.format("%x|%5.2f|%%", 255u, 3.14159);
    EXPECT_EQ(text, CharString("ff| 3.14|%"));
}

TEST(CharString, IcmpIgnoresCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {{"MTAPLUS", "mtaplus", true}, {"Sta", "STA", true},
                 {"MTA", "MTAPLUS", false},    {"", "", true},
                 {"STA", "", false},           {"STB", "STA", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(CharString(c.a).icmp(c.b) == 0, c.equal) << c.a << " vs " << c.b;
    }
    // With case folded, c sorts before D. By raw character codes 'a' (97) would follow 'A' (65)
    // and the sign would be the opposite.
    EXPECT_LT(CharString("abc").icmp("ABD"), 0);
}

TEST(CharString, LastIndexOfSearchesFromTheEnd) {
    const CharString name("struct Hmi::ITamHierarchy");
    // The colons sit at 10 and 11. The optional second argument is the last position where a match
    // may start, and a match exactly there still counts.
    EXPECT_EQ(name.lastIndexOf(":"), 11);
    EXPECT_EQ(name.lastIndexOf(":", 10), 10);
    EXPECT_LT(name.lastIndexOf("#"), 0);
    EXPECT_LT(CharString("ab").lastIndexOf("abc"), 0);
    // The cast is valid only because the colon was found: a result of -1 would become 0 after the
    // addition and select the whole text.
    EXPECT_EQ(name.substring(static_cast<std::size_t>(name.lastIndexOf(":")) + 1, 100),
              CharString("ITamHierarchy"));
    EXPECT_TRUE(name.substring(100, 3).empty());
}

TEST(Uuid, TextRoundTripInUpperCase) {
    const char* text = "08D0E730-93A9-4487-BFAF-59AF4767A73E";
    UuidVar id(text);
    ASSERT_TRUE(id.isTrue());
    EXPECT_EQ(id.toString(), CharString(text));
    EXPECT_EQ(UuidVar("08d0e730-93a9-4487-bfaf-59af4767a73e"), id);
}

TEST(Uuid, TextsThatNameNoUuidGiveTheNullId) {
    const char* bad[] = {"",
                         "not a uuid",
                         "08D0E730-93A9-4487-BFAF-59AF4767A73",    // short
                         "08D0E730-93A9-4487-BFAF-59AF4767A73EE",  // long
                         "08D0E730-93A9-4487-BFAF_59AF4767A73E",   // wrong separator
                         "08D0E73093A9-4487-BFAF-59AF4767A73E0-",  // dashes misplaced
                         "G8D0E730-93A9-4487-BFAF-59AF4767A73E",   // not hexadecimal
                         "{8D0E730-93A9-4487-BFAF-59AF4767A73E}"};
    for (const char* text : bad) {
        UuidVar id(text);
        EXPECT_FALSE(id.isTrue()) << text;
    }
    EXPECT_FALSE(UuidVar(static_cast<const char*>(nullptr)).isTrue());
}

TEST(Uuid, CreatedIdsAreRandomVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::createUuid();
        // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, binary 10, which is 0x80 under the mask 0xC0.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(id.toString().c_str()).second);
    }
}

TEST(Variable, KindsCompareByValueAndNeverEqualAcrossKinds) {
    EXPECT_TRUE(IntegerVar(2) < IntegerVar(4));
    EXPECT_FALSE(IntegerVar(4) < IntegerVar(2));
    EXPECT_TRUE(IntegerVar(4) > IntegerVar(2));
    EXPECT_TRUE(IntegerVar(-3) < IntegerVar(0));
    EXPECT_EQ(UIntegerVar(7), UIntegerVar(7));
    // Both values are 7, so only their kinds can make them differ; the casts select the comparison
    // of the common base.
    EXPECT_NE(static_cast<const Variable&>(IntegerVar(7)),
              static_cast<const Variable&>(UIntegerVar(7)));
    EXPECT_TRUE(TextVar("a") < TextVar("b"));
    EXPECT_EQ(TextVar("abc", 2), TextVar("ab"));
    // The first differing component decides: the fifth, 0 against 1, settles the order before the
    // larger sixth is looked at.
    EXPECT_TRUE(VeloIdentifierVar(1, 0, 0, 0, 0, 2) < VeloIdentifierVar(1, 0, 0, 0, 1, 0));
    EXPECT_EQ(VeloIdentifierVar(1, 2, 3, 4, 5, 6), VeloIdentifierVar(1, 2, 3, 4, 5, 6));
    // Across kinds the kind number decides, both ways consistently.
    const IntegerVar number(100);
    const TextVar text("0");
    EXPECT_NE(number < text, text < number);
}

TEST(Variable, IsTrueMeansSet) {
    EXPECT_FALSE(IntegerVar(0).isTrue());
    EXPECT_TRUE(IntegerVar(-1).isTrue());
    EXPECT_FALSE(TextVar().isTrue());
    EXPECT_TRUE(TextVar("x").isTrue());
    EXPECT_FALSE(TimeVar::NullTimeVar.isTrue());
    EXPECT_TRUE(TimeVar::now().isTrue());
    EXPECT_FALSE(BlobVar().isTrue());
    EXPECT_TRUE(BlobVar("x", 1).isTrue());
    EXPECT_FALSE(VeloIdentifierVar().isTrue());
    EXPECT_TRUE(VeloIdentifierVar(0, 0, 0, 0, 0, 1).isTrue());
    DynVar list;
    EXPECT_FALSE(list.isTrue());
    // A list is set as soon as it has an element, even one that is not set itself, as
    // IntegerVar(0) is not.
    list.append(IntegerVar(0));
    EXPECT_TRUE(list.isTrue());
}

TEST(Variable, TextForms) {
    EXPECT_EQ(IntegerVar(-5).toString(), CharString("-5"));
    EXPECT_EQ(UIntegerVar(4000000000u).toString(), CharString("4000000000"));
    EXPECT_EQ(VeloIdentifierVar(1, 0, 0, 0, 0, 100).toString(), CharString("1.0.0.0.0.100"));
    EXPECT_EQ(TimeVar::NullTimeVar.toString(), CharString("null"));
    // The value counts microseconds since the start of 1970 in UTC, so 1000000 is one second.
    EXPECT_EQ(TimeVar(1000000).toString(), CharString("1970-01-01T00:00:01.000000Z"));
    EXPECT_EQ(TimeVar(951782400000000LL + 1).toString(), CharString("2000-02-29T00:00:00.000001Z"));
    DynVar list;
    list.append(IntegerVar(1));
    list.append(TextVar("two"));
    EXPECT_EQ(list.toString(), CharString("[1, two]"));
    EXPECT_EQ(BlobVar("abc", 3).toString(), CharString("Blob[3]"));
}

TEST(Variable, CloneAndAssignKeepTheKind) {
    const TextVar text("hello");
    // The caller owns what clone returns, so the pointer goes straight into a unique_ptr.
    std::unique_ptr<Variable> copy(text.clone());
    EXPECT_EQ(*copy, text);
    IntegerVar number(1);
    EXPECT_FALSE(number.assign(text));
    EXPECT_EQ(number.value(), 1);
    EXPECT_TRUE(number.assign(IntegerVar(9)));
    EXPECT_EQ(number.value(), 9);
}

TEST(DynVar, CopiesAreDeepAndCompareElementwise) {
    DynVar keys;
    keys.append(VeloIdentifierVar(1, 0, 0, 0, 0, 0));
    keys.append(VeloIdentifierVar(2, 0, 0, 0, 0, 0));
    DynVar copy = keys;
    EXPECT_EQ(copy, keys);
    // The cast is valid only because element 0 was appended as a VeloIdentifierVar. If the copy
    // shared its elements, this change would show in both lists and they would stay equal.
    static_cast<VeloIdentifierVar&>(copy.at(0)).setComponent(5, 9);
    EXPECT_NE(copy, keys);
    EXPECT_TRUE(keys < copy);
    DynVar shorter;
    shorter.append(VeloIdentifierVar(1, 0, 0, 0, 0, 0));
    // The only element of shorter equals the first one of keys, so the length decides and the
    // prefix sorts first.
    EXPECT_TRUE(shorter < keys);
}

TEST(TraceParameterStream, ItemsNestInBraces) {
    TraceParameterStream stream(TV_SHORT);
    stream << BeginItem << "Call to X::Y" << EndItem;
    // This item stays open over the next lines, so the items begun inside it are grouped in braces
    // after its name.
    stream << BeginItem << "reply" << NameValueSeparator;
    stream << BeginItem << "Number of Items" << NameValueSeparator << std::uint32_t{1} << EndItem;
    stream << BeginItem << std::uint64_t{0} << NameValueSeparator;
    stream << BeginItem << "Name" << NameValueSeparator << "Plant" << EndItem;
    // Closes item 0 and then reply. With one EndItem fewer, moreFollows would be written inside
    // the braces of reply.
    stream << EndItem << EndItem;
    stream << BeginItem << "moreFollows" << NameValueSeparator << std::uint32_t{0} << EndItem;
    std::string text;
    stream.getMessage(text);
    EXPECT_EQ(text, "Call to X::Y, reply: {Number of Items: 1, 0: {Name: Plant}}, moreFollows: 0");
    EXPECT_EQ(stream.GetVerbosity(), TV_SHORT);
}
