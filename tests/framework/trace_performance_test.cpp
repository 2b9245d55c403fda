// TracePerformance: the timing scope and its two flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/trace_control.h"
#include "hmi/trace_performance.h"
#include "trace_test_util.h"

namespace Hmi {
namespace Testing {
namespace {

using ::testing::ElementsAre;

// std::regex rather than gmock's, whose syntax differs between platforms.
bool Matches(const std::string& text, const char* pattern) {
    // The pattern has to cover the whole text, so extra words before or after it fail the match.
    return std::regex_match(text, std::regex(pattern));
}

// The three formats expected from the scope. Tests compare them with the record's format, which
// does not contain the measured time and is therefore the same in every run.
constexpr const char* kTook = "%1 took %2 us";
constexpr const char* kTookWithText = "%1 took %2 us %3";
constexpr const char* kTooLong = "%1 took %2 us, longer than the callback threshold of %3 us";

// Sets up one engine with the two flags a timing scope takes, one for the plain duration and one
// for the threshold report. Registering them switches nothing on; each test chooses its flags
// through SetModuleTrace.
class TracePerformanceTest : public TraceFixture {
  protected:
    TracePerformanceTest() : m_engine(Engine("Timing")) {
        m_performance = trace_engine_register_flag(m_engine.m_handle, "Performance", 0);
        m_check = trace_engine_register_flag(m_engine.m_handle, "CallbackCheck", 0);
    }

    // Runs one scope around an optional sleep. The scope ends when this function returns, so its
    // messages are already in the capture when the caller looks.
    void Measure(TraceKind kind, const char* finalText,
                 std::chrono::microseconds sleep = std::chrono::microseconds(0)) {
        TracePerformance scope(m_engine, m_performance, m_check, "Hmi::Scope::Op", kind, finalText);
        if (sleep.count() > 0) {
            std::this_thread::sleep_for(sleep);
        }
    }

    // Lists the formats in the order of writing, so comparing the list also checks which message
    // came first.
    std::vector<std::string> Formats() const {
        std::vector<std::string> formats;
        for (const Tracing::TraceRecord& record : capture.records()) {
            formats.push_back(record.format);
        }
        return formats;
    }

    Tracing::TraceEngine& m_engine;
    std::uint8_t m_performance = 0;
    std::uint8_t m_check = 0;
};

TEST_F(TracePerformanceTest, FirstFlagWritesTheDurationUnderItsMask) {
    // Level 0 leaves the flag as the only reason for the message to pass.
    Tracing::SetModuleTrace("Timing", 0, {"Performance"});
    Measure(TK_PROXY_OPERATION, nullptr);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].format, kTook);
    EXPECT_EQ(records[0].mask, Tracing::FlagMask(m_performance));
    EXPECT_THAT(records[0].flagNames, ElementsAre("Performance"));
    ASSERT_EQ(records[0].parameters.size(), 2u);
    EXPECT_EQ(records[0].parameters[0], "Hmi::Scope::Op");
    EXPECT_TRUE(Matches(records[0].text, "Hmi::Scope::Op took [0-9]+ us")) << records[0].text;
}

TEST_F(TracePerformanceTest, FinalTextIsTheThirdParameter) {
    Tracing::SetModuleTrace("Timing", 0, {"Performance"});
    Measure(TK_PROXY_OPERATION, "and done");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].format, kTookWithText);
    EXPECT_TRUE(Matches(records[0].text, "Hmi::Scope::Op took [0-9]+ us and done"))
        << records[0].text;
}

TEST_F(TracePerformanceTest, MeasuredDurationCoversTheScope) {
    Tracing::SetModuleTrace("Timing", 0, {"Performance"});
    Measure(TK_PROXY_OPERATION, nullptr, std::chrono::milliseconds(20));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    // The second parameter is the duration as decimal text. sleep_for waits at least the time
    // asked for, so 20 ms give 20000 us or more, and only a lower bound can be tested.
    EXPECT_GE(std::stoull(records[0].parameters.at(1)), 20000u);
}

