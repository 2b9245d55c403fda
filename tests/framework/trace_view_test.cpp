// Messages as the library hands them to a sink: views with the same content as the records, long
// texts and many parameters beyond the room kept on the stack, and the room of the threads'
// parameter texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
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

// Keeps what each view showed, and the record the library's default would have made of it.
class ViewSink final : public Tracing::TraceSink {
  public:
    void Write(const Tracing::TraceRecord& record) override { written.push_back(record); }
    void WriteMessage(const Tracing::TraceMessageView& message) override {
        viewed.push_back(Tracing::MakeTraceRecord(message));
    }
    std::vector<Tracing::TraceRecord> written;
    std::vector<Tracing::TraceRecord> viewed;
};

class TraceViews : public TraceEngineFixture {
  protected:
    TraceViews() : sink(std::make_shared<ViewSink>()) { Tracing::SetTraceSink(sink); }
    ~TraceViews() override {
        Tracing::SetTraceSink(nullptr);
        Tracing::ResetAllTraceSettings();
    }
    std::shared_ptr<ViewSink> sink;
};

TEST_F(TraceViews, AViewShowsWhatTheRecordHolds) {
    Tracing::TraceEngine& engine = Engine("Viewed");
    const std::uint8_t rpc = trace_engine_register_flag(engine.m_handle, "RPCDetails", 0);
    const std::uint8_t work = trace_engine_register_flag(engine.m_handle, "Work", 0);
    Tracing::SetModuleTrace("Viewed", 3, {"RPCDetails", "Work"});
    TraceParams params;
    params.Text("P").UInt32(7).Int32(-2).UInt64(18446744073709551615ull).ConstText("c");
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(Write(engine, Tracing::FlagMask(rpc, work), "%1: %2 %3 %4 %5 %6 %%1", params), 0);
    ASSERT_EQ(Write(engine, 3, "level %1", params), 0);
    const auto after = std::chrono::system_clock::now();

    EXPECT_TRUE(sink->written.empty());  // a sink that takes views gets no records
    ASSERT_EQ(sink->viewed.size(), 2u);
    const Tracing::TraceRecord& flagged = sink->viewed[0];
    EXPECT_EQ(flagged.subsystem, TestSubsystem());
    EXPECT_EQ(flagged.module, "Viewed");
    EXPECT_EQ(flagged.mask, Tracing::FlagMask(rpc, work));
    EXPECT_EQ(flagged.format, "%1: %2 %3 %4 %5 %6 %%1");
    EXPECT_THAT(flagged.parameters, ElementsAre("P", "7", "-2", "18446744073709551615", "c"));
    EXPECT_EQ(flagged.text, "P: 7 -2 18446744073709551615 c %6 %P");
    EXPECT_THAT(flagged.flagNames, ElementsAre("RPCDetails", "Work"));
    EXPECT_EQ(flagged.threadId, Platform::CurrentThreadId());
    EXPECT_GE(flagged.time, before);
    EXPECT_LE(flagged.time, after);
    EXPECT_EQ(sink->viewed[1].text, "level P");
    EXPECT_TRUE(sink->viewed[1].flagNames.empty());
}

// Past the room on the stack the text goes on on the heap, unchanged.
TEST_F(TraceViews, LongTextsAndParametersAreWrittenWhole) {
    Tracing::TraceEngine& engine = Engine("Long");
    Tracing::SetModuleTrace("Long", 2, {});
    const std::string longText(5000, 'x');
    const std::string format = std::string(1500, 'f') + " %1 %2 %3 %4 %5 %6 %7 %8 %9";
    for (int round = 0; round < 2; ++round) {  // the second round finds the room in use before
        TraceParams params;
        for (int i = 0; i < 9; ++i) {
            params.Text((std::to_string(i) + longText).c_str());
        }
        ASSERT_EQ(Write(engine, 2, format.c_str(), params), 0);
    }
    ASSERT_EQ(sink->viewed.size(), 2u);
    std::string expected = std::string(1500, 'f');
    for (int i = 0; i < 9; ++i) {
        expected += " " + std::to_string(i) + longText;
    }
    for (const Tracing::TraceRecord& record : sink->viewed) {
        EXPECT_EQ(record.text, expected);
        ASSERT_EQ(record.parameters.size(), 9u);
        EXPECT_EQ(record.parameters[8], "8" + longText);
    }
}

