// CallbackTraceScope: the start and end lines that bracket the handling of an RPC callback,
// indication or event under the proxy's "RPCDetails" flag. The start line is written when the
// flag is on at entry; the end line only when it is on both at entry and at exit.
#pragma once

#include <cstdint>

#include "hmi/char_string.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/rpc.h"

namespace Hmi {

class CallbackTraceScope {
  public:
    // Call form: `kind` is "RpcCallback" or "RpcIndication".
    CallbackTraceScope(ProxyTraceSettings* settings, const CharString& instanceName,
                       const char* kind, const RpcAddress& address, std::uint32_t method);
    // Event form.
    CallbackTraceScope(ProxyTraceSettings* settings, const CharString& instanceName,
                       std::uint32_t eventId);
    ~CallbackTraceScope();

    CallbackTraceScope(const CallbackTraceScope&) = delete;
    CallbackTraceScope& operator=(const CallbackTraceScope&) = delete;

  private:
    bool Begin(const CharString& instanceName);
    void WriteLine(const char* marker);

    ProxyTraceSettings* m_settings;
    CharString m_prefix;
    CharString m_description;
};

}  // namespace Hmi
