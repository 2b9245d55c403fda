// Certificates and keys for TLS, read from the files the settings name. Their contents are
// never printed: errors name the file and the setting only.
#pragma once

#include <string>

namespace Hmi {
namespace Host {

// Reads the PEM file `path` (named by the setting `what`) into `out`; false with `error` set.
bool ReadPemFile(const std::string& path, const char* what, std::string& out, std::string& error);

}  // namespace Host
}  // namespace Hmi