// The threshold report needs three things together: its flag, the client call kind and a duration
// above the threshold. Each row but the first and the one with both flags takes one of them away.
TEST_F(TracePerformanceTest, SecondFlagReportsOnlyClientCallsAboveTheThreshold) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        TraceKind kind;
        std::chrono::microseconds threshold;
        std::vector<std::string> formats;
    };
    // Each row sleeps 1 ms, about 1000 us or more. That is above a threshold of zero and far below
    // an hour, so no row depends on exact timing.
    const std::chrono::microseconds none(0);
    const std::chrono::microseconds hour = std::chrono::hours(1);
    const Case cases[] = {
        {"client call above", {"CallbackCheck"}, TK_CLIENT_CALL, none, {kTooLong}},
        {"client call below", {"CallbackCheck"}, TK_CLIENT_CALL, hour, {}},
        {"proxy operation", {"CallbackCheck"}, TK_PROXY_OPERATION, none, {}},
        {"service operation", {"CallbackCheck"}, TK_SERVICE_OPERATION, none, {}},
        {"both flags", {"Performance", "CallbackCheck"}, TK_CLIENT_CALL, none, {kTook, kTooLong}},
        {"no flag", {}, TK_CLIENT_CALL, none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The level is 7 in every row, so the row without flags also shows that a high level does
        // not switch the measuring on.
        Tracing::SetModuleTrace("Timing", 7, c.flags);
        Tracing::SetCallbackDurationThreshold(c.threshold);
        capture.clear();
        Measure(c.kind, nullptr, std::chrono::milliseconds(1));
        EXPECT_EQ(Formats(), c.formats);
    }

    // The table compares formats only. This extra run looks at the mask and the text, where the
    // threshold appears as the third parameter.
    Tracing::SetModuleTrace("Timing", 0, {"CallbackCheck"});
    Tracing::SetCallbackDurationThreshold(std::chrono::microseconds(0));
    capture.clear();
    Measure(TK_CLIENT_CALL, nullptr, std::chrono::milliseconds(1));
    const auto record = capture.findIf(
        [](const Tracing::TraceRecord& r) { return r.format == std::string(kTooLong); });
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->mask, Tracing::FlagMask(m_check));
    EXPECT_TRUE(Matches(
        record->text, "Hmi::Scope::Op took [0-9]+ us, longer than the callback threshold of 0 us"))
        << record->text;
}

// Switches on everything a module can have, so that only the flag numbers themselves can keep the
// scopes silent.
TEST_F(TracePerformanceTest, FlagNumbersBelowFourNeverMeasure) {
    std::vector<std::string> all;
    // With the fixture's two flags these 26 fill the numbers 4 to 31. All their bits are set
    // below, along with level 7.
    for (int i = 0; i < 26; ++i) {
        all.push_back("Filler" + std::to_string(i));
        trace_engine_register_flag(m_engine.m_handle, all.back().c_str(), 0);
    }
    all.push_back("Performance");
    all.push_back("CallbackCheck");
    Tracing::SetModuleTrace("Timing", 7, all);
    Tracing::SetCallbackDurationThreshold(std::chrono::microseconds(0));
    for (unsigned char low = 0; low < 4; ++low) {
        // The two numbers run against each other, 0 with 3, 1 with 2 and so on, so each low number
        // is tried in both roles. The zero threshold would let any duration through.
        TracePerformance scope(m_engine, low, 3 - low, "Low", TK_CLIENT_CALL, nullptr);
    }
    EXPECT_TRUE(capture.empty());
}

// The scope goes by the flags as they were when it began. Without a start time it has no duration
// to report, even if both flags are on at its end.
TEST_F(TracePerformanceTest, FlagSwitchedOnDuringTheScopeWritesNothing) {
    {
        TracePerformance scope(m_engine, m_performance, m_check, "Late", TK_CLIENT_CALL, nullptr);
        Tracing::SetModuleTrace("Timing", 0, {"Performance", "CallbackCheck"});
    }
    EXPECT_TRUE(capture.empty());
}

TEST_F(TracePerformanceTest, EngineWithoutHandleIsSilent) {
    // This engine was never passed to trace_engine_create. The numbers 4 and 5 are in the valid
    // range, so the silence comes from the engine and not from the numbers.
    Tracing::TraceEngine unborn;
    { TracePerformance scope(unborn, 4, 5, "Unborn", TK_CLIENT_CALL, nullptr); }
    EXPECT_TRUE(capture.empty());
}

}  // namespace
}  // namespace Testing
}  // namespace Hmi
