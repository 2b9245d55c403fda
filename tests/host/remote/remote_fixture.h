// hmi-host as processes on loopback: a `serve` started in the background on a free port and
// clients run against it, in a scratch folder of the test's own (unique per process).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hmi/platform.h"
#include "host_program.h"
#include "support/scratch_folder.h"

namespace Hmi {
namespace RemoteTest {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr unsigned kOk = 0;
constexpr unsigned kParameter = 0x8060900Bu;
constexpr unsigned kSystemNotAvailable = 0x81006166u;

using HostTest::HostProgram;
using HostTest::Outcome;
using HostTest::ReadFile;
// A client's settings: system `id` (its own system) reached at `endpoint`, with `extra` lines
// and, unless they set one, a connect timeout long enough for a loaded machine.
std::string RemoteClient(std::uint32_t id, const std::string& endpoint,
                         const std::string& extra = "");

// A serve process of the test.
class Serve {
  public:
    // Starts `hmi-host serve --config PLANT` with `options`; an empty address when it failed.
    Serve(const fs::path& folder, const std::string& name, const fs::path& plant,
          const std::vector<std::string>& options = {});
    const std::string& Address() const noexcept { return m_address; }
    std::string Port() const;
    // Its standard error so far.
    std::string Errors() const;
    int Stop(bool kill) { return m_program.Stop(kill); }
    // Its exit status once it ended by itself within `timeout`; -1 while it runs.
    int Wait(std::chrono::milliseconds timeout) { return m_program.Wait(timeout); }
    // Waits until its standard error holds `text`; false after `timeout`.
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout) const;

  private:
    Platform::BackgroundProgram m_program;
    fs::path m_errors;
    std::string m_address;
};

class RemoteProcess : public testing::Test {
  protected:
    fs::path Write(const std::string& file, const std::string& text);
    Outcome Host(const std::vector<std::string>& args);
    // get-hierarchies --json with the settings `text`.
    Json Read(const std::string& text, const std::vector<std::string>& options, Outcome& run);
    Json Document(const Outcome& run);
    std::unique_ptr<Serve> StartServe(const std::string& plant,
                                      const std::vector<std::string>& options = {});

    Testing::ScratchFolder m_scratch;
    const fs::path m_folder = m_scratch.path();
    int m_runs = 0;
    int m_serves = 0;
};

std::string Context(const Outcome& run);

}  // namespace RemoteTest
}  // namespace Hmi
