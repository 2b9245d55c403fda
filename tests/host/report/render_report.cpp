// Writes the HTML page of a JSON report document, for the tests that open pages in a browser:
// render_report REPORT.json PAGE.html
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "host/report/html_report.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_report REPORT.json PAGE.html\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (!in || report.is_discarded()) {
        std::fprintf(stderr, "render_report: %s is not JSON\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << Hmi::Host::HtmlReport(report);
    out.close();
    if (!out) {
        std::fprintf(stderr, "render_report: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
