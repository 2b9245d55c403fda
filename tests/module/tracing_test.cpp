// The module's tracing: level and flag tests, message records, call traces, the proxy's engine
// and the text form of an RPC address.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "hierarchy/tam_hierarchy.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/rpc.h"
#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "support/trace_capture.h"
#include "tests/module/proxy_fixture.h"
#include "tracing/call_description.h"
#include "tracing/call_trace.h"
#include "tracing/trace_engine_install.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_gate.h"
#include "tracing/trace_message.h"

using namespace Hmi;
using Hmi::Testing::CreatedProxy;
using Hmi::Testing::TraceCapture;

namespace {

// An engine of its own module, switched through the trace library like any other.
class TestEngine {
  public:
    // Flags are registered through the handle, so the engine has to be created first. EXPECT is
    // used because the ASSERT macros return from the function and cannot be used in a constructor.
    explicit TestEngine(const char* module) {
        EXPECT_EQ(trace_engine_create("VeloApi", module, 0, 0, 0, &engine.m_handle, &engine), 0);
        full = trace_engine_register_flag(engine.m_handle, "Full", 0);
        shortFlag = trace_engine_register_flag(engine.m_handle, "Short", 0);
    }
    ~TestEngine() { trace_engine_destroy(engine.m_handle); }

    Tracing::TraceEngine engine;
    // The flag numbers are handed out at run time by the library, so tests build the expected
    // masks from these fields and not from constants.
    std::uint8_t full = 0;
    std::uint8_t shortFlag = 0;
};

// A level word of our own, for the pure bit tests.
struct WordEngine {
    // The engine reads its level through a pointer, here to the word in the same object. The
    // engine is therefore valid only as long as this WordEngine lives.
    explicit WordEngine(std::uint32_t value) : word(value) { engine.m_level = &word; }
    std::atomic<std::uint32_t> word;
    Tracing::TraceEngine engine;
};

// Counts how often a message argument was computed. It is shared by the whole test program, so a
// test sets it to 0 before it counts.
int g_evaluations = 0;
const char* CountedArgument() {
    ++g_evaluations;
    return "argument";
}

}  // namespace

// The low part of the word holds the level as a number, and the bits above it are flags. A level
// of 2 lets messages of level 1 and 2 through but not 3. A word with just bit 9 set is not zero,
// yet its level is 0, so level 2 stays off.
TEST(TraceGate, LevelFieldDecidesLevelMessages) {
    WordEngine level2(2u | (1u << 9));
    EXPECT_TRUE(TraceLevelEnabled(level2.engine, 2));
    EXPECT_TRUE(TraceLevelEnabled(level2.engine, 1));
    EXPECT_FALSE(TraceLevelEnabled(level2.engine, 3));
    WordEngine flagsOnly(1u << 9);
    EXPECT_FALSE(TraceLevelEnabled(flagsOnly.engine, 2));
}

// A mask is the bit of the flag joined with 5, so flag 8 gives 256 + 5 = 261 and the pair 4 and 6
// gives 16 + 64 + 5 = 85. The 5 must not enable a flag message by itself, as flag 9 shows against
// a word with bit 8.
TEST(TraceGate, FlagMasksEnableOnlyTheirOwnBit) {
    EXPECT_EQ(TraceFlagMask(8), (1u << 8) | 5u);
    EXPECT_EQ(TraceFlagPairMask(4, 6), (1u << 4) | (1u << 6) | 5u);
    WordEngine bit8(1u << 8);
    EXPECT_TRUE(TraceFlagEnabled(bit8.engine, 8));
    EXPECT_FALSE(TraceFlagEnabled(bit8.engine, 9));
    // A flag number below 4 never enables a message, whatever the level word holds.
    WordEngine everything(0xFFFFFFFFu);
    // This makes 0 usable as "no flag": the flags of TestEngine start with it, and GetFlag returns
    // it for an unknown index. Neither can switch a message on by accident.
    for (std::uint32_t number = 0; number < 4; ++number) {
        EXPECT_EQ(TraceFlagMask(number), 5u);
        EXPECT_FALSE(TraceFlagEnabled(everything.engine, number)) << number;
    }
}

