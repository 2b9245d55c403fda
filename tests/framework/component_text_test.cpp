// The framework's small helpers: key lists, result-code texts, interface names and ids.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hmi/char_string.h"
#include "hmi/error_text.h"
#include "hmi/interface_ids.h"
#include "hmi/interface_name.h"
#include "hmi/ref_key_type.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {
// Types whose printable names the tests ask for.
struct ComponentTestInterface {};
// Declared with class where its sibling is a struct, since the name tests expect "struct Hmi::" in
// front of both. The two stand in Hmi itself, outside the unnamed namespace below, so that the
// expected names hold just Hmi and the type.
class ComponentTestClass {};
}  // namespace Hmi

using namespace Hmi;

namespace {

// Builds a key that differs from other test keys only in its system and item. The remaining four
// parts are fixed at 0, so no comparison in these tests can hinge on them.
VeloIdentifierVar Key(std::uint32_t system, std::uint32_t item) {
    return VeloIdentifierVar(system, item, 0, 0, 0, 0);
}

// --- RefKeyType ------------------------------------------------------------------------------

TEST(RefKeyType, SplitGroupsKeysByTheirSystemInOrder) {
    // The two keys of system 1 stand on either side of the key of system 2. A split that merely
    // cut the list into runs would give three groups here; the expected result is {10, 11} for
    // system 1 and {20} for system 2.
    DynVar keys;
    keys.append(Key(1, 10));
    keys.append(Key(2, 20));
    keys.append(Key(1, 11));
    RefKeyType::SystemKeyMap map;

    EXPECT_TRUE(RefKeyType::Split(map, keys));
    // The sizes are asserted, not merely expected, because the indexed reads after them need those
    // elements to exist.
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map.at(1).size(), 2u);
    EXPECT_TRUE(map.at(1).at(0) == Key(1, 10));
    EXPECT_TRUE(map.at(1).at(1) == Key(1, 11));
    ASSERT_EQ(map.at(2).size(), 1u);
    EXPECT_TRUE(map.at(2).at(0) == Key(2, 20));

    // A second split appends to the groups already there.
    DynVar more;
    // Key 21 must join the existing group of system 2 behind key 20, while system 0 opens a third
    // group. Zero therefore counts as a system like any other and not as a missing value.
    more.append(Key(2, 21));
    more.append(Key(0, 1));
    EXPECT_TRUE(RefKeyType::Split(map, more));
    EXPECT_EQ(map.size(), 3u);
    ASSERT_EQ(map.at(2).size(), 2u);
    EXPECT_TRUE(map.at(2).at(1) == Key(2, 21));
    EXPECT_EQ(map.at(0).size(), 1u);

    RefKeyType::Clear(map);
    EXPECT_TRUE(map.empty());
}

// The result of Split tells whether every value was an identifier, not whether anything was
// stored. The valid key stands between a text and an empty value, so one group for system 5 proves
// that a bad value neither stops the split nor leaves an entry of its own.
TEST(RefKeyType, SplitSkipsValuesThatAreNoIdentifiersAndSaysSo) {
    DynVar keys;
    keys.append(TextVar("not a key"));
    keys.append(Key(5, 1));
    keys.append(DynVar());
    RefKeyType::SystemKeyMap map;
    EXPECT_FALSE(RefKeyType::Split(map, keys));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(5).size(), 1u);

    // An empty list holds nothing to reject, so the result is true although no group comes out of
    // it.
    RefKeyType::SystemKeyMap empty;
    EXPECT_TRUE(RefKeyType::Split(empty, DynVar()));
    EXPECT_TRUE(empty.empty());
}

