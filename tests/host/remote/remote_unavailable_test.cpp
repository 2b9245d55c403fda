// A build without gRPC (Windows): serve, demo --remote and a settings file with an endpoint are
// refused with a clear word, never half done.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hmi/platform.h"
#include "host_program.h"
#include "support/scratch_folder.h"

namespace {

using Hmi::HostTest::HostProgram;
using Hmi::HostTest::Outcome;
using Hmi::HostTest::ReadFile;

TEST(RemoteUnavailable, ServeDemoRemoteAndAnEndpointSayTheyAreNotInThisBuild) {
    const Hmi::Testing::ScratchFolder folder;
    const std::string plant = (folder / "plant.toml").string();
    const std::string client = (folder / "client.toml").string();
    {
        // Each stream is a temporary that closes at its semicolon, so both files are complete
        // before any program reads them. Binary mode keeps Windows from turning \n into \r\n.
        std::ofstream(plant, std::ios::binary) << "[[system]]\nid = 1\n";
        // Differs from the plant only by the endpoint key, so a refusal here is tied to that key.
        std::ofstream(client, std::ios::binary) << "[[system]]\nid = 1\nendpoint = \"h:1\"\n";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The expected status differs by case: 1 for serve, 2 for the other two.
    const Case cases[] = {
        {{"serve", "--config", plant}, 1, "serve: not available in this build"},
        {{"demo", "--remote"}, 2, "demo --remote is not available in this build"},
        {{"get-hierarchies", "--config", client},
         2,
         "endpoint: remote systems are not available in this build"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its first argument, so args must never be empty.
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> command = {HostProgram().string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const std::string out = (folder / "out.txt").string();
        const std::string err = (folder / "err.txt").string();
        const int status = Hmi::Platform::RunProgram(command, out, err);
        EXPECT_EQ(status, c.status) << ReadFile(err);
        // A substring match: stderr may hold more text around the refusal.
        EXPECT_NE(ReadFile(err).find(c.says), std::string::npos) << ReadFile(err);
        // Output on stdout would mean the command had begun its work before refusing.
        EXPECT_EQ(ReadFile(out), "");
    }
}

}  // namespace
