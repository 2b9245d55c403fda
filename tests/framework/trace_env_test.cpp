// Settings from the environment, applied once when the library is first used. Run by CTest with
// the environment set (see trace.cmake); without it the tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "support/scratch_folder.h"

namespace {

bool CaseIs(const char* name) {
    const char* value = std::getenv("HMI_TRACE_TEST_CASE");
    return value != nullptr && std::string(value) == name;
}

TEST(TraceEnvironment, ValidSettingsApplyAtStartUp) {
    if (!CaseIs("valid")) {
        GTEST_SKIP() << "needs the environment of the test case \"valid\"";
    }
    // The output reads HMI_TRACE_FILE when the library is first used, which is not yet: it
    // names a file of this run's own, so that runs side by side never share one.
    const Hmi::Testing::ScratchFolder folder;
    static std::string setting;
    setting = "HMI_TRACE_FILE=" + (folder / "trace.log").string();
    ASSERT_EQ(putenv(setting.data()), 0);
    const char* file = std::getenv("HMI_TRACE_FILE");
    ASSERT_NE(file, nullptr);

    Tracing::TraceEngine engine;
    ASSERT_EQ(trace_engine_create("Env", "EnvModule", 0, 0, 0, &engine.m_handle, &engine), 0);
    EXPECT_EQ(engine.Level(), 4u);
    const std::uint8_t work = trace_engine_register_flag(engine.m_handle, "Work", 0);
    EXPECT_EQ(engine.Level(), 4u | 1u << work);
    Tracing::TraceEngine other;
    ASSERT_EQ(trace_engine_create("Env", "EnvOther", 0, 0, 0, &other.m_handle, &other), 0);
    EXPECT_EQ(other.Level(), 2u);
    EXPECT_EQ(Tracing::CallbackDurationThreshold(), std::chrono::milliseconds(250));

    EXPECT_EQ(trace_engine_write(engine.m_handle, 0, 0, 4, "from the environment", 0, 0, nullptr),
              0);
    std::ifstream in(file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(" EnvModule L4 from the environment"), std::string::npos) << line;
    EXPECT_FALSE(std::getline(in, line));
    in.close();

    trace_engine_destroy(engine.m_handle);
    trace_engine_destroy(other.m_handle);
    Tracing::SetTraceFile("");
}

TEST(TraceEnvironment, MalformedSettingsAreIgnored) {
    if (!CaseIs("malformed")) {
        GTEST_SKIP() << "needs the environment of the test case \"malformed\"";
    }
    Tracing::TraceEngine engine;
    ASSERT_EQ(trace_engine_create("Env", "EnvModule", 0, 0, 0, &engine.m_handle, &engine), 0);
    Tracing::TraceEngine other;
    ASSERT_EQ(trace_engine_create("Env", "EnvOther", 0, 0, 0, &other.m_handle, &other), 0);
    // One bad entry discards the whole setting, the good entry before it too.
    EXPECT_EQ(engine.Level(), 0u);
    EXPECT_EQ(other.Level(), 0u);
    EXPECT_EQ(Tracing::CallbackDurationThreshold(), std::chrono::milliseconds(100));
    trace_engine_destroy(engine.m_handle);
    trace_engine_destroy(other.m_handle);
}

}  // namespace