// NamesOneSystem says yes exactly where Split would make one entry holding every key.
TEST(RefKeyType, NamesOneSystemWhereSplitWouldGiveOneEntryWithEveryKey) {
    DynVar withText;
    withText.append(Key(4, 1));
    withText.append(TextVar("not a key"));
    DynVar two;
    two.append(Key(4, 1));
    two.append(Key(5, 1));
    DynVar one;
    one.append(Key(4, 1));
    one.append(Key(4, 2));
    DynVar zero;
    zero.append(Key(0, 1));
    // The keys are held by reference, which spares a copy of each list. The temporary DynVar() of
    // the first row stays valid through the loop, because binding it to a member in a braced
    // initializer extends its life to that of the array.
    const struct {
        const char* name;
        const DynVar& keys;
        bool expected;
        std::uint32_t system;
    } cases[] = {{"empty", DynVar(), false, 0},
                 {"a value that is no identifier", withText, false, 0},
                 {"two systems", two, false, 0},
                 {"one system, two keys", one, true, 4},
                 {"system 0", zero, true, 0}};
    for (const auto& c : cases) {
        // A start value that no row uses as its system. If it is still 77 after a negative answer,
        // the output parameter was left untouched.
        std::uint32_t system = 77;
        EXPECT_EQ(RefKeyType::NamesOneSystem(c.keys, system), c.expected) << c.name;
        RefKeyType::SystemKeyMap map;
        // The result is ignored on purpose: the list with the text makes Split return false, yet
        // the map is still needed for the comparison.
        RefKeyType::Split(map, c.keys);
        // The size is checked first, so begin() is not dereferenced on the empty map of the first
        // row. Comparing the group with the whole list catches skipped values: the list with the
        // text gives one entry for system 4, but with one key against two values.
        const bool oneEntryWithAll = map.size() == 1 && map.begin()->second == c.keys;
        EXPECT_EQ(oneEntryWithAll, c.expected) << c.name;
        // The system may be read only after a positive answer. The last row shows why the answer
        // cannot be folded into the number: there 0 is a valid system.
        if (c.expected) {
            EXPECT_EQ(system, c.system) << c.name;
        } else {
            EXPECT_EQ(system, 77u) << c.name;
        }
    }
}

TEST(RefKeyType, MoveTakesTheKeysIntoAnEmptyListAndAppendsToAFilledOne) {
    DynVar source;
    source.append(Key(3, 1));
    source.append(Key(3, 2));
    // Copied before the move, because the source's contents can't be relied on afterwards.
    const DynVar expected = source;

    DynVar empty;
    RefKeyType::Move(empty, std::move(source));
    EXPECT_TRUE(empty == expected);

    DynVar filled;
    filled.append(Key(3, 0));
    DynVar more = expected;
    // One key was there and two arrive, making three. The old key must stay in front, so the last
    // moved key is found at index 2.
    RefKeyType::Move(filled, std::move(more));
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_TRUE(filled.at(0) == Key(3, 0));
    EXPECT_TRUE(filled.at(2) == Key(3, 2));
}

// Follows one list through its whole use: New drops what it held before, Add appends copies, and
// Delete leaves it empty.
TEST(RefKeyType, NewAddAndDeleteManageAKeyList) {
    DynVar list;
    list.append(Key(9, 9));
    RefKeyType::New(list);
    EXPECT_TRUE(list.empty());

    DynVar source;
    source.append(Key(3, 1));
    source.append(Key(3, 2));
    // Adding the same two keys twice gives four entries, so duplicates are kept. Indexes 0 and 2
    // are then the two copies of the source's first key.
    RefKeyType::Add(list, source);
    RefKeyType::Add(list, source);
    ASSERT_EQ(list.size(), 4u);
    // Copies: changing the source leaves the list alone.
    static_cast<VeloIdentifierVar&>(source.at(0)).setComponent(1, 99);
    EXPECT_TRUE(list.at(0) == Key(3, 1));
    EXPECT_TRUE(list.at(2) == Key(3, 1));

    // The list is source and target at once. Four keys must become eight; a loop that reads the
    // growing size while it appends would never reach its end.
    RefKeyType::Add(list, list);  // itself: doubles once
    EXPECT_EQ(list.size(), 8u);

    RefKeyType::Delete(list);
    EXPECT_TRUE(list.empty());
}

// --- ErrorText -------------------------------------------------------------------------------