TEST(TraceMessages, LevelTwoWritesFailuresButNotWarnings) {
    TraceCapture capture;
    TestEngine test("LevelProbe");
    // The module is switched after its engine was created and the change still reaches it. The
    // tests of the proxy's engine do it the other way round, so both orders have to work.
    Tracing::SetModuleTrace("LevelProbe", 2, {});
    g_evaluations = 0;
    // The level must be tested before the arguments are computed. That works because
    // HMI_TRACE_LEVEL wraps the call; an ordinary function would have its arguments computed
    // first.
    HMI_TRACE_LEVEL(test.engine, 2, "failure %1", CountedArgument());
    HMI_TRACE_LEVEL(test.engine, 3, "warning %1", CountedArgument());
    EXPECT_EQ(capture.countAt("LevelProbe", 2, "failure argument"), 1u);
    EXPECT_FALSE(capture.containsSubstring("warning"));
    // The arguments of a message that is not written are not even evaluated.
    EXPECT_EQ(g_evaluations, 1);
}

// The first message comes before the module is switched and is dropped. After that the level is
// still 0 and just Short is on, so the message for Full is dropped too and one record is left.
TEST(TraceMessages, FlagMessagesFollowTheirFlag) {
    TraceCapture capture;
    TestEngine test("FlagProbe");
    HMI_TRACE_FLAG(test.engine, test.shortFlag, "off %1", 1u);
    Tracing::SetModuleTrace("FlagProbe", 0, {"Short"});
    HMI_TRACE_FLAG(test.engine, test.shortFlag, "on %1", 2u);
    HMI_TRACE_FLAG(test.engine, test.full, "other %1", 3u);
    ASSERT_EQ(capture.size(), 1u);
    // A flag message is recorded under the mask of its flag, where a level message is recorded
    // under its level number.
    EXPECT_EQ(capture.countAt("FlagProbe", TraceFlagMask(test.shortFlag), "on 2"), 1u);
}

// A message takes nine parameters. The tenth Add is ignored without an error, and the count stays
// at 9.
TEST(TraceMessages, ParametersKeepTheirKindAndStopAtNine) {
    TraceCapture capture;
    TestEngine test("ParamProbe");
    Tracing::SetModuleTrace("ParamProbe", 5, {});
    TraceMessage message("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10");
    for (std::uint32_t i = 1; i <= 10; ++i) {
        message.Add(i);
    }
    EXPECT_EQ(message.Count(), 9u);
    message.Write(test.engine, 5);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.records()[0].parameters.size(), 9u);
    EXPECT_EQ(capture.texts()[0], "1 2 3 4 5 6 7 8 9 10");  // %10 is %1 followed by "0"
    capture.clear();
    // The numbers are picked to show a lost type. Read as a signed 32-bit value, 4000000000 would
    // print as -294967296, and 2 to the power of 40 does not fit into 32 bits at all.
    HMI_TRACE_LEVEL(test.engine, 5, "%1|%2|%3|%4|%5", CharString("text"), ConstText{"constant"},
                    static_cast<std::int32_t>(-7), 4000000000u,
                    static_cast<std::uint64_t>(1) << 40);
    EXPECT_EQ(capture.texts().at(0), "text|constant|-7|4000000000|1099511627776");
}

