// One self-contained page of a load run, drawn from the run's JSON document alone (that of
// SummaryJson, or one merged from several runs): the document itself, the chart library and the
// page's drawing script, all inline. Nothing is fetched; it opens offline.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace Hmi {
namespace Host {

// The document is in <script type="application/json" id="report-data">, with '<', '>' and '&'
// written as \u escapes so that no text in it can end the element; the drawing script fills
// <main id="report"> from it.
std::string HtmlReport(const nlohmann::json& report);

}  // namespace Host
}  // namespace Hmi
