/*
 * Runs hmi-host as child processes and hands their exit status and output back to the tests.
 * StartServe() writes a plant file and builds a Serve, which starts the process and waits for the
 * address it prints; RemoteClient() turns that address into client settings, and Read() writes
 * these, runs a client through Host() and parses its JSON. The files lie in the test's scratch
 * folder, and the counters `m_runs` and `m_serves` keep their names apart.
 */
#include "remote_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace Hmi {
namespace RemoteTest {

std::string RemoteClient(std::uint32_t id, const std::string& endpoint, const std::string& extra) {
    // A loaded machine under a sanitizer may take seconds to connect; the tests that expect no
    // connection set a short timeout of their own.
    const std::string connect =
        extra.find("connect_timeout_ms") == std::string::npos ? "connect_timeout_ms = 20000\n" : "";
    // `extra` comes last because it may open a table of its own, such as
    // [settings.HierarchyProxy]; a system key written after it would land in that table.
    return "[runtime]\nown_system = " + std::to_string(id) +
           "\n\n[[system]]\nid = " + std::to_string(id) + "\nendpoint = \"" + endpoint + "\"\n" +
           connect + extra + "\n";
}

Serve::Serve(const fs::path& folder, const std::string& name, const fs::path& plant,
             const std::vector<std::string>& options)
    : m_errors(folder / (name + ".err")) {
    std::vector<std::string> command = {HostProgram().string(), "serve", "--config",
                                        plant.string()};
    command.insert(command.end(), options.begin(), options.end());
    std::string error;
    // gtest's fatal assertions can't be used in a constructor, so a failure is recorded and
    // `m_address` stays empty, which callers test for.
    if (!m_program.Start(command, m_errors.string(), error)) {
        ADD_FAILURE() << error;
        return;
    }
    if (!m_program.ReadLine(m_address, std::chrono::seconds(20))) {
        ADD_FAILURE() << "serve told no address; stderr:\n" << Errors();
        m_address.clear();
    }
}

std::string Serve::Port() const {
    // Without a colon rfind() gives npos, and npos + 1 wraps to 0: an empty address gives an empty
    // port and doesn't throw.
    return m_address.substr(m_address.rfind(':') + 1);
}

std::string Serve::Errors() const {
    return ReadFile(m_errors);
}

bool Serve::WaitForError(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Errors().find(text) == std::string::npos) {
        // The deadline is looked at only after a search, so even a timeout of 0 checks the text
        // once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

fs::path RemoteProcess::Write(const std::string& file, const std::string& text) {
    const fs::path path = m_folder / file;
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // process is given the path. Binary mode keeps line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

Outcome RemoteProcess::Host(const std::vector<std::string>& args) {
    std::vector<std::string> command = {HostProgram().string()};
    command.insert(command.end(), args.begin(), args.end());
    const std::string run = std::to_string(++m_runs);
    const fs::path out = m_folder / ("run" + run + ".out");
    const fs::path err = m_folder / ("run" + run + ".err");
    Outcome outcome;
    outcome.status = Platform::RunProgram(command, out.string(), err.string());
    EXPECT_NE(outcome.status, -1) << "cannot start " << command.front();
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    // Every run is also checked for a sanitizer report, whatever status the test expects of it.
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    return outcome;
}

Json RemoteProcess::Document(const Outcome& run) {
    try {
        return Json::parse(run.out);
    } catch (const Json::exception& failure) {
        ADD_FAILURE() << "not JSON (" << failure.what() << "):\n" << Context(run);
        // An empty object lets the caller go on after the recorded failure, where value() still
        // works.
        return Json::object();
    }
}

Json RemoteProcess::Read(const std::string& text, const std::vector<std::string>& options,
                         Outcome& run) {
    // Host() raises `m_runs` itself, so the + 1 gives client3.toml the same number as run3.out and
    // run3.err.
    const fs::path settings = Write("client" + std::to_string(m_runs + 1) + ".toml", text);
    std::vector<std::string> args = {"get-hierarchies", "--config", settings.string(), "--json"};
    args.insert(args.end(), options.begin(), options.end());
    run = Host(args);
    return Document(run);
}

std::unique_ptr<Serve> RemoteProcess::StartServe(const std::string& plant,
                                                 const std::vector<std::string>& options) {
    const std::string name = "serve" + std::to_string(++m_serves);
    const fs::path file = Write(name + ".toml", plant);
    return std::make_unique<Serve>(m_folder, name, file, options);
}

std::string Context(const Outcome& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

}  // namespace RemoteTest
}  // namespace Hmi
