// TraceCapture: records every trace message written while it lives, for tests to look at.
//
//     Hmi::Testing::TraceCapture capture;           // settings reset, output captured
//     Tracing::SetModuleTrace("ITamHierarchy", 3, {"RPCDetails"});
//     ... run the code under test ...
//     EXPECT_EQ(capture.countAt("ITamHierarchy", 2, "ORTAProxy P1: failed"), 1u);
//     EXPECT_TRUE(capture.empty());
//
// Only one capture at a time: the last one constructed receives the messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hmi/trace_control.h"
#include "hmi/trace_library.h"

namespace Hmi {
namespace Testing {

class TraceCapture {
  public:
    using Predicate = std::function<bool(const Tracing::TraceRecord&)>;

    // Resets every trace setting and installs itself as the output.
    TraceCapture();
    // Restores the default output, resets every trace setting and puts the callback threshold
    // and the module limit back to what they were at construction.
    ~TraceCapture();

    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<Tracing::TraceRecord> records() const;
    // The rendered texts, in the order written.
    std::vector<std::string> texts() const;
    std::size_t size() const;
    bool empty() const;
    void clear();

    // Records whose rendered text equals `text`.
    std::size_t count(const std::string& text) const;
    bool contains(const std::string& text) const;
    bool containsSubstring(const std::string& part) const;
    // Records of `module` written with exactly `mask` (a level 0-7 or a flag mask).
    std::size_t countAt(const std::string& module, std::uint32_t mask) const;
    // ... and with the rendered text `text`.
    std::size_t countAt(const std::string& module, std::uint32_t mask,
                        const std::string& text) const;
    // Records with the rendered text `text` written under a mask that includes the flag named
    // `flag`.
    std::size_t countFlagged(const std::string& flag, const std::string& text) const;
    // Records whose format (before substitution) equals `format`.
    std::size_t countFormat(const std::string& format) const;
    std::size_t countIf(const Predicate& predicate) const;

    // The first record with the rendered text `text`, or the first that matches.
    std::optional<Tracing::TraceRecord> find(const std::string& text) const;
    std::optional<Tracing::TraceRecord> findIf(const Predicate& predicate) const;

    // For messages written on other threads: true as soon as one with this text (or matching the
    // predicate) has been recorded, false when the time-out ends first.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const;
    bool waitForIf(const Predicate& predicate, std::chrono::milliseconds timeout) const;

  private:
    class Recorder;

    std::shared_ptr<Recorder> m_recorder;
    std::chrono::microseconds m_threshold;
    std::size_t m_moduleLimit;
};

}  // namespace Testing
}  // namespace Hmi
