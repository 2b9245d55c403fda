/*
 * Vets a path by its type and reported size, then opens it and reads it in chunks into a local
 * string that reaches the caller only once every step has succeeded. The reported size only turns
 * large files away early; the read loop keeps a count of its own and can still refuse the file.
 * Each failure puts its reason behind one shared prefix in `error` and returns false.
 */
#include "host/settings/bounded_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace Hmi {
namespace Host {

namespace {

// The file is taken in pieces of 65536 bytes, so memory follows what was really read and a
// generous bound costs nothing for a small file.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// What a path that is no regular file names instead; empty for a regular file.
std::string NotRegular(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::regular:
            return std::string();
        case std::filesystem::file_type::directory:
            return "it is a directory";
        case std::filesystem::file_type::fifo:
            return "it is a FIFO";
        case std::filesystem::file_type::socket:
            return "it is a socket";
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character:
            return "it is a device";
        default:
            break;
    }
    return "it is no regular file";
}

std::string TooLarge(std::uintmax_t maxBytes) {
    return "it is larger than " + std::to_string(maxBytes) + " bytes, the most it may have";
}

}  // namespace

bool ReadBoundedFile(const std::string& path, std::uintmax_t maxBytes, const std::string& what,
                     std::string& text, std::string& error) {
    const std::string cannot = path + ": cannot read " + what + ": ";
    std::error_code status;
    // Follows a symbolic link: what counts is what would be opened.
    const std::filesystem::file_status kind = std::filesystem::status(path, status);
    // `none` is the type given when the status itself could not be had, so the system's message is
    // preferred and the fixed text serves only when there is no error code.
    if (kind.type() == std::filesystem::file_type::not_found ||
        kind.type() == std::filesystem::file_type::none) {
        error = cannot + (status ? status.message() : std::string("it does not exist"));
        return false;
    }
    const std::string notRegular = NotRegular(kind.type());
    if (!notRegular.empty()) {
        error = cannot + notRegular + ", not a regular file";
        return false;
    }
    // On failure the size is the largest value of its type, so `status` has to be tested first or
    // the file would be called too large.
    const std::uintmax_t size = std::filesystem::file_size(path, status);
    if (status) {
        error = cannot + status.message();
        return false;
    }
    if (size > maxBytes) {
        error = cannot + TooLarge(maxBytes);
        return false;
    }

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = cannot + std::strerror(errno);
        return false;
    }
    std::string content;
    std::string chunk(kChunkBytes, '\0');
    while (file && content.size() <= maxBytes) {
        // Never 0 inside the loop, as the content is at most `maxBytes` long there. With a bound
        // of 100000 the first pass asks for 65536 bytes and the second for 34465; a file that
        // fills both has given 100001 bytes, which ends the loop and is refused below.
        const std::uintmax_t left = maxBytes + 1 - content.size();
        file.read(&chunk[0],
                  static_cast<std::streamsize>(std::min<std::uintmax_t>(left, chunk.size())));
        // The last read usually comes up short and sets the end and fail flags, yet its bytes
        // count: they are appended before the loop tests the stream again.
        content.append(chunk, 0, static_cast<std::size_t>(file.gcount()));
    }
    // Reaching the end sets the fail flag as well, so only `bad` tells a real read error from a
    // normal end.
    if (file.bad()) {
        error = cannot + "a read failed";
        return false;
    }
    if (content.size() > maxBytes) {
        error = cannot + TooLarge(maxBytes);
        return false;
    }
    text = std::move(content);
    return true;
}

}  // namespace Host
}  // namespace Hmi
