// A fresh folder for one test's files under the system's temporary folder, removed with all it
// holds when the object goes. Its name is random and it is created only where nothing was, so
// two test programs, two runs of the suite or two tests of one program never share a folder, and
// no test removes a folder that another one may be using.
#pragma once

#include <filesystem>
#include <string>

namespace Hmi {
namespace Testing {

class ScratchFolder {
  public:
    // `label` starts the folder's name, for whoever looks at the temporary folder (the running
    // test's name when empty); it is shortened and reduced to letters, digits, '-' and '_'.
    explicit ScratchFolder(const std::string& label = "");
    ~ScratchFolder();

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Makes a FIFO (named pipe in the file system) at `path`; false where the system has none
// (Windows) or it cannot be made.
bool MakeFifo(const std::filesystem::path& path);

}  // namespace Testing
}  // namespace Hmi
