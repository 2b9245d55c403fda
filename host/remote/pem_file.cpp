#include "host/remote/pem_file.h"

#include "host/settings/bounded_file.h"

namespace Hmi {
namespace Host {

namespace {

// Far above any certificate chain; a larger file is not one.
constexpr std::uintmax_t kMaxPemBytes = std::uintmax_t{1} << 20;

}  // namespace

bool ReadPemFile(const std::string& path, const char* what, std::string& out, std::string& error) {
    std::string text;
    if (!ReadBoundedFile(path, kMaxPemBytes, std::string(what) + " file", text, error)) {
        return false;
    }
    if (text.find("-----BEGIN ") == std::string::npos) {
        error = path + ": " + what + " is not a PEM file";
        return false;
    }
    out = std::move(text);
    return true;
}

}  // namespace Host
}  // namespace Hmi