// Either flag of the pair enables the trace, and Full wins when both are set. The verbosity is
// left unchecked for a trace that is not enabled.
TEST(CallTraces, VerbosityFollowsThePairOfFlags) {
    TraceCapture capture;
    TestEngine test("CallProbe");
    struct Case {
        std::vector<std::string> flags;
        bool written;
        TraceVerbosity verbosity;
    } cases[] = {{{}, false, TV_SHORT},
                 {{"Short"}, true, TV_SHORT},
                 {{"Full"}, true, TV_FULL},
                 {{"Full", "Short"}, true, TV_FULL}};
    for (const Case& c : cases) {
        capture.clear();
        Tracing::SetModuleTrace("CallProbe", 0, c.flags);
        // The trace is built after the module was switched, so that it sees the flags of this
        // case.
        CallTrace trace(test.engine, test.full, test.shortFlag);
        EXPECT_EQ(trace.Enabled(), c.written);
        if (trace.Enabled()) {
            EXPECT_EQ(trace.Verbosity(), c.verbosity);
            // The two parts of the title are joined without a separator, and each argument adds a
            // comma, its name, a colon and its value.
            trace.Title("Call to ", "Hmi::X::Y").Argument("count", 3u).Argument("name", "n");
            trace.Write();
        }
        EXPECT_EQ(capture.count("Call to Hmi::X::Y, count: 3, name: n"), c.written ? 1u : 0u);
    }
}

// The proxy's pointer is printed as lower case hexadecimal without leading zeros, which is what
// the format macro produces for the expected text. A null pointer is accepted and gives "0x0".
TEST(CallTraces, InterfacePointersWithoutTraceablePrintTheirAddress) {
    CreatedProxy created("P");
    TraceParameterStream stream(TV_SHORT);
    TraceInterfacePointer(stream, created.unknown());
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%" PRIxPTR,
                  reinterpret_cast<std::uintptr_t>(static_cast<void*>(created.unknown())));
    EXPECT_EQ(stream.text(), std::string(expected));
    TraceParameterStream nullStream(TV_SHORT);
    TraceInterfacePointer(nullStream, nullptr);
    EXPECT_EQ(nullStream.text(), "0x0");
}

// Indexes count from 1. An index outside the range gives 0 instead of an error, and this cannot be
// mistaken for a registered flag, since those have numbers of at least 4.
TEST(ProxyTraceSettingsFlags, LookupOutsideOneToTenGivesZero) {
    CreatedProxy created("P");
    const ProxyTraceSettings* settings = created.proxy()->GetTraceSettings();
    EXPECT_EQ(settings->GetFlag(0), 0);
    EXPECT_EQ(settings->GetFlag(11), 0);
    EXPECT_EQ(settings->GetFlag(-1), 0);
    for (int index = 1; index <= 10; ++index) {
        EXPECT_GE(settings->GetFlag(index), 4) << index;
    }
}

// Names and indexes are tied together by the order of registration: index i belongs to entry i - 1
// of the name table. If two entries were swapped on one side, switching RPCDetails by name would
// set the bit stored under another index.
TEST(ProxyTraceEngine, TheTenFlagsAreRegisteredInIndexOrder) {
    TraceCapture capture;
    // Switching a flag by its name sets exactly the bit stored for its index.
    Tracing::SetModuleTrace("ITamHierarchy", 0, {"RPCDetails"});
    CreatedProxy created("P");
    const ProxyTraceSettings* settings = created.proxy()->GetTraceSettings();
    // The word is read once, so the ten comparisons below look at the same state.
    const std::uint32_t word = settings->engine.Level();
    for (int index = 1; index <= 10; ++index) {
        const bool on = (word & (1u << settings->GetFlag(index))) != 0;
        EXPECT_EQ(on, index == PTF_RPCDetails) << kProxyTraceFlagNames[index - 1];
    }
    EXPECT_EQ(ProxyTraceModuleName<ITamHierarchy>(), CharString("ITamHierarchy"));
}

