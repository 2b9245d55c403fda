// What a proxy makes of its section of the settings when it is initialised: the values it ends
// up with after its defaults, fallbacks and limits. Shown by check-config before anything runs.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/rpc.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

struct EffectiveProxySettings {
    std::string instance;
    std::string serviceId;
    bool serviceIdIsDefault = true;
    std::string proxyId;  // empty: a new unique id for every proxy
    ThreadingModel model = TMD_STA;
    // Set when the file names a model the proxy does not know (it then warns and uses STA).
    std::string unknownModel;
    std::int32_t minThreads = 0;
    std::int32_t maxThreads = 1;
};

// `section` may be null: a proxy without settings.
EffectiveProxySettings EffectiveSettings(const std::string& instance, const ProxySection* section);

}  // namespace Host
}  // namespace Hmi
