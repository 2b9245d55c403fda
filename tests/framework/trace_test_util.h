// Helpers shared by the trace library's tests: engines that end with the test, and parameter
// slots that are cleared with their scope.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "hmi/trace_library.h"
#include "support/trace_capture.h"

namespace Hmi {
namespace Testing {

// Parameter slots filled in order and released when the object ends.
class TraceParams {
  public:
    static constexpr std::uint8_t kCapacity = 10;

    TraceParams() = default;
    TraceParams(const TraceParams&) = delete;
    TraceParams& operator=(const TraceParams&) = delete;
    ~TraceParams() { trace_param_clear(m_slots, m_count); }

    TraceParams& Text(const char* text) { return Add(TPK_TEXT, text); }
    TraceParams& ConstText(const char* text) { return Add(TPK_CONST_TEXT, text); }
    TraceParams& Int32(std::int32_t value) { return Add(TPK_INT32, &value); }
    TraceParams& UInt32(std::uint32_t value) { return Add(TPK_UINT32, &value); }
    TraceParams& UInt64(std::uint64_t value) { return Add(TPK_UINT64, &value); }

    TraceParam* slots() { return m_slots; }
    std::uint8_t count() const { return m_count; }

  private:
    TraceParams& Add(int kind, const void* value) {
        if (m_count < kCapacity) {
            trace_param_init(&m_slots[m_count++], kind, value);
        }
        return *this;
    }

    TraceParam m_slots[kCapacity] = {};
    std::uint8_t m_count = 0;
};

// Engines that end with the test. Each test run gets a subsystem of its own, so that tests run in
// one process (or repeated) neither exhaust a subsystem's module limit nor see each other's flags.
class TraceEngineFixture : public ::testing::Test {
  protected:
    TraceEngineFixture() {
        static std::atomic<int> s_runs{0};
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_subsystem = std::string(info->test_suite_name()) + "." + info->name() + "#" +
                      std::to_string(++s_runs);
    }

    ~TraceEngineFixture() override {
        for (Tracing::TraceEngine& engine : m_engines) {
            if (engine.m_handle != nullptr) {
                trace_engine_destroy(engine.m_handle);
            }
        }
    }

    const std::string& TestSubsystem() const { return m_subsystem; }

    Tracing::TraceEngine& Engine(const std::string& module) {
        return Engine(TestSubsystem(), module);
    }

    Tracing::TraceEngine& Engine(const std::string& subsystem, const std::string& module) {
        Tracing::TraceEngine& engine = m_engines.emplace_back();
        const int result = trace_engine_create(subsystem.c_str(), module.c_str(), 0, 0, 0,
                                               &engine.m_handle, &engine);
        EXPECT_EQ(result, 0) << subsystem << "/" << module;
        return engine;
    }

    static int Write(const Tracing::TraceEngine& engine, std::uint32_t mask, const char* format) {
        return trace_engine_write(engine.m_handle, 0, 0, mask, format, 0, 0, nullptr);
    }

    static int Write(const Tracing::TraceEngine& engine, std::uint32_t mask, const char* format,
                     TraceParams& params) {
        return trace_engine_write(engine.m_handle, 0, 0, mask, format, 0, params.count(),
                                  params.slots());
    }

  private:
    std::string m_subsystem;
    std::deque<Tracing::TraceEngine> m_engines;  // deque: engines keep their address
};

// The same, with every message captured.
class TraceFixture : public TraceEngineFixture {
  protected:
    TraceCapture capture;
};

}  // namespace Testing
}  // namespace Hmi
