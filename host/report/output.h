// What hmi-host prints of one read: a readable table per callback or one JSON document for
// scripts; and the settings as check-config shows them.
#pragma once

#include <cstdio>
#include <string>

#include "host/run/read_run.h"
#include "host/settings/setting_keys.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

// One table per callback of the first call, then the call's result.
void PrintCallbackTables(std::FILE* out, const ReadOutcome& outcome);
// {"result": ..., "callbacks": [...]} for the first call.
std::string CallbacksJson(const ReadOutcome& outcome);

// The runtime, each proxy's effective settings and the systems of a valid settings file, each key
// as its row in `keys` shows it.
void PrintCheckedSettings(std::FILE* out, const PlantSettings& plant, const SettingKeys& keys);

// "1.0.0.0.0.7"
std::string IdentifierText(const std::uint32_t (&components)[6]);
// "HMI_S_OK (0x00000000)"
std::string CodeText(unsigned int code);
// "HMI_S_OK"; the hexadecimal code when it has no name.
std::string CodeName(unsigned int code);

}  // namespace Host
}  // namespace Hmi
