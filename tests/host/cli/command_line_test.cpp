// hmi-host's command line as a user meets it: an unknown command or option named, with what was
// probably meant; --version; each command's --help with placeholders that say what goes there
// and its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hmi/platform.h"
#include "host_program.h"
#include "support/scratch_folder.h"

namespace {

using Hmi::HostTest::HostProgram;
using Hmi::HostTest::Outcome;
using Hmi::HostTest::ReadFile;

// One run of the program and what it must give. An empty `says` or `saysNot` checks nothing, so
// such a case rests on its other members.
struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;     // each in standard output or standard error
    std::vector<std::string> saysNot;  // none of these in either
};

// Labels a failure with the command as a user would type it. Arguments are joined by single spaces
// without quoting, and an empty list gives just "hmi-host".
std::string Joined(const std::vector<std::string>& args) {
    std::string joined = "hmi-host";
    for (const std::string& arg : args) {
        joined += " " + arg;
    }
    return joined;
}

// Runs the real program as a separate process and compares its exit status and output. GoogleTest
// makes a new fixture for each test, so each test has its own scratch folder.
class CommandLine : public testing::Test {
  protected:
    // Each run writes to the same two files, so both are read into the outcome before returning; a
    // later run in the same test cannot change an earlier result.
    Outcome Host(const std::vector<std::string>& args) {
        // The program's path comes first, followed by the arguments in their order.
        std::vector<std::string> command = {HostProgram().string()};
        command.insert(command.end(), args.begin(), args.end());
        const std::filesystem::path out = m_scratch / "stdout.txt";
        const std::filesystem::path err = m_scratch / "stderr.txt";
        Outcome run;
        run.status = Hmi::Platform::RunProgram(command, out.string(), err.string());
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    // Uses EXPECT rather than ASSERT, so one failing case does not keep the later ones from
    // running.
    void Check(const std::vector<CommandLineCase>& cases) {
        for (const CommandLineCase& c : cases) {
            const Outcome run = Host(c.args);
            // The streams are searched together, so a case does not pin which of them carries a
            // message.
            const std::string both = run.out + run.err;
            // Shown with each failure, since the table alone would not tell which case failed or
            // what the program printed.
            const std::string context = Joined(c.args) + "\nexit " + std::to_string(run.status) +
                                        "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
            EXPECT_EQ(run.status, c.status) << context;
            for (const std::string& text : c.says) {
                EXPECT_NE(both.find(text), std::string::npos) << "no \"" << text << "\"\n"
                                                              << context;
            }
            for (const std::string& text : c.saysNot) {
                EXPECT_EQ(both.find(text), std::string::npos) << "\"" << text << "\"\n" << context;
            }
        }
    }

    Hmi::Testing::ScratchFolder m_scratch;
};

// The list as the unknown-command message words it. The case without arguments spells out its own
// list, joined with "or", so a new command has to be added in both places.
const char kCommands[] = "demo, get-hierarchies, serve, check-config and merge-reports";

TEST_F(CommandLine, AnUnknownCommandIsNamedWithTheCommandsAndWhatWasMeant) {
    // A word unlike any command gets the full list and no suggestion, while a near miss such as
    // "serv" gets one. The "--trace" case puts an option and its value before the misspelt
    // command, which must still be the word reported.
    Check({
        {{"frobnicate"},
         2,
         {"hmi-host: unknown command \"frobnicate\"; the commands are " + std::string(kCommands)},
         {"did you mean", "A subcommand is required"}},
        {{"serv"}, 2, {"unknown command \"serv\" (did you mean \"serve\"?)"}, {}},
        {{"get-hierachies", "--json"},
         2,
         {"unknown command \"get-hierachies\" (did you mean \"get-hierarchies\"?)"},
         {}},
        {{"check-konfig", "plant.toml"}, 2, {"(did you mean \"check-config\"?)"}, {}},
        {{"--trace", "ITamHierarchy=1", "dmeo"}, 2, {"(did you mean \"demo\"?)"}, {}},
        {{},
         2,
         {"hmi-host: a command is required: demo, get-hierarchies, serve, check-config or "
          "merge-reports"},
         {}},
    });
}

TEST_F(CommandLine, AnUnknownOptionIsNamedWithWhatWasMeant) {
    // An option after a command is reported with that command's name in front, a global one
    // without. In "--call-timeout=2" the attached value must not spoil the match: the suggestion
    // is the bare option name.
    Check({
        {{"get-hierarchies", "--clinets", "4"},
         2,
         {"hmi-host: get-hierarchies: unknown option \"--clinets\" (did you mean \"--clients\"?)"},
         {}},
        {{"get-hierarchies", "--call-timout=2"}, 2, {"(did you mean \"--call-timeout\"?)"}, {}},
        {{"demo", "--jsno"}, 2, {"demo: unknown option \"--jsno\" (did you mean \"--json\"?)"}, {}},
        {{"serve", "--max-mesage-bytes", "4096"},
         2,
         {"(did you mean \"--max-message-bytes\"?)"},
         {}},
        // A global option, before the command.
        {{"--modul", "x", "demo"},
         2,
         {"hmi-host: unknown option \"--modul\" (did you mean \"--module\"?)"},
         {}},
        {{"get-hierarchies", "--frobnicate"},
         2,
         {"get-hierarchies: unknown option \"--frobnicate\""},
         {"did you mean"}},
        // What is no option keeps the parser's own message.
        {{"demo", "extra"}, 2, {"not expected: extra"}, {}},
    });
}

TEST_F(CommandLine, VersionIsPrinted) {
    const Outcome run = Host({"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole of its one line (ended "\r\n" on Windows).
    EXPECT_EQ(run.out.substr(0, run.out.find_first_of("\r\n")), "hmi-host " HMI_HOST_VERSION);
    // The first newline must also be the last character, so nothing follows the version line. For
    // "abc\r\n" the newline is at 4, and the size less one is 4. Empty output is caught by the
    // comparison above, as here both sides would be the largest size_t.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    EXPECT_EQ(run.err, "");
    Check({{{"--help"}, 0, {"--version"}, {}}});
}

// Each placeholder says what goes there; each command's help ends with its exit statuses.
TEST_F(CommandLine, HelpShowsWhatEachOptionTakesAndTheExitStatuses) {
    // Bare type names that tell a user nothing about the value. The leading space ties a match to
    // the start of a word; "UINT in" has none, so it is also found straight after another sign, as
    // in "N:UINT in".
    const std::vector<std::string> vague = {" TEXT", " UINT", " FLOAT", "UINT in"};
    // The expected texts are fragments, so the wording around them may change. "--repeat N:[1 - "
    // stops before the upper bound and leaves that unchecked.
    Check({
        {{"--help"},
         0,
         {"--module PATH", "--trace SPEC", "--trace-file FILE", "check-config",
          "2 is a usage error"},
         vague},
        {{"demo", "--help"},
         0,
         {"--json", "--remote", "Exit status: 0 when every callback"},
         vague},
        {{"get-hierarchies", "--help"},
         0,
         {"--config FILE", "--instance NAME=HierarchyProxy", "--repeat N:[1 - ",
          "--clients N:[1 - 1024]", "--timeout SECONDS:(0 - 1000000]", "--duration SECONDS",
          "--warmup SECONDS", "--call-timeout SECONDS", "--rate CALLS_PER_S", "--csv FILE",
          "--html FILE", "Exit status: 0 when every callback reported success, 3 when",
          "2 for a usage or settings error, 1 for anything else"},
         vague},
        {{"serve", "--help"},
         0,
         {"--config FILE", "--listen HOST:PORT=127.0.0.1:0", "--tls-cert FILE", "--tls-key FILE",
          "--tls-client-ca FILE", "--max-message-bytes BYTES:[1024 - 2147483647]=4194304",
          "Exit status: 0 once stopped by SIGINT or SIGTERM"},
         vague},
        {{"check-config", "--help"},
         0,
         {"hmi-host check-config [OPTIONS] FILE", "Exit status: 0 when the file is valid, 2 when"},
         vague},
    });
}

// The message bound takes plain decimal digits, as every other count does.
TEST_F(CommandLine, TheMessageBoundIsAPlainNumberInItsRange) {
    // Shared tail of the message. Two cases put the quoted argument in front of it, which checks
    // that the rejected value is shown as typed.
    const std::string range = "is not a whole number from 1024 to 2147483647";
    // 1023 and 2147483648 lie one step outside each end of the range. 0x400 equals 1024, which is
    // within it, so that case fails for its notation alone. For "-5" only the exit status is
    // checked.
    Check({
        {{"serve", "--max-message-bytes", "1023"},
         2,
         {"--max-message-bytes: \"1023\" " + range},
         {}},
        {{"serve", "--max-message-bytes", "0x400"},
         2,
         {"--max-message-bytes: \"0x400\" " + range},
         {}},
        {{"serve", "--max-message-bytes", "2147483648"}, 2, {range}, {}},
        {{"serve", "--max-message-bytes", "-5"}, 2, {}, {}},
    });
}

}  // namespace
