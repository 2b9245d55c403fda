/*
 * Builds the page as a single string: a fixed head, the run's document as JSON in a data element,
 * then the chart library and the drawing script. Only the JSON is escaped; the scripts go in as
 * they are. The report element and the data both stand before the scripts, so the browser has
 * parsed them by the time the scripts run.
 */
#include "host/report/html_report.h"

#include <nlohmann/json.hpp>

#include "host/report/page_scripts.h"

namespace Hmi {
namespace Host {

namespace {

// The body is left open here; HtmlReport adds the data and scripts and then closes it.
constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>hmi-host load run</title>\n<style>\n"
    "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;margin:1.5em auto;"
    "max-width:1100px;padding:0 1em;color:#222}\n"
    "h1{margin-bottom:.2em}h2{margin-top:1.6em;border-bottom:1px solid #ccc}h3{font-size:1em}\n"
    "table{border-collapse:collapse;margin:.5em 0 1em}\n"
    "th,td{padding:3px 12px;border-bottom:1px solid #e4e4e4;text-align:left;"
    "vertical-align:top}\n"
    "td{font-variant-numeric:tabular-nums}\n"
    "table.figures td,table.latency td,table.counts td{text-align:right}\n"
    "td.absent{text-align:left!important}\n"
    ".switch{font-size:.9em;color:#444}\n"
    "table.parameters code{white-space:pre-wrap;word-break:break-all}\n"
    "table.parameters th{white-space:nowrap}\n"
    ".chart{position:relative;width:100%;margin:.5em 0}\n"
    ".missing,.note,.absent{color:#666;font-style:italic}\n"
    ".subtitle{color:#555;margin-top:0}\n"
    ".banner{background:#fff3cd;border:1px solid #e0c060;padding:.6em 1em}\n"
    ".breached{color:#b02020;font-weight:bold}.held{color:#2a7a3a}\n"
    "footer{margin-top:2em;color:#777;font-size:.85em}\n"
    "</style>\n</head>\n<body>\n<h1>hmi-host load run</h1>\n"
    "<noscript><p>This page draws its tables and charts with its script; the run's data is in "
    "its source, as JSON.</p></noscript>\n"
    "<main id=\"report\"></main>\n";

// JSON text that cannot end a <script> element: '<', '>' and '&' appear in JSON only inside
// strings, where their \u escapes mean the same. Text that is not UTF-8 is replaced, not thrown.
std::string ScriptSafeJson(const nlohmann::json& document) {
    // Compact output with ensure_ascii off: text beyond ASCII stays as UTF-8, which is the charset
    // the head declares.
    const std::string text =
        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    // An escape turns one character into six, so the 64 spare bytes take twelve of them before the
    // string has to grow.
    out.reserve(text.size() + 64);
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string HtmlReport(const nlohmann::json& report) {
    const std::string_view library = ChartLibraryScript();
    const std::string_view drawing = ReportDrawingScript();
    std::string html = kHead;
    html += "<script type=\"application/json\" id=\"report-data\">";
    html += ScriptSafeJson(report);
    html += "</script>\n<script>\n";
    // The library comes before the drawing script because inline scripts run in document order. It
    // is appended by pointer and size, as a string_view need not end in a null character.
    html.append(library.data(), library.size());
    html += "\n</script>\n<script>\n";
    html.append(drawing.data(), drawing.size());
    html += "\n</script>\n</body>\n</html>\n";
    return html;
}

}  // namespace Host
}  // namespace Hmi