TEST(ErrorText, EveryKnownCodeHasItsName) {
    struct Case {
        unsigned int code;
        const char* name;
    };
    const Case cases[] = {
        {HMI_S_OK, "HMI_S_OK"},
        {HMI_E_POINTER, "HMI_E_POINTER"},
        {HMI_E_NOINTERFACE, "HMI_E_NOINTERFACE"},
        {HMI_E_WRONG_STATE, "HMI_E_WRONG_STATE"},
        {IHmiRequest_ABORTED, "IHmiRequest_ABORTED"},
        {HMI_E_CLASS_NOT_AVAILABLE, "HMI_E_CLASS_NOT_AVAILABLE"},
        {HMI_E_ADDRESS_PRECONDITION, "HMI_E_ADDRESS_PRECONDITION"},
        {HMI_E_PRECONDITION, "HMI_E_PRECONDITION"},
        {HMI_E_REQUEST_EXISTS, "HMI_E_REQUEST_EXISTS"},
        {HMI_E_REQUEST_CANCELLED, "HMI_E_REQUEST_CANCELLED"},
        {HMI_E_NO_SYSTEM, "HMI_E_NO_SYSTEM"},
        {HMI_E_NOT_FOUND, "HMI_E_NOT_FOUND"},
        {HMI_E_STORE_FAILED, "HMI_E_STORE_FAILED"},
        {HMI_E_SERVICE_KEY_NOT_FOUND, "HMI_E_SERVICE_KEY_NOT_FOUND"},
        {HMI_E_PARAMETER, "HMI_E_PARAMETER"},
        {HMI_E_HIERARCHY_READ, "HMI_E_HIERARCHY_READ"},
        {HMI_E_DUMMY_REDU_ANSWER, "HMI_E_DUMMY_REDU_ANSWER"},
        {HMI_E_SERVICE_NOT_AVAILABLE, "HMI_E_SERVICE_NOT_AVAILABLE"},
        {HMI_E_DISTMAN_NOT_RUNNING, "HMI_E_DISTMAN_NOT_RUNNING"},
        {HMI_E_SYSTEM_NOT_AVAILABLE, "HMI_E_SYSTEM_NOT_AVAILABLE"},
        {HMI_E_SERVICE_NOT_REGISTERED, "HMI_E_SERVICE_NOT_REGISTERED"},
    };
    // Each row is checked in both forms: the short one must be exactly the name, the full one may
    // end in any explanation.
    for (const Case& c : cases) {
        EXPECT_STREQ(ErrorText::getDescription(c.code).c_str(), c.name);
        // The full form starts with the name and the code, and explains it.
        CharString prefix;
        // The code is written as eight upper-case hex digits, padded with zeros.
        prefix.format("%s (0x%08X): ", c.name, c.code);
        const CharString full = ErrorText::getDescription(c.code, true);
        // With a start position of 0, rfind can match only at the very beginning, so it returns 0
        // for a text that starts with the prefix and npos for any other.
        EXPECT_EQ(std::string(full.c_str()).rfind(prefix.c_str(), 0), 0u) << full.c_str();
        EXPECT_GT(full.length(), prefix.length()) << full.c_str();
    }
}

TEST(ErrorText, FullFormsAndUnknownCodes) {
    EXPECT_STREQ(ErrorText::getDescription(0x81006166u, true).c_str(),
                 "HMI_E_SYSTEM_NOT_AVAILABLE (0x81006166): remote system not available");
    EXPECT_STREQ(ErrorText::getDescription(0x8000000Eu, true).c_str(),
                 "IHmiRequest_ABORTED (0x8000000E): the request has been aborted");
    // A code without a name comes back as its bare number, in the short and the full form alike.
    // The value 1 shows the padding to eight digits.
    EXPECT_STREQ(ErrorText::getDescription(0x8000ABCDu).c_str(), "0x8000ABCD");
    EXPECT_STREQ(ErrorText::getDescription(0xdeadbeefu, true).c_str(), "0xDEADBEEF");
    EXPECT_STREQ(ErrorText::getDescription(1u).c_str(), "0x00000001");
    // The reply bit alone is not a result code.
    EXPECT_STREQ(ErrorText::getDescription(HMI_REPLY_BIT).c_str(), "0x80000000");
}

