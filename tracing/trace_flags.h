// The ten trace flags of a proxy, by their index in the proxy's trace settings.
#pragma once

#include <cstdint>

namespace Hmi {

enum ProxyTraceFlag : int {
    PTF_CallbackFull = 1,         // full callback traces into the client
    PTF_CallbackShort = 2,        // short callback traces into the client
    PTF_CallFull = 3,             // full call traces of client calls
    PTF_CallShort = 4,            // short call traces of client calls
    PTF_CallbackCheck = 5,        // second flag of every timing scope
    PTF_Performance = 6,          // first flag of every timing scope
    PTF_Activation = 7,           // activation successes, objects not found
    PTF_RPCDetails = 8,           // callback start/end and RPC details
    PTF_ChainedRequest = 9,       // registered; nothing tests it
    PTF_ChainedSubscription = 10  // registered; nothing tests it
};

// Registration texts, in index order (element 0 is flag 1).
inline constexpr const char* kProxyTraceFlagNames[10] = {
    "CallbackFull", "CallbackShort", "CallFull",   "CallShort",      "CallbackCheck",
    "Performance",  "Activation",    "RPCDetails", "ChainedRequest", "ChainedSubscription"};

}  // namespace Hmi
