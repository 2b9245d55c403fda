// hmi-host check-config: validates a settings file and prints what each proxy will make of it.
#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/command.h"
#include "host/cli/read_command.h"
#include "host/report/output.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"

namespace Hmi {
namespace Host {

CommandRun CheckConfigCommand(CLI::App& command) {
    const auto path = std::make_shared<std::string>();
    command.add_option("FILE", *path, "The settings file (TOML)")->required()->type_name("");
    return [path](const GlobalOptions& /*globals*/) {
        PlantSettings plant;
        std::string error;
        if (!ReadSettingsFile(*path, PlantSettingKeys(), plant, error)) {
            Complain(error);
            return int{kExitUsage};
        }
        PrintCheckedSettings(stdout, plant, PlantSettingKeys());
        std::fflush(stdout);
        for (const std::string& warning : PlantWarnings(plant, nullptr)) {
            Complain(warning);
        }
        return int{kExitSuccess};
    };
}

}  // namespace Host
}  // namespace Hmi
