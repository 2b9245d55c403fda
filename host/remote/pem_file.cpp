#include "host/remote/pem_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Hmi {
namespace Host {

namespace {

// Far above any certificate chain; a larger file is not one.
constexpr std::uintmax_t kMaxPemBytes = 1u << 20;

}  // namespace

bool ReadPemFile(const std::string& path, const char* what, std::string& out, std::string& error) {
    std::error_code status;
    if (!std::filesystem::is_regular_file(path, status)) {
        error = std::string(what) + " " + path + ": not a readable file";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, status);
    if (status || size > kMaxPemBytes) {
        error = std::string(what) + " " + path + ": not a PEM file of at most 1 MiB";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string(what) + " " + path + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    if (out.find("-----BEGIN ") == std::string::npos) {
        out.clear();
        error = std::string(what) + " " + path + ": not a PEM file";
        return false;
    }
    return true;
}

}  // namespace Host
}  // namespace Hmi
