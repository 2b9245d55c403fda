/*
 * Brackets the lifetime of a scope object with a start and a done trace line. Both constructors go
 * through Begin, which fills the prefix only when there are settings and the flag is on. The
 * description is formatted after that check, so a disabled flag costs no formatting.
 */
#include "dispatch/callback_trace_scope.h"

#include "tracing/call_description.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

CallbackTraceScope::CallbackTraceScope(ProxyTraceSettings* settings, const CharString& instanceName,
                                       const char* kind, const RpcAddress& address,
                                       std::uint32_t method)
    : m_settings(settings) {
    if (Begin(instanceName)) {
        m_description.format("%s, %s, Method: %d", kind, FormatCallDescription(address).c_str(),
                             static_cast<int>(method));
        WriteLine(" Start ");
    }
}

CallbackTraceScope::CallbackTraceScope(ProxyTraceSettings* settings, const CharString& instanceName,
                                       std::uint32_t eventId)
    : m_settings(settings) {
    if (Begin(instanceName)) {
        m_description.format("event %d handling", static_cast<int>(eventId));
        WriteLine(" Start ");
    }
}

CallbackTraceScope::~CallbackTraceScope() {
    // An empty prefix means that Begin returned false, so a flag switched on midway produces no
    // done line without its start.
    if (m_settings != nullptr && !m_prefix.empty() &&
        TraceFlagEnabled(m_settings->engine, m_settings->GetFlag(PTF_RPCDetails))) {
        WriteLine(" Done ");
    }
}

bool CallbackTraceScope::Begin(const CharString& instanceName) {
    if (m_settings == nullptr ||
        !TraceFlagEnabled(m_settings->engine, m_settings->GetFlag(PTF_RPCDetails))) {
        return false;
    }
    m_prefix.format("ORTAProxy %s:", instanceName.c_str());
    return true;
}

// Dereferences m_settings unchecked, so callers must have ruled out null first.
void CallbackTraceScope::WriteLine(const char* marker) {
    HMI_TRACE_FLAG(m_settings->engine, m_settings->GetFlag(PTF_RPCDetails), "%1 %2 %3", m_prefix,
                   marker, m_description);
}

}  // namespace Hmi
