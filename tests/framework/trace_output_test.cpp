// The default output: lines in a file, appended, whole, and switching outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hmi/platform.h"
#include "hmi/trace_control.h"
#include "support/scratch_folder.h"
#include "trace_test_util.h"

namespace Hmi {
namespace Testing {
namespace {

using ::testing::ElementsAre;

// time, thread id, module, level or flags, text
const std::regex kLine(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}):\d{2}\.\d{6}Z (\d+) (\S+) (\S+) (.*)$)");

// Gives the UTC time cut to the minute, in the form that the first group of kLine captures.
// Seconds are left out because a test can only bracket the time of a write. Callers compare with
// the minute before and the minute after, so a write across a minute change still matches.
// std::gmtime may return shared storage, so this is for one thread at a time.
std::string UtcMinute(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", std::gmtime(&seconds));
    return text;
}

// Gives each test a log path in a scratch folder and starts and ends it with all trace settings
// reset. The constructor only picks the path; a test that wants the file calls SetTraceFile
// itself, and may first put content there.
class TraceFileOutput : public TraceEngineFixture {
  protected:
    TraceFileOutput() {
        Tracing::ResetAllTraceSettings();
        m_path = (m_folder / "trace.log").string();
    }

    ~TraceFileOutput() override {
        // The output leaves the file while the folder still exists, because the destructor body
        // runs before the members are destroyed.
        Tracing::SetTraceFile("");
        Tracing::ResetAllTraceSettings();
    }

