// Rows of cells printed in columns that line up on a terminal: measured by display width, every
// cell shown with its control characters escaped.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace Hmi {
namespace Host {

class TextTable {
  public:
    enum class Align { Left, Right };

    void AddRow(const std::vector<std::string>& cells);
    void AlignColumn(std::size_t column, Align align);
    // Each row on its own line after `indent`, columns two spaces apart, no trailing spaces.
    std::string Render(const std::string& indent = "  ") const;
    void Print(std::FILE* out, const std::string& indent = "  ") const;

  private:
    std::vector<std::vector<std::string>> m_rows;
    std::vector<Align> m_align;
};

}  // namespace Host
}  // namespace Hmi