// --- Interface names -------------------------------------------------------------------------

TEST(InterfaceName, EveryCompilersSpellingGivesTheSameText) {
    struct Case {
        const char* signature;
        const char* expected;
    };
    // The type is taken either from behind "T =", up to the closing bracket or a semicolon, or
    // from between the angle brackets before "(void)". In each signature the result starts with
    // "struct ", even for a class. Inner template arguments keep their own keyword, and the space
    // before the last angle bracket is dropped, as in the row with Hmi::A.
    const Case cases[] = {
        {"const char* Hmi::GetInterfaceName() [with T = Hmi::ITamHierarchy]",
         "struct Hmi::ITamHierarchy"},
        {"const char *Hmi::GetInterfaceName() [T = Hmi::ITamHierarchy]",
         "struct Hmi::ITamHierarchy"},
        {"const char *__cdecl Hmi::GetInterfaceName<struct Hmi::ITamHierarchy>(void)",
         "struct Hmi::ITamHierarchy"},
        {"const char *__cdecl Hmi::GetInterfaceName<class Hmi::RefKeyType>(void)",
         "struct Hmi::RefKeyType"},
        {"const char* Hmi::GetInterfaceName() [with T = Hmi::Box<Hmi::ITamHierarchy>]",
         "struct Hmi::Box<Hmi::ITamHierarchy>"},
        {"const char* Hmi::GetInterfaceName() [with T = Hmi::ITamHierarchy; X = int]",
         "struct Hmi::ITamHierarchy"},
        {"const char *__cdecl Hmi::GetInterfaceName<struct Hmi::Box<struct Hmi::A> >(void)",
         "struct Hmi::Box<struct Hmi::A>"},
        {"const char* Hmi::Detail::InterfaceSignature() [with T = Hmi::ITamHierarchy]",
         "struct Hmi::ITamHierarchy"},
        {"const char *__cdecl Hmi::Detail::InterfaceSignature<struct Hmi::ITamHierarchy>(void)",
         "struct Hmi::ITamHierarchy"},
        {"TopLevel", "TopLevel"},  // not a signature: left as it is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Detail::InterfaceNameFromSignature(c.signature), c.expected) << c.signature;
    }
    // A null signature gives an empty text.
    EXPECT_EQ(Detail::InterfaceNameFromSignature(nullptr), "");
}

// The table above feeds in fixed texts; here the name comes through the template, so the spelling
// of whichever compiler builds the test is covered.
TEST(InterfaceName, ThisCompilersOwnSignatureIsNormalised) {
    EXPECT_STREQ(GetInterfaceName<ComponentTestInterface>(), "struct Hmi::ComponentTestInterface");
    EXPECT_STREQ(GetInterfaceName<ComponentTestClass>(), "struct Hmi::ComponentTestClass");
    // Computed once: the same text every time.
    EXPECT_EQ(GetInterfaceName<ComponentTestInterface>(),
              GetInterfaceName<ComponentTestInterface>());
}

// --- Interface ids ---------------------------------------------------------------------------

TEST(InterfaceIds, AreSetAndDistinct) {
    const UuidVar* ids[] = {&IID_IHmiUnknown,         &IID_IHmiComponent,
                            &IID_IHmiProxy,           &IID_IRpcTargetCallback,
                            &IID_IEventCallback,      &IID_ISecondaryFactory,
                            &IID_IRegisterTarget,     &IID_ITraceable,
                            &IID_IHmiRuntimeInfo,     &IID_IRpcCall,
                            &IID_IHmiRequest,         &IID_ICallContext,
                            &IID_IConfigurationReader};
    // A set keeps equal texts once, so two identical ids would leave it smaller than the array.
    std::set<std::string> texts;
    for (const UuidVar* id : ids) {
        EXPECT_TRUE(id->isTrue());
        texts.insert(id->toString().c_str());
    }
    // The quotient is the number of array elements, so an id added to the list is counted without
    // a change here.
    EXPECT_EQ(texts.size(), sizeof ids / sizeof ids[0]);
}

}  // namespace