    // Reads the file afresh on each call, so a test can look while the output still has it open. A
    // file that does not exist gives an empty list.
    std::vector<std::string> Lines() const {
        std::ifstream in(m_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    ScratchFolder m_folder;
    std::string m_path;
};

// Checks each field of a line against kLine, for a level message, one flag, two flags and a text
// with line breaks.
TEST_F(TraceFileOutput, LinesCarryTimeThreadModuleLevelOrFlagsAndText) {
    {
        std::ofstream existing(m_path);
        // This line must survive as lines[0], which shows that the output appends instead of
        // truncating.
        existing << "written before\n";
    }
    Tracing::TraceEngine& engine = Engine("FileOut");
    const std::uint8_t rpc = trace_engine_register_flag(engine.m_handle, "RPCDetails", 0);
    const std::uint8_t work = trace_engine_register_flag(engine.m_handle, "Work", 0);
    Tracing::SetModuleTrace("FileOut", 2, {"RPCDetails", "Work"});
    ASSERT_TRUE(Tracing::SetTraceFile(m_path));

    // The two clock readings enclose all four writes, so the minute in each line must be that of
    // one or the other.
    const auto before = std::chrono::system_clock::now();
    TraceParams params;
    params.Text("world");
    Write(engine, 2, "hello %1", params);
    Write(engine, Tracing::FlagMask(rpc), "flagged");
    // Both names appear in the line, joined by a plus sign in the order of their flag numbers;
    // RPCDetails was registered first.
    Write(engine, Tracing::FlagMask(rpc, work), "two flags");
    TraceParams broken;
    // The real line feed and carriage return must come out as the two-character sequences in the
    // raw string below. Otherwise one message would spread over several lines and the count of
    // five would be wrong.
    broken.Text("a\nb\rc");
    Write(engine, 1, "%1", broken);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(Tracing::SetTraceFile(""));
    // Written after the switch away from the file, so it must not appear there: one old line and
    // four new ones make five.
    Write(engine, 2, "to standard error");

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "written before");
    const std::vector<std::vector<std::string>> expected = {
        {"L2", "hello world"},
        {"RPCDetails", "flagged"},
        {"RPCDetails+Work", "two flags"},
        {"L1", R"(a\nb\rc)"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Index 0 of the file is the line written beforehand, so expected[i] belongs to lines[i +
        // 1].
        SCOPED_TRACE(lines[i + 1]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i + 1], match, kLine));
        EXPECT_TRUE(match[1] == UtcMinute(before) || match[1] == UtcMinute(after));
        // All writes were made by the test's own thread, so its id is the expected one.
        EXPECT_EQ(match[2], std::to_string(Platform::CurrentThreadId()));
        EXPECT_EQ(match[3], "FileOut");
        EXPECT_EQ(match[4], expected[i][0]);
        EXPECT_EQ(match[5], expected[i][1]);
    }
}

// Eight threads write 200 lines each, so 1600 lines must arrive. The count finds lost or split
// lines, and the patterns find lines with pieces of another.
TEST_F(TraceFileOutput, LinesOfManyThreadsDoNotMix) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    Tracing::TraceEngine& engine = Engine("Crowd");
    Tracing::SetModuleTrace("Crowd", 2, {});
    ASSERT_TRUE(Tracing::SetTraceFile(m_path));
    // The long filler gives a partial write room to show. The pattern below demands exactly 300 of
    // these characters between the thread number and the end mark.
    const std::string filler(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = "thread " + std::to_string(t) + " " + filler + " end";
            for (int i = 0; i < kLines; ++i) {
                Write(engine, 2, text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(Tracing::SetTraceFile(""));

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::regex text(R"(thread [0-9] x{300} end)");
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
        ASSERT_TRUE(std::regex_match(match[5].str(), text)) << line;
    }
}

// The file output is only set aside while a sink is installed. Passing null brings it back with
// the same path, and each message goes to one of the two, not to both.
TEST_F(TraceFileOutput, NullSinkRestoresTheFileOutput) {
    class Counting : public Tracing::TraceSink {
      public:
        void Write(const Tracing::TraceRecord& record) override { texts.push_back(record.text); }
        std::vector<std::string> texts;
    };
    Tracing::TraceEngine& engine = Engine("Switch");
    Tracing::SetModuleTrace("Switch", 2, {});
    ASSERT_TRUE(Tracing::SetTraceFile(m_path));
    Write(engine, 2, "to the file");
    auto sink = std::make_shared<Counting>();
    Tracing::SetTraceSink(sink);
    Write(engine, 2, "to the sink");
    Tracing::SetTraceSink(nullptr);
    Write(engine, 2, "to the file again");

    EXPECT_THAT(sink->texts, ElementsAre("to the sink"));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" to the file"), std::string::npos);
    EXPECT_NE(lines[1].find(" to the file again"), std::string::npos);
}

// An exception from a sink must not reach the code that traces. It becomes the result 3, while a
// message that the level filters out returns 0 because the throwing sink is not reached.
TEST_F(TraceFileOutput, FailingSinkIsReportedByTheResultNotThrown) {
    class Throwing : public Tracing::TraceSink {
      public:
        void Write(const Tracing::TraceRecord&) override { throw std::runtime_error("disk full"); }
    };
    Tracing::TraceEngine& engine = Engine("Failing");
    Tracing::SetModuleTrace("Failing", 2, {});
    Tracing::SetTraceSink(std::make_shared<Throwing>());
    EXPECT_EQ(Write(engine, 2, "lost"), 3);
    EXPECT_EQ(Write(engine, 3, "filtered before the sink"), 0);
    Tracing::SetTraceSink(nullptr);
}

TEST_F(TraceFileOutput, FileThatCannotBeOpenedChangesNothing) {
    Tracing::TraceEngine& engine = Engine("Refused");
    Tracing::SetModuleTrace("Refused", 2, {});
    ASSERT_TRUE(Tracing::SetTraceFile(m_path));
    // The scratch folder exists but the directories below it do not, so opening this path fails.
    const std::string missing =
        (std::filesystem::path(m_path).parent_path() / "hmi-no-such-dir" / "x" / "trace.log")
            .string();
    EXPECT_FALSE(Tracing::SetTraceFile(missing));
    // The refused call must leave the earlier output in place: this message still lands in the
    // first file.
    Write(engine, 2, "still to the first file");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" still to the first file"), std::string::npos);
}

