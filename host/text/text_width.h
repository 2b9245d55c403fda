// Text as a terminal shows it: how many columns a UTF-8 text takes (wide CJK characters and
// emoji two, combining marks none), and names made safe to print (control characters escaped).
// Where the build has no character width data (the Windows build), every code point counts
// as one column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Hmi {
namespace Host {

// Columns that `text` takes on a terminal. A byte that is not valid UTF-8 counts as one.
std::size_t DisplayWidth(std::string_view text);

// `text` with C0 and C1 control characters and DEL written as escapes (\n, \t, \r, \x1B,
// \u0085) and bytes that are not valid UTF-8 as \xFF, so that printing it cannot move the
// cursor, clear the screen or break a table. Other text is kept as it is.
std::string EscapeControls(std::string_view text);

// `text` followed by spaces up to `width` columns.
std::string PadToWidth(std::string_view text, std::size_t width);

// True when the build measures by character width data; false when it counts code points.
bool MeasuresCharacterWidths() noexcept;

}  // namespace Host
}  // namespace Hmi
