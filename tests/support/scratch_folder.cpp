/*
 * Gives each object its own folder, named from "hmi-", a cleaned label and random hex digits, and
 * deletes the folder in the destructor. The constructor either ends with an existing new folder in
 * m_path or throws, so no object exists without one. MakeFifo is independent of the class.
 */
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <system_error>

#include "hmi/platform.h"

#if !HMI_PLATFORM_WINDOWS
#include <sys/stat.h>
#endif

namespace Hmi {
namespace Testing {

namespace {

// Long enough to tell tests apart, short enough for Windows' path limit.
constexpr std::size_t kLabelLength = 48;
// Name collisions tolerated before the constructor gives up.
constexpr int kAttempts = 16;

std::string CurrentTestName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return "test";
    }
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string FileNamePart(const std::string& text) {
    std::string part;
    for (const char c : text) {
        if (part.size() == kLabelLength) {
            break;
        }
        // The cast is needed because isalnum is undefined for negative char values. A label
        // "a.b/c" becomes "a_b_c".
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
        part += plain ? c : '_';
    }
    return part;
}

std::string RandomHex() {
    unsigned char random[8];
    Platform::RandomBytes(random, sizeof random);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : random) {
        // High half first: byte 0x3f gives "3f", so eight bytes make 16 digits.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& label) {
    const std::filesystem::path base(testing::TempDir());
    const std::string start =
        "hmi-" + FileNamePart(label.empty() ? CurrentTestName() : label) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::filesystem::path candidate = base / (start + RandomHex());
        std::error_code error;
        // create_directory says false when something already was there: then another name.
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
        // A real error, such as a missing base folder, would recur under another name, so it ends
        // the attempts at once.
        if (error) {
            throw std::runtime_error("cannot create a scratch folder in " + base.string() + ": " +
                                     error.message());
        }
    }
    throw std::runtime_error("cannot find a free name for a scratch folder in " + base.string());
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The overload with an error code reports file system errors without throwing, as a destructor
    // requires.
    std::filesystem::remove_all(m_path, ignored);
}

bool MakeFifo(const std::filesystem::path& path) {
#if HMI_PLATFORM_WINDOWS
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

}  // namespace Testing
}  // namespace Hmi
