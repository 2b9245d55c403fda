/*
 * Collects rows of escaped cells and lays them out in two passes: the first finds the widest cell
 * of each column, the second pads the cells to it. Rows may differ in length, and an alignment may
 * be set before or after the rows are added, because Render is what combines the two.
 */
#include "host/text/text_table.h"

#include <algorithm>

#include "host/text/text_width.h"

namespace Hmi {
namespace Host {

void TextTable::AddRow(const std::vector<std::string>& cells) {
    std::vector<std::string> row;
    row.reserve(cells.size());
    for (const std::string& cell : cells) {
        row.push_back(EscapeControls(cell));
    }
    m_rows.push_back(std::move(row));
}

void TextTable::AlignColumn(std::size_t column, Align align) {
    // Columns skipped by the growth become Left, which is also what Render uses for a column
    // beyond the end of m_align.
    if (m_align.size() <= column) {
        m_align.resize(column + 1, Align::Left);
    }
    m_align[column] = align;
}

std::string TextTable::Render(const std::string& indent) const {
    std::vector<std::size_t> widths;
    for (const auto& row : m_rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    std::string text;
    for (const auto& row : m_rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Last in this row, not in the table: a short row also ends without padding when its
            // final cell is left-aligned.
            const bool last = i + 1 == row.size();
            if (i < m_align.size() && m_align[i] == Align::Right) {
                const std::size_t columns = DisplayWidth(row[i]);
                // A cell 3 columns wide in a column of 5 gets two spaces in front.
                line.append(widths[i] > columns ? widths[i] - columns : 0, ' ');
                line += row[i];
            } else {
                line += last ? row[i] : PadToWidth(row[i], widths[i]);
            }
            if (!last) {
                line += "  ";
            }
        }
        text += line;
        text += '\n';
    }
    return text;
}

void TextTable::Print(std::FILE* out, const std::string& indent) const {
    std::fputs(Render(indent).c_str(), out);
}

}  // namespace Host
}  // namespace Hmi
