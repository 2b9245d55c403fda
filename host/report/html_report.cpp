#include "host/report/html_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/report/output.h"
#include "host/report/summary_report.h"

namespace Hmi {
namespace Host {

namespace {

constexpr double kWidth = 800;
constexpr double kHeight = 240;
constexpr double kMargin = 40;

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Number(double value, const char* format = "%.1f") {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void Row(std::string& html, const std::string& name, const std::string& value) {
    html += "<tr><th>" + Escaped(name) + "</th><td>" + Escaped(value) + "</td></tr>\n";
}

std::string SummaryTable(const ReadOutcome& outcome) {
    const LoadSummary& load = outcome.load;
    std::string html = "<table class=\"summary\">\n";
    Row(html, "calls", std::to_string(load.calls));
    Row(html, "completed", std::to_string(load.completed));
    Row(html, "failed", std::to_string(load.failed));
    Row(html, "timed out",
        std::to_string(load.timedOut) + " (" + std::to_string(load.aborted) + " aborted)");
    Row(html, "measured time", Number(load.seconds, "%.3f") + " s");
    Row(html, "calls/s", Number(load.PerSecond(load.calls)));
    Row(html, "callbacks",
        std::to_string(load.callbacks) + " (" + Number(load.PerSecond(load.callbacks)) + "/s)");
    Row(html, "records",
        std::to_string(load.records) + " (" + Number(load.PerSecond(load.records)) + "/s)");
    if (load.rateAsked.has_value()) {
        Row(html, "rate asked", Number(*load.rateAsked) + " calls/s");
        Row(html, "rate held", Number(load.RateHeld()) + " calls/s");
    }
    const LatencyHistogram& latency = load.latency;
    if (latency.Count() != 0) {
        Row(html, "latency min", DurationText(latency.Min()));
        Row(html, "latency mean",
            DurationText(static_cast<std::uint64_t>(std::llround(latency.Mean()))));
        Row(html, "latency p50", DurationText(latency.Percentile(50)));
        Row(html, "latency p90", DurationText(latency.Percentile(90)));
        Row(html, "latency p99", DurationText(latency.Percentile(99)));
        Row(html, "latency p99.9", DurationText(latency.Percentile(99.9)));
        Row(html, "latency max", DurationText(latency.Max()));
    }
    html += "</table>\n";
    if (!load.failuresByCode.empty()) {
        html += "<h2>Failures by code</h2>\n<table class=\"failures\">\n";
        for (const auto& [code, count] : load.failuresByCode) {
            Row(html, CodeText(code), std::to_string(count));
        }
        html += "</table>\n";
    }
    return html;
}

std::string SvgOpen(const char* id, const char* label) {
    return std::string("<svg id=\"") + id + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           Number(kWidth, "%.0f") + "\" height=\"" + Number(kHeight, "%.0f") +
           "\" role=\"img\" aria-label=\"" + label + "\">\n<rect class=\"frame\" x=\"" +
           Number(kMargin, "%.0f") + "\" y=\"10\" width=\"" + Number(kWidth - 2 * kMargin, "%.0f") +
           "\" height=\"" + Number(kHeight - kMargin - 10, "%.0f") + "\"/>\n";
}

std::string Label(double x, double y, const std::string& text, const char* anchor = "middle") {
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\">" +
           Escaped(text) + "</text>\n";
}

// Bars on a log scale of latency, heights by count.
std::string HistogramSvg(const LatencyHistogram& histogram) {
    const std::vector<LatencyHistogram::Bucket> buckets = histogram.NonEmptyBuckets();
    std::string svg = SvgOpen("histogram", "latency histogram");
    if (buckets.empty()) {
        return svg + Label(kWidth / 2, kHeight / 2, "no latency recorded") + "</svg>\n";
    }
    const double low =
        std::log(static_cast<double>(std::max<std::uint64_t>(1, buckets.front().low)));
    const double high = std::log(static_cast<double>(buckets.back().high + 1));
    const double span = std::max(high - low, 1e-9);
    std::uint64_t most = 1;
    for (const LatencyHistogram::Bucket& bucket : buckets) {
        most = std::max(most, bucket.count);
    }
    const double plotWidth = kWidth - 2 * kMargin;
    const double plotHeight = kHeight - kMargin - 10;
    const auto x = [&](std::uint64_t value) {
        const double v = std::log(static_cast<double>(std::max<std::uint64_t>(1, value)));
        return kMargin + (v - low) / span * plotWidth;
    };
    for (const LatencyHistogram::Bucket& bucket : buckets) {
        const double left = x(bucket.low);
        const double width = std::max(1.0, x(bucket.high + 1) - left);
        const double height = std::max(
            1.0, static_cast<double>(bucket.count) / static_cast<double>(most) * plotHeight);
        svg += "<rect class=\"bar\" x=\"" + Number(left, "%.2f") + "\" y=\"" +
               Number(10 + plotHeight - height, "%.2f") + "\" width=\"" + Number(width, "%.2f") +
               "\" height=\"" + Number(height, "%.2f") + "\"><title>" +
               Escaped(DurationText(bucket.low) + " - " + DurationText(bucket.high) + ": " +
                       std::to_string(bucket.count) + " calls") +
               "</title></rect>\n";
    }
    svg += Label(kMargin, kHeight - kMargin + 16, DurationText(buckets.front().low), "start");
    svg +=
        Label(kWidth - kMargin, kHeight - kMargin + 16, DurationText(buckets.back().high), "end");
    svg += Label(kWidth / 2, kHeight - 6, "latency (log scale); bar height: calls");
    return svg + "</svg>\n";
}

// The median and the largest latency of the calls that started in each second of the run.
std::string OverTimeSvg(const LoadSummary& load) {
    std::string svg = SvgOpen("over-time", "latency over time");
    std::vector<const SeriesPoint*> points;
    for (const SeriesPoint& point : load.series) {
        if (point.calls != 0) {
            points.push_back(&point);
        }
    }
    if (points.empty()) {
        return svg + Label(kWidth / 2, kHeight / 2, "no calls measured") + "</svg>\n";
    }
    const double end = static_cast<double>(load.series.size());
    std::uint64_t top = 1;
    for (const SeriesPoint* point : points) {
        top = std::max(top, point->maxNs);
    }
    const double plotWidth = kWidth - 2 * kMargin;
    const double plotHeight = kHeight - kMargin - 10;
    const auto y = [&](std::uint64_t value) {
        return 10 + plotHeight - static_cast<double>(value) / static_cast<double>(top) * plotHeight;
    };
    std::string median;
    std::string largest;
    for (const SeriesPoint* point : points) {
        const double x = kMargin + (static_cast<double>(point->t) + 0.5) / end * plotWidth;
        median += Number(x, "%.2f") + "," + Number(y(point->p50Ns), "%.2f") + " ";
        largest += Number(x, "%.2f") + "," + Number(y(point->maxNs), "%.2f") + " ";
    }
    svg += "<polyline class=\"max\" points=\"" + largest + "\"/>\n";
    svg += "<polyline class=\"p50\" points=\"" + median + "\"/>\n";
    svg += Label(kMargin - 4, 20, DurationText(top), "end");
    svg += Label(kMargin - 4, kHeight - kMargin, "0", "end");
    svg += Label(kMargin, kHeight - kMargin + 16, "0 s", "start");
    svg += Label(kWidth - kMargin, kHeight - kMargin + 16,
                 std::to_string(load.series.size()) + " s", "end");
    svg += Label(kWidth / 2, kHeight - 6,
                 "second of the run; lines: median (dark) and largest latency");
    return svg + "</svg>\n";
}

}  // namespace

std::string HtmlReport(const ReadOutcome& outcome) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>hmi-host load run</title>\n<style>\n"
        "body{font-family:sans-serif;margin:2em;color:#222}\n"
        "table{border-collapse:collapse;margin-bottom:1em}\n"
        "th,td{padding:2px 12px;border-bottom:1px solid #ddd;text-align:left}\n"
        "td{text-align:right;font-variant-numeric:tabular-nums}\n"
        ".frame{fill:none;stroke:#999}\n.bar{fill:#4a7ab5}\n"
        ".p50{fill:none;stroke:#1b3a66;stroke-width:1.5}\n"
        ".max{fill:none;stroke:#d08030;stroke-width:1}\n"
        "text{font-size:11px;fill:#444}\n"
        "</style>\n</head>\n<body>\n<h1>hmi-host load run</h1>\n";
    html += SummaryTable(outcome);
    html += "<h2>Latency histogram</h2>\n";
    html += HistogramSvg(outcome.load.latency);
    html += "<h2>Latency over time</h2>\n";
    html += OverTimeSvg(outcome.load);
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace Host
}  // namespace Hmi
