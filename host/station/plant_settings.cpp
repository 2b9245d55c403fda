/*
 * Joins the core rows and the remote rows into one table, built on first use.
 */
#include "host/station/plant_settings.h"

#include "host/remote/remote_settings.h"

namespace Hmi {
namespace Host {

const SettingKeys& PlantSettingKeys() {
    static const SettingKeys keys = SettingKeys(CoreSettingKeys()).Add(RemoteSettingKeys());
    return keys;
}

}  // namespace Host
}  // namespace Hmi
