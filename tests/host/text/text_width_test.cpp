// Display width of names with non-ASCII characters, the escaping of control characters, and
// tables whose columns line up on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/report/output.h"
#include "host/run/read_run.h"
#include "host/text/text_table.h"
#include "host/text/text_width.h"

namespace {

using namespace Hmi::Host;

// One string with the two widths it may measure, since the build decides how DisplayWidth counts.
// The two differ where a character takes two columns or none.
struct WidthCase {
    const char* name;
    std::string text;
    std::size_t columns;     // by character widths
    std::size_t codePoints;  // where the build counts code points
};

TEST(DisplayWidth, CountsTheColumnsATerminalShows) {
    // The emoji row shows both counts: the sign takes two columns but is one code point, so with
    // the space and five letters it gives 8 against 7. Bytes that form no complete sequence count
    // one each, so "a" and the two bytes of the cut-off sequence make 3. The invalid byte's
    // literal is split because a "b" right after \xFF would be read as a further hex digit.
    const std::vector<WidthCase> cases = {
        {"empty", "", 0, 0},
        {"ASCII", "Building A", 10, 10},
        {"Latin accents, precomposed", "Z\xC3\xBCrich Caf\xC3\xA9", 11, 11},
        {"combining accent", "Cafe\xCC\x81", 4, 5},
        {"CJK", "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xB7\xA5\xE5\xA0\xB4", 8, 4},
        {"full-width digits", "\xEF\xBC\x91\xEF\xBC\x92", 4, 2},
        {"emoji", "\xF0\x9F\x8F\xAD Plant", 8, 7},
        {"Hangul", "\xEA\xB3\xB5\xEC\x9E\xA5", 4, 2},
        {"Cyrillic", "\xD0\x97\xD0\xB0\xD0\xB2\xD0\xBE\xD0\xB4", 5, 5},
        {"invalid byte",
         "a\xFF"
         "b",
         3, 3},
        {"cut-off sequence", "a\xE6\x9D", 3, 3},
    };
    for (const WidthCase& c : cases) {
        EXPECT_EQ(DisplayWidth(c.text), MeasuresCharacterWidths() ? c.columns : c.codePoints)
            << c.name;
    }
}

TEST(EscapeControls, ControlCharactersAreShownEscapedNeverRaw) {
    // The NUL row passes its length, 8, because a string built from the bare literal would end at
    // "nul". The bytes C2 85 are a valid sequence for the control character U+0085 and are shown
    // by code point, while a lone FF is no character and is shown as a byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Plant", "Plant"},
        {"line\nbreak", "line\\nbreak"},
        {"tab\there", "tab\\there"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"\x1B[2Jcleared", "\\x1B[2Jcleared"},
        {"bell\x07", "bell\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7F", "del\\x7F"},
        {"next line \xC2\x85", "next line \\u0085"},
        {"bad \xFF byte", "bad \\xFF byte"},
        {"Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8F\xAD",
         "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8F\xAD"},
    };
    for (const auto& [raw, shown] : cases) {
        const std::string escaped = EscapeControls(raw);
        EXPECT_EQ(escaped, shown);
        for (const char c : escaped) {
            // Where char is signed, bytes from 0x80 up are negative and would pass for control
            // characters, failing the row with the unescaped non-ASCII name.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << shown;
        }
    }
}

// The display column at which `marker` begins on each line.
std::vector<std::size_t> ColumnsOf(const std::string& text, const std::string& marker) {
    // Gives one entry for each line, npos where the marker is absent, so callers can count lines
    // as well as compare columns. The text before the marker is measured by DisplayWidth because
    // byte offsets differ between names that fill the same room.
    std::vector<std::size_t> columns;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        // On a last line without a newline, end is npos and the count becomes huge; substr cuts it
        // to what is left.
        const std::string line = text.substr(begin, end - begin);
        const std::size_t at = line.find(marker);
        columns.push_back(at == std::string::npos ? std::string::npos
                                                  : DisplayWidth(line.substr(0, at)));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return columns;
}

// Shared by both table tests. The fourth name is 12 bytes, 4 code points and 8 columns, so padding
// by bytes would push its row out of line.
const std::vector<std::string> kNames = {
    "Name",
    "Plant",
    "Z\xC3\xBCrich Halle",
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xB7\xA5\xE5\xA0\xB4",
    "\xF0\x9F\x8F\xAD Factory",
    "Cafe\xCC\x81 Nord",
    "bell\x07 and \x1B[31mred",
};

TEST(TextTable, ColumnsLineUpByDisplayWidth) {
    TextTable table;
    for (const std::string& name : kNames) {
        table.AddRow({name, "|next", "|last"});
    }
    table.AlignColumn(1, TextTable::Align::Right);
    const std::string text = table.Render();
    for (const char* marker : {"|next", "|last"}) {
        const std::vector<std::size_t> columns = ColumnsOf(text, marker);
        // One entry per line, so equal sizes mean that no row was lost and no name broke a line.
        // It also keeps front() below from being called on an empty list.
        ASSERT_EQ(columns.size(), kNames.size()) << text;
        for (std::size_t column : columns) {
            EXPECT_EQ(column, columns.front()) << marker << "\n" << text;
        }
    }
    // Escaping has to come before the padding is worked out: the bell byte becomes the four
    // characters \x07, and a width taken from the raw name would shift that row.
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_NE(text.find("bell\\x07 and \\x1B[31mred"), std::string::npos) << text;
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "no trailing spaces\n" << text;
}

TEST(TextTable, TheTablesOfAReadLineUpAndEscapeNames) {
    ReadOutcome outcome;
    CallbackRecord callback;
    callback.systemId = 1;
    callback.hasCollection = true;
    std::uint32_t number = 0;
    for (const std::string& name : kNames) {
        HierarchyRecord record;
        record.id[0] = 1;
        record.id[5] = ++number * 1000;  // identifiers of different lengths too
        record.name = name;
        // The records share one view, printed as 1.0.0.0.0.777, which serves as the marker
        // searched for below.
        record.view[0] = 1;
        record.view[5] = 777;
        callback.records.push_back(record);
    }
    outcome.firstCallbacks.push_back(callback);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    PrintCallbackTables(file, outcome);
    // Going from writing to reading on one stream needs a reposition, and the reading must start
    // at the top.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, read);
    }
    std::fclose(file);

    // Every record's view (and the heading) starts in one column.
    std::vector<std::size_t> columns;
    for (std::size_t column : ColumnsOf(text, "1.0.0.0.0.777")) {
        if (column != std::string::npos) {
            columns.push_back(column);
        }
    }
    ASSERT_EQ(columns.size(), kNames.size()) << text;
    for (std::size_t column : columns) {
        EXPECT_EQ(column, columns.front()) << text;
    }
    // The word may stand on other lines too, so it is enough that one line has it at the records'
    // column.
    const std::vector<std::size_t> heading = ColumnsOf(text, "View");
    EXPECT_NE(std::find(heading.begin(), heading.end(), columns.front()), heading.end()) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
}

}  // namespace