// Messages reach the sink without a lock; a sink that is replaced while other threads write is
// let go by the replacement itself, and never while a write is still inside it.
TEST_F(TraceFileOutput, AReplacedSinkIsLetGoByTheReplacementAndNeverWhileAWriteHoldsIt) {
    // The counters are static because a local class cannot use the automatic variables of the
    // function around it. The lambdas below capture what they need instead.
    static std::atomic<int> s_freedWhileWriting{0};
    static std::atomic<std::uint64_t> s_written{0};
    class Guarded : public Tracing::TraceSink {
      public:
        ~Guarded() override {
            // A count other than zero means that the last reference went away while a thread was
            // still in WriteMessage. The destructor only counts this, and the test checks the
            // total at the end.
            if (m_inside.load() != 0) {
                s_freedWhileWriting.fetch_add(1);
            }
        }
        void Write(const Tracing::TraceRecord& /*record*/) override {}
        // The counting sits in the view-based call, which is the one the writes of this test
        // arrive through; the record-based one stays empty.
        void WriteMessage(const Tracing::TraceMessageView& /*message*/) override {
            m_inside.fetch_add(1);
            std::this_thread::yield();  // holds the sink a little longer
            s_written.fetch_add(1);
            m_inside.fetch_sub(1);
        }

      private:
        std::atomic<int> m_inside{0};
    };
    Tracing::TraceEngine& engine = Engine("Replaced");
    Tracing::SetModuleTrace("Replaced", 2, {});
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                Write(engine, 2, "to whichever sink is there");
            }
        });
    }
    // Each replacement comes once the writers have written to the sink before it, however late
    // a busy machine starts them.
    const auto writtenSince = [](std::uint64_t before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s_written.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return s_written.load() != before;
    };
    std::weak_ptr<Tracing::TraceSink> previous;
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t before = s_written.load();
        auto sink = std::make_shared<Guarded>();
        // After the move below the test holds only this weak pointer, so expired() tells whether
        // the library has let the sink go.
        std::weak_ptr<Tracing::TraceSink> current = sink;
        Tracing::SetTraceSink(std::move(sink));
        // In the first round previous is still empty and counts as expired. From then on it stands
        // for the sink just replaced, which must be gone by the time SetTraceSink returns.
        EXPECT_TRUE(previous.expired()) << "round " << round;
        previous = current;
        if (!writtenSince(before)) {
            ADD_FAILURE() << "nothing written after round " << round;
            // Leaves the loop but not the test: the writers must still be stopped and joined,
            // since destroying a joinable std::thread ends the program.
            break;
        }
    }
    stop.store(true);
    for (std::thread& writer : writers) {
        writer.join();
    }
    // The last sink had no successor in the loop, so its release is checked here. The writers are
    // already joined.
    Tracing::SetTraceSink(nullptr);
    EXPECT_TRUE(previous.expired());
    EXPECT_EQ(s_freedWhileWriting.load(), 0);
}

// A sink may replace the sink from inside its own write: nothing waits for that write, the next
// message goes to the new sink, and the old one is let go by the next replacement.
TEST_F(TraceFileOutput, ASinkMayReplaceTheSinkWhileItWrites) {
    class Recording : public Tracing::TraceSink {
      public:
        void Write(const Tracing::TraceRecord& record) override { texts.push_back(record.text); }
        std::vector<std::string> texts;
    };
    class Handing : public Tracing::TraceSink {
      public:
        explicit Handing(std::shared_ptr<Tracing::TraceSink> next) : m_next(std::move(next)) {}
        void Write(const Tracing::TraceRecord& record) override {
            // The text is stored before the hand-over, so "first" belongs to this sink although it
            // is replaced within the same call.
            texts.push_back(record.text);
            if (m_next != nullptr) {
                Tracing::SetTraceSink(std::move(m_next));
            }
        }
        std::vector<std::string> texts;

      private:
        std::shared_ptr<Tracing::TraceSink> m_next;
    };
    Tracing::TraceEngine& engine = Engine("Handing");
    Tracing::SetModuleTrace("Handing", 2, {});
    auto next = std::make_shared<Recording>();
    auto handing = std::make_shared<Handing>(next);
    // Watches the old sink without keeping it alive, so that its release can be seen once the
    // test's own pointer is gone.
    std::weak_ptr<Tracing::TraceSink> handingLeft = handing;
    Tracing::SetTraceSink(handing);
    EXPECT_EQ(Write(engine, 2, "first"), 0);
    EXPECT_EQ(Write(engine, 2, "second"), 0);
    EXPECT_THAT(handing->texts, ElementsAre("first"));
    EXPECT_THAT(next->texts, ElementsAre("second"));
    // Drops the test's reference. What still keeps the sink alive is the library, which could not
    // wait for the write that was doing the replacing.
    handing.reset();
    EXPECT_FALSE(handingLeft.expired());  // kept until a replacement can wait for its writers
    Tracing::SetTraceSink(nullptr);
    EXPECT_TRUE(handingLeft.expired());
}

}  // namespace
}  // namespace Testing
}  // namespace Hmi
