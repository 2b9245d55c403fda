// The settings file: one TOML file that describes the runtime ([runtime]), the proxy settings
// ([settings.<instance>]) and the plant ([[system]], [[system.hierarchy]]), with the keys of a
// table of keys (setting_keys.h).
//
// Unknown keys, values of the wrong type or range and missing required keys are errors; every
// error names the file, the line and the column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/settings/setting_keys.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

// The most a settings file may have: far beyond any plant described by hand, and a bound on what
// a path to something endless (a device, a FIFO, a growing file) can make the host read.
constexpr std::uintmax_t kSettingsFileMaxBytes = std::uintmax_t{4} << 20;

// Reads `path` into `plant`, with the keys of `keys`. False with `error` set ("FILE:LINE:COLUMN:
// what") when the file cannot be read or is not valid; `plant` is then unchanged. A path that is no
// regular file, or a file larger than kSettingsFileMaxBytes, is refused before anything is read.
bool ReadSettingsFile(const std::string& path, const SettingKeys& keys, PlantSettings& plant,
                      std::string& error);

// The same for a text; `sourceName` stands for the file in messages.
bool ParseSettings(std::string_view text, const std::string& sourceName, const SettingKeys& keys,
                   PlantSettings& plant, std::string& error);

}  // namespace Host
}  // namespace Hmi