// Level messages of the first engines are looked up without the library's lock, the others with
// it: both write the same, and an ended engine writes nothing either way.
TEST_F(TraceViews, EveryEngineWritesLevelAndFlagMessagesAliveAndNothingOnceEnded) {
    Tracing::SetModuleTrace("Many", 2, {"Work"});
    for (int i = 0; i < 1100; ++i) {  // beyond the handles looked up without the lock
        Tracing::TraceEngine engine;
        ASSERT_EQ(trace_engine_create(TestSubsystem().c_str(), "Many", 0, 0, 0, &engine.m_handle,
                                      &engine),
                  0);
        const std::uint8_t work = trace_engine_register_flag(engine.m_handle, "Work", 0);
        ASSERT_EQ(trace_engine_write(engine.m_handle, 0, 0, 2, "level", 0, 0, nullptr), 0);
        ASSERT_EQ(trace_engine_write(engine.m_handle, 0, 0, Tracing::FlagMask(work), "flag", 0, 0,
                                     nullptr),
                  0);
        const Tracing::TraceHandle ended = engine.m_handle;
        ASSERT_EQ(trace_engine_destroy(ended), 0);
        ASSERT_EQ(trace_engine_write(ended, 0, 0, 2, "ended", 0, 0, nullptr), 1);
    }
    ASSERT_EQ(sink->viewed.size(), 2200u);
    for (std::size_t i = 0; i < sink->viewed.size(); i += 2) {
        EXPECT_EQ(sink->viewed[i].text, "level");
        EXPECT_EQ(sink->viewed[i].module, "Many");
        EXPECT_EQ(sink->viewed[i].subsystem, TestSubsystem());
        EXPECT_THAT(sink->viewed[i + 1].flagNames, ElementsAre("Work"));
    }
}

// Texts of slots that are filled while others are still held keep their own copies; once all
// are cleared, the room serves the next ones.
TEST(TraceParamTexts, EachSlotKeepsItsOwnCopyWhateverElseIsFilledOrCleared) {
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        texts.push_back(
            std::string(static_cast<std::size_t>(200 + i), static_cast<char>('a' + i % 26)));
    }
    std::vector<TraceParam> slots(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        trace_param_init(&slots[i], TPK_TEXT, texts[i].c_str());
    }
    // Out of order: every other one first.
    for (std::size_t i = 0; i < slots.size(); i += 2) {
        trace_param_clear(&slots[i], 1);
        EXPECT_EQ(slots[i].value.text, nullptr);
    }
    TraceParam later;
    trace_param_init(&later, TPK_TEXT, "later");
    for (std::size_t i = 1; i < slots.size(); i += 2) {
        ASSERT_NE(slots[i].value.text, nullptr);
        EXPECT_EQ(std::string(slots[i].value.text), texts[i]) << i;
    }
    EXPECT_STREQ(later.value.text, "later");
    for (std::size_t i = 1; i < slots.size(); i += 2) {
        trace_param_clear(&slots[i], 1);
    }
    trace_param_clear(&later, 1);

    TraceParam again;
    trace_param_init(&again, TPK_TEXT, "again");
    EXPECT_STREQ(again.value.text, "again");
    trace_param_clear(&again, 1);
    EXPECT_EQ(again.value.text, nullptr);
}

// A slot cleared on another thread than the one that filled it is released all the same, and
// both threads go on filling slots.
TEST(TraceParamTexts, ASlotMayBeClearedOnAnotherThread) {
    TraceParam slot;
    trace_param_init(&slot, TPK_TEXT, "filled here");
    std::thread other([&slot] {
        EXPECT_STREQ(slot.value.text, "filled here");
        trace_param_clear(&slot, 1);
        TraceParam own;
        trace_param_init(&own, TPK_TEXT, "there");
        EXPECT_STREQ(own.value.text, "there");
        trace_param_clear(&own, 1);
    });
    other.join();
    EXPECT_EQ(slot.value.text, nullptr);
    for (int i = 0; i < 100; ++i) {
        TraceParam next;
        const std::string text(100, static_cast<char>('a' + i % 26));
        trace_param_init(&next, TPK_TEXT, text.c_str());
        EXPECT_EQ(std::string(next.value.text), text);
        trace_param_clear(&next, 1);
    }
}

}  // namespace
}  // namespace Testing
}  // namespace Hmi
