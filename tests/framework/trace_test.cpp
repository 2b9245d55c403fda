// The trace library: engines and modules, level and flag filtering, parameters and their
// substitution, settings, and writes from many threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmi/platform.h"
#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "trace_test_util.h"

namespace Hmi {
namespace Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bit 4 is 0x10 and the level bits 0 and 2 are 0x05, together 0x15.
static_assert(Tracing::FlagMask(4) == 0x15, "a flag mask keeps the level bits 0 and 2");
static_assert(Tracing::FlagMask(31) == 0x80000005u, "flag 31 is the top bit");
// Only the low five bits of the number count: 36 is 32 + 4, so it gives the mask of flag 4.
static_assert(Tracing::FlagMask(36) == Tracing::FlagMask(4), "the flag number is a shift count");
// For numbers below 4 the flag's own bit is left out. Number 3 would otherwise give 8 + 5 = 13; it
// gives 5, which reads as a plain level.
static_assert(Tracing::FlagMask(3) == 5 && Tracing::FlagMask(0) == 5, "low numbers give level 5");

// ---------------------------------------------------------------------------------------------
// Levels and flags

using TraceLevels = TraceFixture;

// A message passes when its level is not above the module's level. The table covers equality, both
// sides of it, level 0, which passes even when the module is at 0, and a setting above the highest
// level.
TEST_F(TraceLevels, MessageIsWrittenWhenTheLevelFieldIsAtLeastItsLevel) {
    struct Case {
        unsigned setLevel;
        std::uint32_t messageLevel;
        bool written;
    };
    const Case cases[] = {
        {2, 1, true}, {2, 2, true}, {2, 3, false}, {0, 0, true}, {0, 1, false},
        {7, 7, true}, {5, 4, true}, {4, 5, false}, {9, 7, true},  // 9 counts as 7
    };
    Tracing::TraceEngine& engine = Engine("Levels");
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.setLevel) + ", message " +
                     std::to_string(c.messageLevel));
        // Each call replaces the module's whole setting, so the rows do not influence each other.
        Tracing::SetModuleTrace("Levels", c.setLevel, {});
        capture.clear();
        // A filtered message is not an error: the result is 0 in every row, and only the capture
        // shows whether the message was written.
        EXPECT_EQ(Write(engine, c.messageLevel, "a level message"), 0);
        EXPECT_EQ(capture.countAt("Levels", c.messageLevel, "a level message"),
                  c.written ? 1u : 0u);
    }
}

TEST_F(TraceLevels, RecordCarriesModuleSubsystemThreadAndTime) {
    Tracing::TraceEngine& engine = Engine("Record");
    Tracing::SetModuleTrace("Record", 3, {});
    EXPECT_EQ(engine.Level(), 3u);
    // The record's time must lie between these two readings of the same clock, with equality
    // allowed for a coarse clock.
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(Write(engine, 2, "failure"), 0);
    const auto after = std::chrono::system_clock::now();

    const auto record = capture.find("failure");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->subsystem, TestSubsystem());
    EXPECT_EQ(record->module, "Record");
    // For a level message the mask is the level number itself, and no flag names belong to it.
    EXPECT_EQ(record->mask, 2u);
    EXPECT_EQ(record->format, "failure");
    EXPECT_THAT(record->parameters, IsEmpty());
    EXPECT_THAT(record->flagNames, IsEmpty());
    EXPECT_EQ(record->threadId, Platform::CurrentThreadId());
    EXPECT_GE(record->time, before);
    EXPECT_LE(record->time, after);
}

using TraceFlags = TraceFixture;

TEST_F(TraceFlags, FlagMessageIsWrittenOnlyWhileItsBitIsSet) {
    Tracing::TraceEngine& engine = Engine("Flags");
    const std::uint8_t alpha = trace_engine_register_flag_checked(engine.m_handle, "Alpha", 0);
    const std::uint8_t beta = trace_engine_register_flag_checked(engine.m_handle, "Beta", 0);
    // Flag numbers start at 4 and follow the order of registration, as the bits below belong to
    // the level field.
    ASSERT_EQ(alpha, 4);
    ASSERT_EQ(beta, 5);

    Tracing::SetModuleTrace("Flags", 0, {"Alpha"});
    // The word holds level 0 and the single bit 1 << 4 = 0x10. Beta is registered but not asked
    // for, so its bit stays clear.
    EXPECT_EQ(engine.Level(), 1u << alpha);
    Write(engine, Tracing::FlagMask(alpha), "alpha");
    Write(engine, Tracing::FlagMask(beta), "beta");
    // The combined mask is 0x35: bits 4 and 5 plus the level bits. One matching flag is enough to
    // pass, so Alpha alone lets it through.
    Write(engine, Tracing::FlagMask(alpha, beta), "either");
    EXPECT_THAT(capture.texts(), ElementsAre("alpha", "either"));
    EXPECT_THAT(capture.find("alpha")->flagNames, ElementsAre("Alpha"));
    // The names come from the message's mask and not from what is switched on, so Beta is listed
    // although it is off.
    EXPECT_THAT(capture.find("either")->flagNames, ElementsAre("Alpha", "Beta"));

    // A high level does not stand in for a flag, and switching the flag off takes effect at once.
    Tracing::SetModuleTrace("Flags", 7, {});
    capture.clear();
    Write(engine, Tracing::FlagMask(alpha), "alpha");
    EXPECT_TRUE(capture.empty());
}

