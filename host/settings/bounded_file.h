// Reading a whole file that the user names, with its size bounded: only a regular file is
// opened (a FIFO or a device would block or never end), one larger than the bound is refused
// before a byte is read, and at most one byte more than the bound is ever read, should the file
// grow meanwhile or tell a wrong size.
#pragma once

#include <cstdint>
#include <string>

namespace Hmi {
namespace Host {

// Reads `path` into `text`. False with `error` set ("PATH: cannot read WHAT: why") when the file
// is missing, not a regular file, larger than `maxBytes` or cannot be read; `text` is then
// unchanged.
bool ReadBoundedFile(const std::string& path, std::uintmax_t maxBytes, const std::string& what,
                     std::string& text, std::string& error);

}  // namespace Host
}  // namespace Hmi
