// The brisko program's command line: what each option gives, and the program itself answering
// --help and --version (without a display) and refusing what it does not take.
#include "app/options.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Action = BriskoOptions::Action;

// Checks the command line at two levels. The first test calls the parser directly and compares
// action, port and error for each line of a table. The others run the built program as a child
// process and compare its exit status, standard output and standard error. They choose Qt's
// platform through environment variables, which the child inherits and which stay set in the test
// process afterwards.
TEST(BriskoOptionsTest, EachLineGivesItsActionPortOrError)
{
    // Of repeated ports the last one wins, leading zeros are dropped (007 gives 7), and a refused
    // port leaves the option empty, not clipped to the range.
    const struct {
        std::vector<std::string> args;
        Action action;
        unsigned port; // 0: none
        std::string error;
    } cases[] = {
        {{}, Action::Run, 0, ""},
        {{"--port", "COM200"}, Action::Run, 200, ""},
        {{"--port", "200"}, Action::Run, 200, ""},
        {{"--port=com7"}, Action::Run, 7, ""},
        {{"--port", "COM1", "--port", "COM2"}, Action::Run, 2, ""},
        {{"--port", "COM255"}, Action::Run, 255, ""},
        {{"--port", "007"}, Action::Run, 7, ""},
        {{"--port"}, Action::Run, 0, "--port needs a port: COM<n> or <n>, 1-255"},
        {{"--port", "COM256"}, Action::Run, 0, "bad port 'COM256' (COM<n> or <n>, 1-255)"},
        {{"--port", "COM0"}, Action::Run, 0, "bad port 'COM0' (COM<n> or <n>, 1-255)"},
        {{"--port", "/dev/ttyUSB0"}, Action::Run, 0, "bad port '/dev/ttyUSB0' (COM<n> or <n>, 1-255)"},
        {{"--port", "COM"}, Action::Run, 0, "bad port 'COM' (COM<n> or <n>, 1-255)"},
        {{"--port", "COM 7"}, Action::Run, 0, "bad port 'COM 7' (COM<n> or <n>, 1-255)"},
        {{"--port", "99999999999999999999"}, Action::Run, 0, "bad port '99999999999999999999' (COM<n> or <n>, 1-255)"},
        {{"--frobnicate"}, Action::Run, 0, "unknown option '--frobnicate'"},
        {{"COM7"}, Action::Run, 0, "unexpected argument 'COM7'"},
        {{"--help"}, Action::Help, 0, ""},
        {{"-h"}, Action::Help, 0, ""},
        {{"--version"}, Action::Version, 0, ""},
        // --help and --version answer whatever else the line holds.
        {{"--frobnicate", "--help"}, Action::Help, 0, "unknown option '--frobnicate'"},
        {{"--version", "--port"}, Action::Version, 0, "--port needs a port: COM<n> or <n>, 1-255"},
        {{"--version", "--help"}, Action::Help, 0, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        // Names the arguments in a failure message, as the rows have no names of their own.
        SCOPED_TRACE(line);
        const BriskoOptions o = ParseBriskoOptions(c.args);
        EXPECT_EQ(o.action, c.action);
        // 0 can stand for "no port" because valid ports start at 1.
        EXPECT_EQ(o.port.value_or(0), c.port);
        EXPECT_EQ(o.error, c.error);
    }
}

testsupport::RunResult Brisko(const std::vector<std::string>& args)
{
    testsupport::Child child(BRISKO_PATH, args);
    return child.Finish();
}

TEST(BriskoProgramTest, HelpAndVersionPrintAndExitWithoutADisplay)
{
    // A platform that needs a display, and none: Qt would abort had it started.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Both variables must go: either could lead a started Qt to a display and hide that the
    // program had gone that far.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const testsupport::RunResult version = Brisko({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "brisko 1.0.0\n");
    EXPECT_EQ(version.err, "");
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const testsupport::RunResult r = Brisko({help});
        EXPECT_EQ(r.exitCode, 0);
        // This only shows that the program prints its own constant, so the check after the loop
        // looks for the port option in the text itself.
        EXPECT_EQ(r.out, kBriskoHelp);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(std::string(kBriskoHelp).find("--port COM<n>"), std::string::npos);
}

TEST(BriskoProgramTest, AWrongLineIsAUsageErrorWithExitStatusOne)
{
    // Lets Qt start without a display and replaces the "xcb" that the test above may have left in
    // the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Each expected text is the parser's error with "brisko: " before it and the hint to --help on
    // a line of its own. Every row needs at least one argument, as the trace below takes the
    // first.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--port"}, "brisko: --port needs a port: COM<n> or <n>, 1-255\nTry 'brisko --help'.\n"},
        {{"--port", "COM999"}, "brisko: bad port 'COM999' (COM<n> or <n>, 1-255)\nTry 'brisko --help'.\n"},
        {{"--frobnicate"}, "brisko: unknown option '--frobnicate'\nTry 'brisko --help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const testsupport::RunResult r = Brisko(c.args);
        EXPECT_EQ(r.exitCode, 1);
        // The complaint belongs on standard error alone, so output piped elsewhere stays empty.
        EXPECT_EQ(r.out, "");
        // Qt may say something of its own first (a runtime directory it lacks, for one).
        EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
            << r.err;
    }
}

} // namespace
