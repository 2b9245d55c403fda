// The scripts of the HTML report, built into the program from files (HmiEmbedScripts.cmake): the
// chart library as the build machine's package installs it, and the page's own drawing script,
// host/report/html_report.js.
#pragma once

#include <string_view>

namespace Hmi {
namespace Host {

std::string_view ChartLibraryScript();
std::string_view ReportDrawingScript();

}  // namespace Host
}  // namespace Hmi
