// The settings file: one TOML file that describes the runtime, the proxy settings and the plant.
//
//   [runtime]                 own_system, running
//   [settings.<instance>]     ProxyServiceId, ProxyInstanceId, ThreadingModel, MinThreads,
//                             MaxThreads (each optional)
//   [[system]]                id, service_id, part_size, delay_ms, fault, disconnect_after_parts,
//                             stall_after_reads, stall_ms
//   [[system.hierarchy]]      id, name, view, error
//
// Unknown keys, values of the wrong type or range and missing required keys are errors; every
// error names the file, the line and the column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

// The most a settings file may have: far beyond any plant described by hand, and a bound on what
// a path to something endless (a device, a FIFO, a growing file) can make the host read.
constexpr std::uintmax_t kSettingsFileMaxBytes = std::uintmax_t{4} << 20;

// Reads `path` into `plant`. False with `error` set ("FILE:LINE:COLUMN: what") when the file
// cannot be read or is not valid; `plant` is then unchanged. A path that is no regular file, or a
// file larger than kSettingsFileMaxBytes, is refused before anything is read.
bool ReadSettingsFile(const std::string& path, PlantSettings& plant, std::string& error);

// The same for a text; `sourceName` stands for the file in messages.
bool ParseSettings(std::string_view text, const std::string& sourceName, PlantSettings& plant,
                   std::string& error);

}  // namespace Host
}  // namespace Hmi
