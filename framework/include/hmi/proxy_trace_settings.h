// ProxyTraceSettings: one proxy's trace engine, the numbers of its ten flags and the proxy's name.
// Shared by the proxy and its requests, each holding a counted reference; the engine ends with
// the record.
#pragma once

#include <atomic>
#include <cstdint>

#include "hmi/char_string.h"
#include "hmi/platform.h"
#include "hmi/trace_library.h"

namespace Hmi {

class HMI_FRAMEWORK_API ProxyTraceSettings {
  public:
    static constexpr int kFlagCount = 10;

    // Starts with one reference, the creator's.
    ProxyTraceSettings();

    virtual int AddRef();   // 0
    virtual int Release();  // 1: the last one destroys the record and ends the engine

    // The number stored for flag `index` (1-10); 0 for any other index.
    std::uint8_t GetFlag(int index) const noexcept {
        return index >= 1 && index <= kFlagCount ? flags[index - 1] : 0;
    }
    void SetFlag(int index, std::uint8_t number) noexcept {
        if (index >= 1 && index <= kFlagCount) {
            flags[index - 1] = number;
        }
    }

    Tracing::TraceEngine engine;
    std::uint8_t flags[kFlagCount] = {};
    CharString name;

  protected:
    virtual ~ProxyTraceSettings();

  private:
    std::atomic<int> m_refCount{1};
};

}  // namespace Hmi
