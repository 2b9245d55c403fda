// Settings from the environment, applied once when the library is first used. Run by CTest with
// the environment set (see trace.cmake); without it the tests skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/trace_control.h"
#include "hmi/trace_library.h"

namespace {

bool CaseIs(const char* name) {
    const char* value = std::getenv("HMI_TRACE_TEST_CASE");
    return value != nullptr && std::string(value) == name;
}

TEST(TraceEnvironment, ValidSettingsApplyAtStartUp) {
    if (!CaseIs("valid")) {
        GTEST_SKIP() << "needs the environment of the test case \"valid\"";
    }
    const char* file = std::getenv("HMI_TRACE_FILE");
    ASSERT_NE(file, nullptr);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);  // the output opens it on first use, not before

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
    std::filesystem::remove(file, ignored);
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
