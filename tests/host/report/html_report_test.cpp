// The page of a report holds the document as data that no text in it can break out of.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "host/report/html_report.h"

namespace {

using Hmi::Host::HtmlReport;

constexpr const char* kDataOpen = "<script type=\"application/json\" id=\"report-data\">";

// The text of the data element, as a browser reads it: up to the first "</script".
std::string DataElement(const std::string& page) {
    const std::size_t start = page.find(kDataOpen);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t from = start + std::string(kDataOpen).size();
    return page.substr(from, page.find("</script", from) - from);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(HtmlReport, NamesThatLookLikeMarkupStayData) {
    const char* const texts[] = {
        "</script><script>alert(1)</script>",
        "</SCRIPT >",
        "<!--<script>",
        "a & b > c < d",
        "\xe2\x80\xa8 line separator, \xc3\xa9t\xc3\xa9, \xe6\xb0\xb4",
        "]]> \" \\ '",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        nlohmann::json report;
        report["calls"] = 3;
        report["failuresByCode"] = {{{"code", "0x8000000E"}, {"name", text}, {"count", 3}}};
        report["parameters"] = {{"commandLine", std::string("hmi-host ") + text}};
        const std::string page = HtmlReport(report);
        const std::string data = DataElement(page);
        // The element ends where the writer ended it, and reads back as the document.
        EXPECT_EQ(nlohmann::json::parse(data), report);
        EXPECT_EQ(data.find('<'), std::string::npos);
        // The document's, the library's and the drawing script's elements, and no other.
        EXPECT_EQ(Count(page, "</script>"), 3u);
        EXPECT_EQ(Count(page, "<!--"), 0u);
    }
}

TEST(HtmlReport, TextThatIsNotUtf8IsReplacedNotThrown) {
    nlohmann::json report;
    report["parameters"] = {{"config", "plant\xff\xfe.toml"}};
    std::string page;
    ASSERT_NO_THROW(page = HtmlReport(report));
    const nlohmann::json back = nlohmann::json::parse(DataElement(page));
    EXPECT_EQ(back["parameters"]["config"], "plant\xef\xbf\xbd\xef\xbf\xbd.toml");
}

TEST(HtmlReport, ThePageFetchesNothing) {
    const std::string page = HtmlReport(nlohmann::json::object());
    // Scripts inline, no style sheet, image or frame from elsewhere.
    for (const char* reference : {"<script src", "<link", "<img", "<iframe", "url("}) {
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    }
    EXPECT_NE(page.find("<main id=\"report\"></main>"), std::string::npos);
}

}  // namespace
