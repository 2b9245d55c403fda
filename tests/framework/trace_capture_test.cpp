// TraceCapture: the test support that later tests rely on to see what was written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hmi/trace_control.h"
#include "support/trace_capture.h"
#include "trace_test_util.h"

namespace Hmi {
namespace Testing {
namespace {

using ::testing::ElementsAre;

using TraceCaptureTest = TraceEngineFixture;

// Two modules run at different levels so that each query has something to leave out. CapOne takes
// levels up to 3 plus the Work flag, CapTwo takes levels up to 2. Of the five writes below four
// pass, and the expected counts further down depend on exactly this mix.
TEST_F(TraceCaptureTest, QueriesFindRecordsByTextModuleMaskAndFormat) {
    TraceCapture capture;
    Tracing::TraceEngine& one = Engine("CapOne");
    Tracing::TraceEngine& two = Engine("CapTwo");
    const std::uint8_t work = trace_engine_register_flag(one.m_handle, "Work", 0);
    Tracing::SetModuleTrace("CapOne", 3, {"Work"});
    Tracing::SetModuleTrace("CapTwo", 2, {});
    EXPECT_TRUE(capture.empty());

    TraceParams params;
    params.Text("P1");
    Write(one, 2, "ORTAProxy %1: failed", params);
    Write(one, 3, "ORTAProxy %1: failed", params);
    // This passes through the Work bit rather than the level field. It is recorded under its full
    // flag mask, which is why countAt finds it by FlagMask(work) below.
    Write(one, Tracing::FlagMask(work), "working");
    Write(two, 2, "other module");
    // Level 3 is above CapTwo's level 2, so this is the one write that leaves no record.
    Write(two, 3, "filtered out");

    EXPECT_EQ(capture.size(), 4u);
    EXPECT_THAT(capture.texts(), ElementsAre("ORTAProxy P1: failed", "ORTAProxy P1: failed",
                                             "working", "other module"));
    EXPECT_EQ(capture.count("ORTAProxy P1: failed"), 2u);
    // The count compares whole texts: the shared beginning of two records matches neither, while
    // containsSubstring accepts a fragment from the middle.
    EXPECT_EQ(capture.count("ORTAProxy P1"), 0u);
    EXPECT_TRUE(capture.contains("working"));
    EXPECT_FALSE(capture.contains("filtered out"));
    EXPECT_TRUE(capture.containsSubstring("P1: fail"));
    EXPECT_FALSE(capture.containsSubstring("P2"));
    EXPECT_EQ(capture.countAt("CapOne", 2), 1u);
    EXPECT_EQ(capture.countAt("CapOne", 3, "ORTAProxy P1: failed"), 1u);
    EXPECT_EQ(capture.countAt("CapTwo", 3), 0u);
    EXPECT_EQ(capture.countAt("CapOne", Tracing::FlagMask(work), "working"), 1u);
    EXPECT_EQ(capture.countFlagged("Work", "working"), 1u);
    EXPECT_EQ(capture.countFlagged("Work", "other module"), 0u);
    EXPECT_EQ(capture.countFlagged("Idle", "working"), 0u);
    // The format is kept with its placeholder, so both CapOne messages are found by "%1" even
    // though their texts hold "P1".
    EXPECT_EQ(capture.countFormat("ORTAProxy %1: failed"), 2u);
    EXPECT_EQ(capture.countIf([](const Tracing::TraceRecord& r) { return r.module == "CapTwo"; }),
              1u);

    const auto found = capture.find("other module");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->module, "CapTwo");
    EXPECT_FALSE(capture.find("missing").has_value());

    capture.clear();
    EXPECT_TRUE(capture.empty());
    EXPECT_TRUE(capture.records().empty());
}

// The wait has to work in both orders: for a message that arrives while waiting and for one that
// is already recorded.
TEST_F(TraceCaptureTest, WaitForSeesMessagesOfOtherThreads) {
    TraceCapture capture;
    Tracing::TraceEngine& engine = Engine("CapWait");
    Tracing::SetModuleTrace("CapWait", 2, {});
    std::thread writer([&] {
        // The delay makes it likely that the main thread is already waiting when the message
        // comes. The ten seconds there are only an upper bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Write(engine, 2, "late message");
    });
    EXPECT_TRUE(capture.waitFor("late message", std::chrono::seconds(10)));
    writer.join();
    // With a zero timeout this can succeed only on a record that is already there.
    EXPECT_TRUE(capture.waitFor("late message", std::chrono::milliseconds(0)));
    EXPECT_FALSE(capture.waitFor("never written", std::chrono::milliseconds(20)));
    EXPECT_TRUE(
        capture.waitForIf([](const Tracing::TraceRecord& r) { return r.module == "CapWait"; },
                          std::chrono::milliseconds(0)));
}

TEST_F(TraceCaptureTest, CaptureStartsAndEndsWithSettingsReset) {
    Tracing::TraceEngine& engine = Engine("CapReset");
    Tracing::SetModuleTrace("CapReset", 5, {});
    const auto threshold = Tracing::CallbackDurationThreshold();
    const auto limit = Tracing::SubsystemModuleLimit();
    {
        TraceCapture capture;
        // Creating the capture has reset the level of 5 set above, so a test starts from silence
        // whatever ran before it.
        EXPECT_EQ(engine.Level(), 0u);
        Tracing::SetModuleTrace("CapReset", 4, {});
        Tracing::SetCallbackDurationThreshold(std::chrono::microseconds(7));
        Tracing::SetSubsystemModuleLimit(1);
        Write(engine, 4, "inside");
        EXPECT_TRUE(capture.contains("inside"));
    }
    // The end of the scope undoes all three settings made inside it; threshold and limit compare
    // equal to the values read before the capture existed.
    EXPECT_EQ(engine.Level(), 0u);
    EXPECT_EQ(Tracing::CallbackDurationThreshold(), threshold);
    EXPECT_EQ(Tracing::SubsystemModuleLimit(), limit);

    // A later capture starts empty and sees only its own messages.
    TraceCapture next;
    Tracing::SetModuleTrace("CapReset", 4, {});
    Write(engine, 4, "second");
    EXPECT_THAT(next.texts(), ElementsAre("second"));
}

}  // namespace
}  // namespace Testing
}  // namespace Hmi