// The engine is already installed when CreatedProxy hands out the proxy, so the explicit call is
// the second one. It must leave the registered flags alone, because messages are tested against
// these numbers.
TEST(ProxyTraceEngine, ASecondInstallOnlyWarns) {
    TraceCapture capture;
    Tracing::SetModuleTrace("ITamHierarchy", 3, {});
    CreatedProxy created("P");
    const std::uint8_t before = created.proxy()->GetTraceSettings()->GetFlag(PTF_Activation);
    created.proxy()->InstallTraceEngine();
    EXPECT_EQ(capture.countAt("ITamHierarchy", 3, "ORTAProxy P: Multiple InstallTraceEngine calls"),
              1u);
    EXPECT_EQ(created.proxy()->GetTraceSettings()->GetFlag(PTF_Activation), before);
}

TEST(ProxyTraceEngine, AFullSubsystemFallsBackToTheDefaultModule) {
    TraceCapture capture;
    Tracing::SetModuleTrace("VeloFacade", 3, {});
    // The fallback module exists; then no further module fits into the subsystem.
    TestEngine facade("VeloFacade");
    // The limit is lowered after the facade engine was created. That engine already fills the one
    // place, so the module of the probe no longer fits.
    Tracing::SetSubsystemModuleLimit(1);
    class Settings : public ProxyTraceSettings {
      public:
        using ProxyTraceSettings::ProxyTraceSettings;
    };
    auto* settings = new Settings();
    InstallProxyTraceEngine(*settings, CharString("IFallbackProbe"), CharString("P"));
    // Tracing still works after the fallback: the settings have a handle and, as checked below, a
    // usable flag number. The warning tells under which module the messages are to be found.
    EXPECT_NE(settings->engine.m_handle, nullptr);
    EXPECT_EQ(capture.countAt(
                  "VeloFacade", 3,
                  "ORTAProxy P: InstallTraceEngine - too many modules in subsystem VeloApi, using "
                  "default module VeloFacade"),
              1u);
    EXPECT_GE(settings->GetFlag(PTF_CallbackFull), 4);
    settings->Release();
}

// Cutting at the last colon removes the word "struct" together with the namespace, because both
// stand before it. A name without a colon is kept whole.
TEST(ProxyTraceEngine, ModuleNameIsTheTextBehindTheLastColon) {
    EXPECT_EQ(TraceModuleNameFromInterfaceName("struct Hmi::ITamHierarchy"),
              CharString("ITamHierarchy"));
    EXPECT_EQ(TraceModuleNameFromInterfaceName("IPlain"), CharString("IPlain"));
    EXPECT_EQ(TraceModuleNameFromInterfaceName("a::"), CharString(""));
}

// The long form is compared character by character, including the two blanks before RQT, so a
// change of spacing fails here as well. RQT is not set in this test and prints as null. The short
// form keeps just the target system, the target service and the context.
TEST(CallDescription, LongAndShortForms) {
    RpcAddress address;
    address.ServiceId = UuidVar("08D0E730-93A9-4487-BFAF-59AF4767A73E");
    address.InterfaceId = UuidVar("1D2F204C-A1ED-4BAC-9A3B-4A9B81846382");
    address.TargetSystemId = 3;
    address.ProxyId = UuidVar("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    address.ContextId = 42;
    address.ProxySystemId = 7;
    address.Ztt = 1;
    EXPECT_EQ(
        std::string(FormatCallDescription(address).c_str()),
        "TgtSys:3, TgtSvc:08D0E730-93A9-4487-BFAF-59AF4767A73E, "
        "If:1D2F204C-A1ED-4BAC-9A3B-4A9B81846382, "
        "ProxySys:7, Proxy:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE, Ctx:42,  RQT:null, ZTT:true");
    address.Ztt = 0;
    const std::string cleared = FormatCallDescription(address).c_str();
    // The expected ending is ten characters long, one blank and the nine of "ZTT:false", which is
    // where the 10 comes from.
    EXPECT_EQ(cleared.substr(cleared.size() - 10), " ZTT:false");
    EXPECT_EQ(std::string(FormatShortCallDescription(address).c_str()),
              "TgtSys:3, TgtSvc:08D0E730-93A9-4487-BFAF-59AF4767A73E, Ctx:42");
}
