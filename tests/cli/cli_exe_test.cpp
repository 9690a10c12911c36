// brisko-cli.exe as a process: its exit statuses and texts where no board is needed, and the
// ports of Windows's own numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using testsupport::Child;
using testsupport::RunResult;

// Windows programs end their lines in CR LF; the texts are compared without the CR.
std::string Lines(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Runs the program to its end and returns its result with both texts free of CR, so the tests can
// compare against plain "\n". extraEnv holds NAME=VALUE strings.
RunResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
{
    Child child(BRISKO_CLI_PATH, args, extraEnv);
    EXPECT_TRUE(child.Started());
    RunResult r = child.Finish();
    r.out = Lines(r.out);
    r.err = Lines(r.err);
    return r;
}

TEST(CliExe, HelpAndUsageErrors)
{
    const RunResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: brisko-cli"), std::string::npos) << help.out;
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"frobnicate"}, "brisko-cli: unknown command"},
        {{"read"}, "brisko-cli: "},
        {{"read", "COM256"}, "brisko-cli: "},
        {{"write", "COM5", "NO_SUCH_VARIABLE=1"}, "brisko-cli: "},
    };
    for (const auto& c : cases) {
        // Names the command in any failure of this round; the second word is added only if there
        // is one, as "read" stands alone.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const RunResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // rfind from position 0 can match only at the start, so this checks that the text begins
        // with the expected error.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'brisko-cli --help'.\n"), std::string::npos) << r.err;
    }
}

TEST(CliExe, APortWithoutDeviceIsAConnectionFailure)
{
    const RunResult r = RunCli({"read", "COM150"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Connection failure!\nCOM150: no such device\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliExe, ThereAreNoAliasesOnWindows)
{
    const RunResult option = RunCli({"--port-dir", "C:\\ports", "read", "COM150"});
    // The option is refused as a usage error before the port is looked at; otherwise the missing
    // COM150 would give 2.
    EXPECT_EQ(option.exitCode, 1);
    EXPECT_EQ(option.err, "brisko-cli: --port-dir: this system numbers its COM ports itself; there are no aliases\n");
    // The environment may be shared with Linux tools: it is ignored.
    const RunResult environment = RunCli({"read", "COM150"}, {"BRISKO_PORT_DIR=C:\\ports"});
    EXPECT_EQ(environment.exitCode, 2);
}

TEST(CliExe, PortsAreTheSystemsSerialPorts)
{
    const RunResult r = RunCli({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // start always stands just after the last newline found. For "COM3\ta\tb\n" the newline is at
    // 8 and start becomes 9, the size of the text.
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.out.substr(start, end - start);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("COM", 0), 0u);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2);
    }
    // Text after the last newline would leave start short of the end. A machine without serial
    // ports passes too, with both at 0.
    EXPECT_EQ(start, r.out.size()) << "every line ends";
}

} // namespace