// With all 28 flags on, only the interpretation of the small masks decides. Below 16 no flag bit
// is involved, so such a mask is compared as a level.
TEST_F(TraceFlags, MasksOfFlagNumbersBelowFourAndMasksEightToFifteenNeverPassAsFlags) {
    Tracing::TraceEngine& engine = Engine("LowFlags");
    std::vector<std::string> all;
    for (int i = 0; i < 28; ++i) {
        all.push_back("F" + std::to_string(i));
        trace_engine_register_flag(engine.m_handle, all.back().c_str(), 0);
    }
    // Level 4 is one below the 5 that low flag masks turn into, so they fail as levels. With the
    // 28 flag bits 0xFFFFFFF0 the word becomes 0xFFFFFFF4.
    Tracing::SetModuleTrace("LowFlags", 4, all);
    ASSERT_EQ(engine.Level(), 0xFFFFFFF4u);
    for (std::uint8_t number = 0; number < 4; ++number) {
        EXPECT_FALSE(Tracing::FlagEnabled(engine.Level(), number));
        Write(engine, Tracing::FlagMask(number), "low flag");
    }
    // Now the highest level is set. Masks 8 to 15 still fail, being above 7 as levels and without
    // any bit from 4 up.
    Tracing::SetModuleTrace("LowFlags", 7, all);
    for (std::uint32_t mask = 8; mask <= 15; ++mask) {
        Write(engine, mask, "neither level nor flag");
    }
    EXPECT_TRUE(capture.empty()) << capture.texts().front();

    // To the library such a mask is simply level 5.
    Write(engine, Tracing::FlagMask(3), "level five");
    // The same mask that was dropped at level 4 passes here at level 7, and is counted under level
    // 5.
    EXPECT_EQ(capture.countAt("LowFlags", 5, "level five"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Parameters

using TraceParameters = TraceFixture;

// A placeholder is a percent sign and one digit from 1 to 9. Anything else stays as it stands,
// including a number beyond the parameters given. For "%10" with "x" this means %1 followed by a
// zero, so "x0".
TEST_F(TraceParameters, PlaceholdersAreReplacedOnceByTheParametersText) {
    struct Case {
        const char* format;
        std::vector<const char*> texts;
        const char* expected;
    };
    const Case cases[] = {
        {"a %1 b", {"x"}, "a x b"},
        {"%2-%1", {"a", "b"}, "b-a"},
        {"%1", {"%1"}, "%1"},            // parameter text is not expanded again
        {"%1 %2", {"%2", "z"}, "%2 z"},  // ... not even into a later placeholder
        {"%3 %1", {"a", "b"}, "%3 a"},   // beyond the count
        {"100% %0 %a %", {}, "100% %0 %a %"},
        {"%%1", {"x"}, "%x"},
        {"%10", {"x"}, "x0"},
        {"[%1]", {nullptr}, "[]"},  // a null text is empty
        {"", {"x"}, ""},
    };
    Tracing::TraceEngine& engine = Engine("Substitution");
    Tracing::SetModuleTrace("Substitution", 2, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TraceParams params;
        for (const char* text : c.texts) {
            params.Text(text);
        }
        // Cleared for each row so that records[0] is the message of this row.
        capture.clear();
        ASSERT_EQ(Write(engine, 2, c.format, params), 0);
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, c.expected);
        EXPECT_EQ(records[0].format, c.format);
        // Every parameter is recorded, used by the format or not: the row with the empty format
        // still has one.
        EXPECT_EQ(records[0].parameters.size(), c.texts.size());
    }
}

TEST_F(TraceParameters, NumbersAndConstantTextsAreRenderedInDecimal) {
    Tracing::TraceEngine& engine = Engine("Numbers");
    Tracing::SetModuleTrace("Numbers", 2, {});
    TraceParams params;
    // The values sit at the edges of their types: a negative number, 2^32 - 1 and 2^64 - 1. A
    // wrong width or sign would change the digits.
    params.Int32(-5).UInt32(4294967295u).UInt64(18446744073709551615ull).ConstText("c").Int32(0);
    Write(engine, 2, "%1 %2 %3 %4 %5", params);
    const auto record = capture.find("-5 4294967295 18446744073709551615 c 0");
    ASSERT_TRUE(record.has_value()) << capture.texts().front();
    EXPECT_THAT(record->parameters,
                ElementsAre("-5", "4294967295", "18446744073709551615", "c", "0"));
}

// A caller's count is not taken at face value. Reading stops at kTraceMaxParams slots, both for a
// raw array and for the helper.
TEST_F(TraceParameters, AtMostNineParametersAreRead) {
    Tracing::TraceEngine& engine = Engine("Nine");
    Tracing::SetModuleTrace("Nine", 2, {});
    // Exactly nine slots: reading a tenth would be caught by the address sanitizer.
    TraceParam nine[kTraceMaxParams];
    const char* texts[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    for (std::uint8_t i = 0; i < kTraceMaxParams; ++i) {
        trace_param_init(&nine[i], TPK_TEXT, texts[i]);
    }
    // The count says 10 while the array has nine slots. The format also ends in "%10", which is %1
    // with a zero behind it, hence "a0" in the expected text.
    EXPECT_EQ(trace_engine_write(engine.m_handle, 0, 0, 2, "%1%2%3%4%5%6%7%8%9|%10", 0, 10, nine),
              0);
    // Each text slot owns its copy, so the slots have to be cleared after the write. Clearing also
    // sets the pointers to null.
    trace_param_clear(nine, kTraceMaxParams);
    for (const TraceParam& slot : nine) {
        EXPECT_EQ(slot.value.text, nullptr);
    }

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "abcdefghi|a0");
    EXPECT_EQ(records[0].parameters.size(), 9u);

    // Ten through the helper as well: the tenth is dropped.
    TraceParams ten;
    for (const char* text : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}) {
        ten.Text(text);
    }
    // The helper itself keeps all ten; the limit takes effect in the write, which records nine.
    ASSERT_EQ(ten.count(), 10);
    capture.clear();
    Write(engine, 2, "%9", ten);
    EXPECT_EQ(capture.records().at(0).parameters.size(), 9u);
    EXPECT_EQ(capture.records().at(0).text, "9");

    // A count without slots reads nothing.
    capture.clear();
    // Null slots with a count of 3 are treated as no parameters, so the placeholder stays in the
    // text.
    EXPECT_EQ(trace_engine_write(engine.m_handle, 0, 0, 2, "%1", 0, 3, nullptr), 0);
    EXPECT_THAT(capture.texts(), ElementsAre("%1"));
}

TEST(TraceParamSlots, TextIsCopiedAndClearReleasesAndNullsIt) {
    char source[] = "original";
    TraceParam slot;
    trace_param_init(&slot, TPK_TEXT, source);
    // The new text is as long as the old one, eight characters and the terminator, so it fits the
    // array. The slot must still show the old text, which proves that it has its own copy.
    std::strcpy(source, "changed!");
    EXPECT_EQ(slot.kind, TPK_TEXT);
    ASSERT_NE(slot.value.text, nullptr);
    EXPECT_STREQ(slot.value.text, "original");
    trace_param_clear(&slot, 1);
    EXPECT_EQ(slot.value.text, nullptr);
    trace_param_clear(&slot, 1);  // a second clear finds nothing to release

    // A null constant text becomes an empty string and not a null pointer, so readers of the slot
    // need no null check.
    trace_param_init(&slot, TPK_CONST_TEXT, nullptr);
    ASSERT_NE(slot.value.text, nullptr);
    EXPECT_STREQ(slot.value.text, "");
    trace_param_clear(&slot, 1);
}

// The initialiser takes the address of a value and reads it according to the kind, so the
// pointed-to type must have the width that the kind names.
TEST(TraceParamSlots, NumbersAreCopiedFromTheirAddress) {
    TraceParam slots[4];
    const std::int32_t i32 = -7;
    const std::uint32_t u32 = 0xDEADBEEFu;
    const std::uint64_t u64 = 0x0123456789ABCDEFull;
    trace_param_init(&slots[0], TPK_INT32, &i32);
    trace_param_init(&slots[1], TPK_UINT32, &u32);
    trace_param_init(&slots[2], TPK_UINT64, &u64);
    // A null address gives zero instead of being read.
    trace_param_init(&slots[3], TPK_UINT64, nullptr);
    EXPECT_EQ(slots[0].value.i32, -7);
    EXPECT_EQ(slots[1].value.u32, 0xDEADBEEFu);
    EXPECT_EQ(slots[2].value.u64, 0x0123456789ABCDEFull);
    EXPECT_EQ(slots[3].value.u64, 0u);
    trace_param_clear(slots, 4);
    // Clearing releases and nulls texts only, so a number slot can still be read afterwards.
    EXPECT_EQ(slots[2].value.u64, 0x0123456789ABCDEFull);  // numbers are left alone
}

TEST(TraceParamSlots, UnknownKindsAndNullPointersAreHarmless) {
    TraceParam slot;
    const char* text = "not a text kind";
    // Kind 3 is not known to the library. The slot becomes kind 0 with a zero value and does not
    // keep the pointer, so the clear that follows has nothing to release.
    trace_param_init(&slot, 3, text);
    EXPECT_EQ(slot.kind, 0);
    EXPECT_EQ(slot.value.u64, 0u);
    trace_param_clear(&slot, 1);
    trace_param_init(nullptr, TPK_TEXT, text);
    trace_param_clear(nullptr, 9);
    trace_free(nullptr);
    void* memory = std::malloc(16);
    // The block comes from std::malloc and is handed to trace_free, so the two must use the same
    // heap.
    trace_free(memory);  // the library's allocator is malloc's
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------
// Engines and modules

using TraceEngines = TraceFixture;

// The limit counts distinct module names within one subsystem. It does not count engines, and
// subsystems do not share a count.
TEST_F(TraceEngines, SubsystemTakesABoundedNumberOfModules) {
    Tracing::SetSubsystemModuleLimit(3);
    const std::string subsystem = TestSubsystem();
    Engine(subsystem, "M1");
    Engine(subsystem, "M2");
    Engine(subsystem, "M3");

    Tracing::TraceEngine refused;
    // The fourth name gets the result 1. The refused engine keeps its null handle and stays on the
    // shared zero word, so reading its level still works and gives 0.
    EXPECT_EQ(trace_engine_create(subsystem.c_str(), "M4", 0, 0, 0, &refused.m_handle, &refused),
              1);
    EXPECT_EQ(refused.m_handle, nullptr);
    EXPECT_EQ(refused.m_level, Tracing::ZeroLevelWord());

    // Known modules always get another engine; other subsystems have their own count.
    Tracing::TraceEngine& again = Engine(subsystem, "M2");
    EXPECT_NE(again.m_handle, nullptr);
    // M4 was refused above only because its subsystem was full; in another one the same name is
    // accepted.
    Engine(subsystem + ".other", "M4");
}

TEST_F(TraceEngines, DefaultLimitIsThirtyTwoModules) {
    ASSERT_EQ(Tracing::SubsystemModuleLimit(), 32u);
    const std::string subsystem = TestSubsystem();
    // Names 0 to 31 fill the limit exactly, so "Module32" is the thirty-third and the first to be
    // refused.
    for (int i = 0; i < 32; ++i) {
        Engine(subsystem, "Module" + std::to_string(i));
    }
    Tracing::TraceEngine refused;
    EXPECT_EQ(
        trace_engine_create(subsystem.c_str(), "Module32", 0, 0, 0, &refused.m_handle, &refused),
        1);
    EXPECT_EQ(refused.m_handle, nullptr);
}

// Every pointer argument of the create call is tried as null on its own, with valid values for the
// rest, so each check is seen separately.
TEST_F(TraceEngines, NullArgumentsAreRefused) {
    Tracing::TraceEngine engine;
    Tracing::TraceHandle handle = nullptr;
    EXPECT_EQ(trace_engine_create(nullptr, "M", 0, 0, 0, &handle, &engine), 2);
    EXPECT_EQ(trace_engine_create("S", nullptr, 0, 0, 0, &handle, &engine), 2);
    EXPECT_EQ(trace_engine_create("S", "M", 0, 0, 0, nullptr, &engine), 2);
    EXPECT_EQ(trace_engine_create("S", "M", 0, 0, 0, &handle, nullptr), 2);
    // After four refused calls neither the handle nor the engine has been touched.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(engine.m_level, Tracing::ZeroLevelWord());
    // Without a handle there is no module to ask for its level, so even a level 0 message is
    // refused with an error. The register calls answer 0, which no real flag has.
    EXPECT_EQ(trace_engine_write(nullptr, 0, 0, 0, "x", 0, 0, nullptr), 1);
    EXPECT_EQ(trace_engine_register_flag(nullptr, "Work", 0), 0);
    EXPECT_EQ(trace_engine_register_flag_checked(nullptr, "Work", 0), 0);
}

// Handles belong to engines, while the level word and the flag table belong to the module. Both
// engines point at the same word, so one setting reaches them together.
TEST_F(TraceEngines, EnginesOfOneModuleShareLevelWordAndFlags) {
    Tracing::TraceEngine& first = Engine("Shared");
    Tracing::TraceEngine& second = Engine("Shared");
    EXPECT_NE(first.m_handle, second.m_handle);
    EXPECT_EQ(first.m_level, second.m_level);
    EXPECT_NE(first.m_level, Tracing::ZeroLevelWord());

    const std::uint8_t work = trace_engine_register_flag(first.m_handle, "Work", 0);
    // Registering through the second engine finds the name the first one added and returns the
    // same number.
    EXPECT_EQ(trace_engine_register_flag_checked(second.m_handle, "Work", 0), work);
    Tracing::SetModuleTrace("Shared", 3, {"Work"});
    // Level 3 and bit 4 give 0x13, read through either engine.
    EXPECT_EQ(first.Level(), 3u | 1u << work);
    EXPECT_EQ(second.Level(), first.Level());

    // The same module name in another subsystem is another module: its own word and flag table,
    // but the same setting by name.
    Tracing::TraceEngine& elsewhere = Engine(TestSubsystem() + ".other", "Shared");
    EXPECT_NE(elsewhere.m_level, first.m_level);
    // Numbers are given out per module. Here "Other" takes 4, so "Work" gets 5, although it is 4
    // in the first module.
    EXPECT_EQ(trace_engine_register_flag(elsewhere.m_handle, "Other", 0), 4);
    EXPECT_EQ(elsewhere.Level(), 3u);
    EXPECT_EQ(trace_engine_register_flag(elsewhere.m_handle, "Work", 0), 5);
    // The setting stores flag names, not bits. "Work" is switched on here as bit 5 the moment it
    // is registered.
    EXPECT_EQ(elsewhere.Level(), 3u | 1u << 5);
}

// Destroying one engine must make its handle useless without disturbing the module that other
// engines share.
TEST_F(TraceEngines, DestroyPutsTheEngineBackOnTheZeroWordAndKillsItsHandle) {
    Tracing::TraceEngine engine;
    ASSERT_EQ(
        trace_engine_create(TestSubsystem().c_str(), "Ending", 0, 0, 0, &engine.m_handle, &engine),
        0);
    Tracing::TraceEngine& survivor = Engine("Ending");
    const std::uint8_t work = trace_engine_register_flag(engine.m_handle, "Work", 0);
    Tracing::SetModuleTrace("Ending", 5, {"Work"});
    // The handle is copied first because destroying sets m_handle to null, and the calls below
    // need the old value.
    const Tracing::TraceHandle dead = engine.m_handle;

    // The engine object is moved back to the zero word, so code that still asks it for its level
    // gets 0 instead of the module's 5.
    EXPECT_EQ(trace_engine_destroy(dead), 0);
    EXPECT_EQ(engine.m_handle, nullptr);
    EXPECT_EQ(engine.m_level, Tracing::ZeroLevelWord());
    EXPECT_EQ(engine.Level(), 0u);

    // The library recognises a handle that is no longer alive: a second destroy, a write and both
    // register calls fail by their result.
    EXPECT_NE(trace_engine_destroy(dead), 0);
    EXPECT_NE(trace_engine_destroy(nullptr), 0);
    EXPECT_NE(trace_engine_write(dead, 0, 0, 2, "from a dead engine", 0, 0, nullptr), 0);
    EXPECT_EQ(trace_engine_register_flag_checked(dead, "Work", 0), 0);
    EXPECT_EQ(trace_engine_register_flag(dead, "Work", 0), 0);
    EXPECT_FALSE(capture.contains("from a dead engine"));

    // The module and its other engines live on; a new engine never gets the dead handle.
    EXPECT_EQ(survivor.Level(), 5u | 1u << work);
    EXPECT_EQ(Write(survivor, 2, "from the survivor"), 0);
    EXPECT_TRUE(capture.contains("from the survivor"));
    Tracing::TraceEngine& later = Engine("Ending");
    // A stale handle must not come to mean a newer engine, even one of the same module.
    EXPECT_NE(later.m_handle, dead);
    EXPECT_EQ(later.m_level, survivor.m_level);
}

// The flag table has 28 places, numbers 4 to 31, since the word has 32 bits and the lowest four
// are not for flags.
TEST_F(TraceEngines, FlagRegistrationIsIdempotentAndBounded) {
    Tracing::TraceEngine& engine = Engine("Registration");
    std::vector<std::string> names;
    for (int number = 4; number <= 31; ++number) {
        names.push_back("Flag" + std::to_string(number));
        EXPECT_EQ(trace_engine_register_flag_checked(engine.m_handle, names.back().c_str(), 0),
                  number);
    }
    // The table is full, so a new name gets 0. Callers can use that number without harm, as low
    // numbers do not count as flags.
    EXPECT_EQ(trace_engine_register_flag_checked(engine.m_handle, "OneTooMany", 0), 0);
    EXPECT_EQ(trace_engine_register_flag(engine.m_handle, "OneTooMany", 0), 0);
    // Known names keep their numbers, even with the table full.
    EXPECT_EQ(trace_engine_register_flag(engine.m_handle, "Flag4", 0), 4);
    EXPECT_EQ(trace_engine_register_flag_checked(engine.m_handle, "Flag31", 0), 31);
    EXPECT_EQ(trace_engine_register_flag(engine.m_handle, nullptr, 0), 0);
    EXPECT_EQ(trace_engine_register_flag(engine.m_handle, "", 0), 0);

    names.push_back("OneTooMany");
    Tracing::SetModuleTrace("Registration", 1, names);
    // The name without a number has no bit to set. The other 28 give 0xFFFFFFF0, and level 1 makes
    // it 0xFFFFFFF1.
    EXPECT_EQ(engine.Level(), 0xFFFFFFF1u);
}

// ---------------------------------------------------------------------------------------------
// Settings

using TraceSettings = TraceFixture;

// A spec is a comma-separated list of module=level, each with optional +flag parts. Spaces and
// tabs around an entry are dropped.
TEST_F(TraceSettings, ValidSpecsSetLevelsAndFlags) {
    struct Case {
        const char* spec;
        std::uint32_t a;  // expected words, with X = bit 4 and Y = bit 5
        std::uint32_t b;
    };
    constexpr std::uint32_t X = 1u << 4;
    constexpr std::uint32_t Y = 1u << 5;
    const Case cases[] = {
        {"SpecA=3", 3, 0},
        {" SpecA=5+X , SpecB=2+X+Y ", 5 | X, 2 | X | Y},
        {"SpecA=7+Y,SpecA=1", 1, 0},  // the later entry wins
        {"SpecA=0+Unknown+X", X, 0},  // unknown flags wait for their registration
        {"\tSpecB=7\t", 0, 7},
        {"", 0, 0},
        {"   ", 0, 0},
    };
    Tracing::TraceEngine& a = Engine("SpecA");
    Tracing::TraceEngine& b = Engine("SpecB");
    // Both engines register the flags in the same order, so X is bit 4 and Y is bit 5 in each, and
    // one pair of constants serves the whole table.
    for (Tracing::TraceEngine* engine : {&a, &b}) {
        ASSERT_EQ(trace_engine_register_flag(engine->m_handle, "X", 0), 4);
        ASSERT_EQ(trace_engine_register_flag(engine->m_handle, "Y", 0), 5);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("spec \"") + c.spec + "\"");
        // Without the reset a module that a spec does not name would keep the value from the row
        // before, and the expected zeros would fail.
        Tracing::ResetAllTraceSettings();
        std::string error = "untouched";
        EXPECT_TRUE(Tracing::ApplyTraceSpec(c.spec, &error));
        EXPECT_EQ(a.Level(), c.a);
        EXPECT_EQ(b.Level(), c.b);
    }
    // Modules that a spec does not name keep their settings.
    Tracing::SetModuleTrace("SpecB", 4, {"Y"});
    // The error argument is optional, and null is accepted. Only SpecA is named, so SpecB keeps
    // level 4 and Y.
    EXPECT_TRUE(Tracing::ApplyTraceSpec("SpecA=2", nullptr));
    EXPECT_EQ(b.Level(), 4 | Y);
}

// A spec is applied as a whole or not at all. Each broken one must fail with a message and leave
// both modules as they were.
TEST_F(TraceSettings, MalformedSpecsChangeNothing) {
    // Among the cases are a missing level, a level above 7 or with two digits, an empty entry or
    // flag, a second equals sign, and blanks inside an entry.
    const char* malformed[] = {
        "SpecA",      "SpecA=",           "SpecA=8",         "=3",       "SpecA=3+",
        "SpecA=+X",   "SpecA=3,,SpecB=2", "SpecA=3,",        ",",        "SpecA=x",
        "Spec A=3",   "SpecA=3+X Y",      "SpecA=33",        "SpecA=-1", "SpecA=3=4",
        "SpecA=3++X", "SpecA = 3",        "SpecA=3+X,SpecB",
    };
    Tracing::TraceEngine& a = Engine("SpecA");
    Tracing::TraceEngine& b = Engine("SpecB");
    const std::uint8_t x = trace_engine_register_flag(a.m_handle, "X", 0);
    for (const char* spec : malformed) {
        // Each text is tried alone and behind a valid entry. The second form would show a parser
        // that applies entries as it reads them, since SpecB would then leave level 4 for 1.
        for (const std::string& text : {std::string(spec), "SpecB=1+X," + std::string(spec)}) {
            SCOPED_TRACE("spec \"" + text + "\"");
            // Both modules start from levels that no applied part would produce, so an unwanted
            // change is visible.
            Tracing::SetModuleTrace("SpecA", 6, {"X"});
            Tracing::SetModuleTrace("SpecB", 4, {});
            std::string error;
            EXPECT_FALSE(Tracing::ApplyTraceSpec(text, &error));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(a.Level(), 6u | 1u << x);
            EXPECT_EQ(b.Level(), 4u);
            // Failure without a place for the error text must work as well.
            EXPECT_FALSE(Tracing::ApplyTraceSpec(text, nullptr));
        }
    }
}

// Settings are kept by module name even before such a module exists, and are applied as engines
// and flags appear.
TEST_F(TraceSettings, SettingsReachEnginesAndFlagsCreatedLater) {
    Tracing::SetModuleTrace("Later", 4, {"Work"});
    Tracing::TraceEngine& first = Engine("Later");
    // The level applies at once. "Work" has no number yet, so its bit cannot be set.
    EXPECT_EQ(first.Level(), 4u);
    EXPECT_EQ(trace_engine_register_flag(first.m_handle, "Other", 0), 4);
    EXPECT_EQ(first.Level(), 4u);
    EXPECT_EQ(trace_engine_register_flag(first.m_handle, "Work", 0), 5);
    // "Other" took number 4 without being asked for, so "Work" is bit 5 and the word is 4 + 0x20 =
    // 0x24.
    EXPECT_EQ(first.Level(), 4u | 1u << 5);

    Tracing::TraceEngine& elsewhere = Engine(TestSubsystem() + ".other", "Later");
    EXPECT_EQ(elsewhere.Level(), 4u);

    // A setting names exactly its flags: a new one without "Work" clears the bit.
    ASSERT_TRUE(Tracing::ApplyTraceSpec("Later=2+Other", nullptr));
    EXPECT_EQ(first.Level(), 2u | 1u << 4);
    // This module has not registered "Other", so only the level of the new setting shows here.
    EXPECT_EQ(elsewhere.Level(), 2u);
    Write(first, Tracing::FlagMask(4), "other on");
    // The new setting cleared bit 5, so this one is dropped and a single text remains.
    Write(first, Tracing::FlagMask(5), "work off");
    EXPECT_THAT(capture.texts(), ElementsAre("other on"));
}

TEST_F(TraceSettings, ResetClearsEveryWordAndEveryDesiredFlag) {
    Tracing::TraceEngine& one = Engine("ResetOne");
    Tracing::TraceEngine& two = Engine("ResetTwo");
    trace_engine_register_flag(one.m_handle, "Work", 0);
    // "Late" is not registered yet, so it exists only as a wish in the stored setting. The reset
    // has to forget such names too, not just clear the words.
    ASSERT_TRUE(Tracing::ApplyTraceSpec("ResetOne=7+Work,ResetTwo=3+Late", nullptr));
    ASSERT_NE(one.Level(), 0u);
    Tracing::ResetAllTraceSettings();
    EXPECT_EQ(one.Level(), 0u);
    EXPECT_EQ(two.Level(), 0u);
    trace_engine_register_flag(two.m_handle, "Late", 0);
    // Registering the flag now sets nothing, which shows that the stored wish is gone.
    EXPECT_EQ(two.Level(), 0u);
    // A new engine of a module that was at level 7 starts at 0, so the reset did not leave the old
    // setting behind for later engines.
    EXPECT_EQ(Engine("ResetOne").Level(), 0u);
}

// Uses no fixture, so the values are those the library starts with. It skips when one of the two
// variables is set, because the defaults then do not apply.
TEST(TraceDefaults, WithoutEnvironmentEverythingIsOff) {
    for (const char* name : {"HMI_TRACE", "HMI_TRACE_CALLBACK_THRESHOLD_MS"}) {
        if (std::getenv(name) != nullptr) {
            GTEST_SKIP() << name << " is set";
        }
    }
    EXPECT_EQ(Tracing::CallbackDurationThreshold(), std::chrono::milliseconds(100));
    EXPECT_EQ(Tracing::SubsystemModuleLimit(), 32u);
    Tracing::TraceEngine engine;
    ASSERT_EQ(trace_engine_create("TraceDefaults", "Quiet", 0, 0, 0, &engine.m_handle, &engine), 0);
    EXPECT_EQ(trace_engine_register_flag(engine.m_handle, "Work", 0), 4);
    EXPECT_EQ(engine.Level(), 0u);
    EXPECT_EQ(trace_engine_destroy(engine.m_handle), 0);
}

// ---------------------------------------------------------------------------------------------
// Many threads at once

using TraceConcurrency = TraceFixture;

// Mixes every kind of call on a few shared modules. It checks what must hold in any interleaving:
// no level 0 message is lost, and a flag name has one number per module.
TEST_F(TraceConcurrency, CreatingRegisteringWritingAndSwitchingFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    const std::string subsystem = TestSubsystem();
    // Lives in a subsystem of its own, but settings go by module name, so the changes the threads
    // make to "Conc0" reach its word while the reader loads it.
    Tracing::TraceEngine& watched = Engine("Conc0");

    std::mutex seenMutex;
    // (module, flag name) -> every number some thread got for it
    std::map<std::pair<std::string, std::string>, std::set<int>> seen;
    std::atomic<bool> stop{false};

    std::thread reader([&] {
        // Callers read the word with plain relaxed loads while it changes.
        std::uint32_t any = 0;
        while (!stop.load()) {
            any |= watched.Level();
        }
        (void)any;
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Three modules, two subsystems and five flag names for eight threads make
                // collisions frequent. They also stay far below the module limit and the 28 flag
                // places, so neither create nor register may fail.
                const std::string module = "Conc" + std::to_string((t + round) % 3);
                Tracing::TraceEngine engine;
                const std::string sub = subsystem + "." + std::to_string(round % 2);
                if (trace_engine_create(sub.c_str(), module.c_str(), 0, 0, 0, &engine.m_handle,
                                        &engine) != 0) {
                    ADD_FAILURE() << "create failed";
                    return;
                }
                const std::string flag = "F" + std::to_string((t * 7 + round) % 5);
                const std::uint8_t number =
                    trace_engine_register_flag_checked(engine.m_handle, flag.c_str(), 0);
                {
                    // The mutex guards only the test's own map. The library calls stay outside it,
                    // since holding it there would put the threads in line and hide races.
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen[{sub + "/" + module, flag}].insert(number);
                }
                TraceParams params;
                params.Int32(t).Int32(round);
                // Level 0 passes under any setting, including right after a reset, so these
                // messages can be counted exactly at the end.
                trace_engine_write(engine.m_handle, 0, 0, 0, "tick %1 %2", 0, params.count(),
                                   params.slots());
                // Whether this one passes depends on what the other threads have just set, so
                // nothing is expected of it.
                trace_engine_write(engine.m_handle, 0, 0, Tracing::FlagMask(number), "flag", 0, 0,
                                   nullptr);
                // Each round changes the settings in another way: a direct setting, a spec, a full
                // reset or just a read. In case 0 the round is a multiple of four, so the level is
                // 0 or 4.
                switch (round % 4) {
                    case 0:
                        Tracing::SetModuleTrace(module, round % 8, {flag});
                        break;
                    case 1:
                        Tracing::ApplyTraceSpec(module + "=3+F1+F2", nullptr);
                        break;
                    case 2:
                        Tracing::ResetAllTraceSettings();
                        break;
                    default:
                        (void)engine.Level();
                        break;
                }
                EXPECT_EQ(trace_engine_destroy(engine.m_handle), 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The reader is stopped only after all writers are done, so it reads the word during the whole
    // run.
    stop.store(true);
    reader.join();

    // Level 0 messages always pass: every one of them arrived, each whole.
    EXPECT_EQ(capture.countFormat("tick %1 %2"), static_cast<std::size_t>(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
        // One message per thread is looked up by its full text, with thread and round number, to
        // show that the parameters were not mixed up.
        EXPECT_EQ(capture.count("tick " + std::to_string(t) + " 0"), 1u);
    }
    // A name got one number per module, whichever thread registered it first.
    for (const auto& entry : seen) {
        EXPECT_EQ(entry.second.size(), 1u) << entry.first.first << " " << entry.first.second;
        // A failed registration would have put a 0 into the set, so this also shows that each one
        // succeeded.
        EXPECT_GE(*entry.second.begin(), 4);
    }
}

}  // namespace
}  // namespace Testing
}  // namespace Hmi
