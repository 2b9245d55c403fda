// Switching traces from outside, and where they go.
//
// Levels and flags are set per module name; the setting applies to every engine of that module,
// to engines created later and to flags registered later. At start-up the environment variable
// HMI_TRACE is applied ("MODULE=LEVEL[+FLAG...]", entries separated by commas, for example
// "ITamHierarchy=5+RPCDetails+Activation,ThreadList=0+Work"), and output goes to the file named by
// HMI_TRACE_FILE or, by default, to standard error: one line per message with time, thread id,
// module, level or flag names and the rendered text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/platform.h"

namespace Tracing {

// One written message, as a sink receives it.
struct TraceRecord {
    std::string subsystem;
    std::string module;
    std::uint32_t mask = 0;               // the level (0-7) or the flag mask of the message
    std::string format;                   // the text with its %1 ... %9 placeholders
    std::vector<std::string> parameters;  // each parameter rendered as text
    std::string text;                     // the format with its parameters substituted once
    std::uint32_t threadId = 0;
    std::chrono::system_clock::time_point time;
    std::vector<std::string> flagNames;  // registered names of the flags in a flag mask
};

// One written message as the library hands it to a sink: views that are valid during the call
// only, so that writing a message copies nothing it does not have to.
struct TraceMessageView {
    std::string_view subsystem;
    std::string_view module;
    std::uint32_t mask = 0;
    std::string_view format;
    const std::string_view* parameters = nullptr;
    std::size_t parameterCount = 0;
    std::string_view text;
    std::uint32_t threadId = 0;
    std::chrono::system_clock::time_point time;
    const std::string_view* flagNames = nullptr;
    std::size_t flagNameCount = 0;
};

// The record of a message, with copies of everything a view shows.
HMI_FRAMEWORK_API TraceRecord MakeTraceRecord(const TraceMessageView& message);

class HMI_FRAMEWORK_API TraceSink {
  public:
    virtual ~TraceSink();
    // Called on the writing thread, possibly on several threads at once.
    virtual void Write(const TraceRecord& record) = 0;
    // What the library calls for each message. This one makes the record and calls Write; a sink
    // that keeps nothing of a message overrides it and writes without a copy.
    virtual void WriteMessage(const TraceMessageView& message);
};

// Replaces the output; null restores the default output (the file of the last SetTraceFile, else
// HMI_TRACE_FILE, else standard error).
HMI_FRAMEWORK_API void SetTraceSink(std::shared_ptr<TraceSink> sink);
// Makes the default output write to a file from now on (appending) and makes it the current
// output; an empty path means standard error. False, with nothing changed, when the file cannot
// be opened.
HMI_FRAMEWORK_API bool SetTraceFile(const std::string& path);

// Sets the level (0-7; larger values count as 7) and exactly these flags, by name, for every
// engine of `module` (an empty name is ignored). Module and flag names are case-sensitive.
HMI_FRAMEWORK_API void SetModuleTrace(const std::string& module, unsigned level,
                                      const std::vector<std::string>& flags);
// Applies a specification in the HMI_TRACE syntax; false (with a message) when it is malformed,
// in which case nothing is changed.
HMI_FRAMEWORK_API bool ApplyTraceSpec(const std::string& spec, std::string* error);
// Level 0 and no flags for every module.
HMI_FRAMEWORK_API void ResetAllTraceSettings();

// How many distinct modules one subsystem takes (default 32).
HMI_FRAMEWORK_API void SetSubsystemModuleLimit(std::size_t limit);
HMI_FRAMEWORK_API std::size_t SubsystemModuleLimit();

// Scopes of kind 3 (calls into a client) that take longer than this are reported under their
// second flag. Default 100 ms; HMI_TRACE_CALLBACK_THRESHOLD_MS changes it at start-up.
HMI_FRAMEWORK_API void SetCallbackDurationThreshold(std::chrono::microseconds threshold);
HMI_FRAMEWORK_API std::chrono::microseconds CallbackDurationThreshold();

}  // namespace Tracing
