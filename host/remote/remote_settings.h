// The settings keys of a system reached over the network (its endpoint and how to reach it),
// with the check that keeps them apart from what a system of this process answers.
#pragma once

#include "host/settings/setting_keys.h"

namespace Hmi {
namespace Host {

// Their rows in [[system]] and the check of each [[system]] table. In a build without gRPC the
// endpoint is refused.
const SettingKeys& RemoteSettingKeys();

}  // namespace Host
}  // namespace Hmi
