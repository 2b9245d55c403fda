// Every key a settings file may hold: the settings room's rows and those of the remote systems.
// A room that adds keys adds its rows here.
#pragma once

#include "host/settings/setting_keys.h"

namespace Hmi {
namespace Host {

const SettingKeys& PlantSettingKeys();

}  // namespace Host
}  // namespace Hmi
