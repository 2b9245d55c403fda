// TracePerformance: a scope that measures how long it lived. With its first flag on, the end of
// the scope writes its duration under that flag; with its second flag on, a scope of kind
// TK_CLIENT_CALL that took longer than the callback threshold (trace_control.h) is reported
// under the second flag.
#pragma once

#include <chrono>
#include <cstdint>

#include "hmi/platform.h"
#include "hmi/trace_library.h"

namespace Hmi {

enum TraceKind : int {
    TK_PROXY_OPERATION = 1,  // an operation of the proxy
    TK_SERVICE_OPERATION = 2,
    TK_CLIENT_CALL = 3  // a call into a client's interface
};

class HMI_FRAMEWORK_API TracePerformance {
  public:
    // `name` and `finalText` must outlive the scope (they are literals in practice).
    TracePerformance(Tracing::TraceEngine& engine, unsigned char firstFlag,
                     unsigned char secondFlag, const char* name, TraceKind kind,
                     const char* finalText);
    ~TracePerformance();

    TracePerformance(const TracePerformance&) = delete;
    TracePerformance& operator=(const TracePerformance&) = delete;

  private:
    Tracing::TraceEngine& m_engine;
    unsigned char m_firstFlag;
    unsigned char m_secondFlag;
    const char* m_name;
    TraceKind m_kind;
    const char* m_finalText;
    bool m_measuring;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace Hmi
