// The text forms of an RPC address used by traces.
#pragma once

#include "hmi/char_string.h"
#include "hmi/rpc.h"

namespace Hmi {

// "TgtSys:%d, TgtSvc:%s, If:%s, ProxySys:%d, Proxy:%s, Ctx:%d,  RQT:%s, ZTT:%s"
CharString FormatCallDescription(const RpcAddress& address);

}  // namespace Hmi

namespace Hmi {

// "TgtSys:%d, TgtSvc:%s, Ctx:%d"
CharString FormatShortCallDescription(const RpcAddress& address);

}  // namespace Hmi
