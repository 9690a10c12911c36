// brisko-cli run against brisko-board on a pseudo-terminal: plans that pass and fail, self-tests,
// stop-on-failure, a link that fails in the middle, a stop signal, and plans and report files
// refused before anything is connected. The reports are read back as CI systems read them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/cli/cli_board.h"
#include "tests/plans/junit_check.h"
#include "tests/support/json_reader.h"

using namespace clitest;
using testsupport::JsonReader;
using testsupport::JsonValue;

namespace {

// A file that cannot be opened gives an empty text and no failure here; the caller notices when it
// parses or compares the content.
std::string Content(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True for a directory as well as a file, and false for whatever reason stat fails.
bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class CliPlanTest : public CliBoardTest {
protected:
    // A plan file in the test's directory.
    std::string PlanFile(const std::string& text, const std::string& name = "plan.xml")
    {
        const std::string path = m_dir.Path() + "/" + name;
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the CLI is started. A second call with the same name replaces the file.
        std::ofstream(path) << text;
        return path;
    }
    std::string Junit() const { return m_dir.Path() + "/junit.xml"; }
    std::string Json() const { return m_dir.Path() + "/report.json"; }

    // Without a started board the port is COM250, which has no alias in the test's directory, so
    // the connection fails. Both reports are always asked for, and a further run in the same test
    // overwrites them.
    RunResult Run(const std::string& plan, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"run", m_board ? m_board->Port() : "COM250", plan, "--junit", Junit(), "--json", Json()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    }

    // Runs the plan, expecting the exit status and that many lines (padded with empty ones if
    // fewer came, so that a test may look at each).
    std::vector<std::string> RunLines(const std::string& plan, int status, size_t count)
    {
        const RunResult r = Run(plan);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_EQ(r.exitCode, status) << Describe(r);
        EXPECT_TRUE(r.err.empty()) << r.err;
        std::vector<std::string> lines = Lines(r.out);
        EXPECT_EQ(lines.size(), count) << r.out;
        lines.resize(count);
        return lines;
    }

    // A report that does not parse adds a failure with its text and gives a default value in its
    // place.
    JsonValue JsonReport()
    {
        const std::string text = Content(Json());
        const auto json = JsonReader(text).Read();
        EXPECT_TRUE(json) << text;
        return json.value_or(JsonValue{});
    }
};

TEST_F(CliPlanTest, TheExamplePassesOnTheVirtualBoard)
{
    StartBoard();
    const RunResult r = Run(std::string(PLAN_EXAMPLES_DIR) + "/board-check.xml");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<std::string> lines = Lines(r.out);
    // Eight tests, one line each, and the summary.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    // The bound i + 1 leaves out the summary, and does not wrap round as size() - 1 would on an
    // empty list.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("PASS  ", 0), 0u) << lines[i];
    // Compared only up to the opening parenthesis; what stands inside it is left open.
    EXPECT_EQ(lines.back().rfind("Board check: 8 tests, 8 passed, 0 failed (", 0), 0u) << lines.back();
    EXPECT_TRUE(r.err.empty()) << r.err;

    // The counts of a JUnit suite are attributes and are compared as text, those of the JSON
    // report as numbers. Both must tell the same run as the lines on stdout.
    const plantest::JUnitSuite suite = plantest::ReadJUnit(Content(Junit()));
    EXPECT_EQ(suite.name, "Board check");
    EXPECT_EQ(suite.tests, "8");
    EXPECT_EQ(suite.failures, "0");
    EXPECT_EQ(suite.errors, "0");
    ASSERT_EQ(suite.cases.size(), 8u);
    EXPECT_EQ(suite.cases[0].name, "Digital loopback, ports 0 to 5");
    const JsonValue json = JsonReport();
    EXPECT_EQ(*json.Get("result")->Str(), "passed");
    EXPECT_EQ(*json.Get("exit_status")->Int(), 0);
    EXPECT_EQ(*json.Get("port")->Str(), m_board->Port());
    EXPECT_EQ(json.Get("tests")->Array()->size(), 8u);
}

TEST_F(CliPlanTest, AnExpectationThatCannotHoldFailsWithWhatWasExpectedAndSeen)
{
    StartBoard();
    // The board loops output 0 back to input 0, so 0x55 arrives where 0xAA is expected, while 3
    // lies within 2 to 4 for port 1. The bare ampersand in the first name has to come back
    // unchanged from the output and from the JUnit report.
    const std::string plan = PlanFile("<TestPlan name=\"Loopback\">\n"
                                      "  <Test name=\"port 0 & more\">\n"
                                      "    <Write var=\"IO_DIG_OUT[0]\" value=\"0x55\"/>\n"
                                      "    <Expect var=\"IO_DIG_IN[0]\" value=\"0xAA\" timeout-ms=\"200\"/>\n"
                                      "  </Test>\n"
                                      "  <Test name=\"port 1\">\n"
                                      "    <Write var=\"IO_DIG_OUT[1]\" value=\"3\"/>\n"
                                      "    <Expect var=\"IO_DIG_IN[1]\" min=\"2\" max=\"4\"/>\n"
                                      "  </Test>\n"
                                      "</TestPlan>\n");
    const std::vector<std::string> lines = RunLines(plan, 6, 3);
    // One text for all three places: the line on stdout, the JUnit message and the JSON message.
    // Write is step 1 and Expect step 2, on the fourth line of the plan.
    const std::string failure = "step 2 (Expect IO_DIG_IN[0], line 4): expected 0xAA within 200 ms, seen 0x55";
    EXPECT_EQ(lines[0].rfind("FAIL  port 0 & more (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("): " + failure), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("PASS  port 1 (", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Loopback: 2 tests, 1 passed, 1 failed (", 0), 0u) << lines[2];

    const plantest::JUnitSuite suite = plantest::ReadJUnit(Content(Junit()));
    ASSERT_EQ(suite.cases.size(), 2u);
    EXPECT_EQ(suite.cases[0].name, "port 0 & more");
    EXPECT_EQ(suite.cases[0].kind, "failure");
    EXPECT_EQ(suite.cases[0].type, "Expect");
    EXPECT_EQ(suite.cases[0].message, failure);
    EXPECT_EQ(suite.cases[0].text, "expected: 0xAA\nseen: 0x55\n");
    EXPECT_EQ(suite.cases[1].kind, "");

    // Kept in a variable because test and expect below are references into it.
    const JsonValue json = JsonReport();
    EXPECT_EQ(*json.Get("result")->Str(), "failed");
    EXPECT_EQ(*json.Get("exit_status")->Int(), 6);
    const JsonValue& test = (*json.Get("tests")->Array())[0];
    EXPECT_EQ(*test.Get("message")->Str(), failure);
    const JsonValue& expect = (*test.Get("steps")->Array())[1];
    EXPECT_EQ(*expect.Get("expected")->Str(), "0xAA");
    // The report keeps what was expected as written in the plan, but the value seen as a number.
    EXPECT_EQ(*expect.Get("seen")->Int(), 0x55);
    ASSERT_TRUE(expect.Get("values")->Array());
    EXPECT_EQ(*expect.Get("values")->Array()->back().Int(), 0x55);
}

TEST_F(CliPlanTest, SelfTestsEndInTheStateTheBoardGives)
{
    // With one CAN interface can0 exists and can1 does not, and the link is off, so the three
    // tests meet one working and two silent parts.
    StartBoard({"--can", "1", "--no-link"});
    // A state other than OK can be what a test asks for, so the second one passes on NO RESPONSE.
    // The third leaves expect out and is held to OK.
    const std::string plan = PlanFile("<TestPlan name=\"Self-tests\">\n"
                                      "  <Test name=\"can0 works\"><SelfTest test=\"can0\" expect=\"OK\" timeout-s=\"10\"/></Test>\n"
                                      "  <Test name=\"no link\"><SelfTest test=\"link\" expect=\"NO RESPONSE\" timeout-s=\"10\"/></Test>\n"
                                      "  <Test name=\"can1 missing\"><SelfTest test=\"can1\" timeout-s=\"10\"/></Test>\n"
                                      "</TestPlan>\n");
    const std::vector<std::string> lines = RunLines(plan, 6, 4);
    EXPECT_EQ(lines[0].rfind("PASS  can0 works", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("PASS  no link", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("step 1 (SelfTest can1, line 4): expected OK, seen NO RESPONSE"), std::string::npos) << lines[2];
    const JsonValue json = JsonReport();
    const JsonValue& link = (*(*json.Get("tests")->Array())[1].Get("steps")->Array())[0];
    EXPECT_EQ(*link.Get("seen")->Str(), "NO RESPONSE");
    // The report lists the states the self-test went through; the last of them is the one given as
    // seen.
    EXPECT_EQ(*link.Get("states")->Array()->back().Str(), "NO RESPONSE");
}

TEST_F(CliPlanTest, AStopOnFailurePlanRunsNothingAfterTheFirstFailure)
{
    StartBoard();
    // This board has 2 CAN interfaces, so expecting 3 fails at once. The second test could not
    // fail by itself, so its SKIP line can only come from stop-on-failure.
    const std::string plan = PlanFile("<TestPlan name=\"Stops\" stop-on-failure=\"true\">\n"
                                      "  <Test name=\"first\"><Expect var=\"COMM_CAN_COUNT\" value=\"3\"/></Test>\n"
                                      "  <Test name=\"second\"><Wait ms=\"1\"/></Test>\n"
                                      "</TestPlan>\n");
    const std::vector<std::string> lines = RunLines(plan, 6, 3);
    EXPECT_NE(lines[0].find("expected 3, seen 2"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "SKIP  second: not run: the plan stops on failure, and test 'first' failed");
    EXPECT_EQ(lines[2].rfind("Stops: 2 tests, 0 passed, 1 failed, 1 not run (", 0), 0u) << lines[2];
    const plantest::JUnitSuite suite = plantest::ReadJUnit(Content(Junit()));
    EXPECT_EQ(suite.skipped, "1");
    // JUnit calls such a test skipped, the JSON report not-run.
    EXPECT_EQ(*(*JsonReport().Get("tests")->Array())[1].Get("result")->Str(), "not-run");
}

// The run is ended while its second test waits: by the board going away, or by Ctrl-C. Either
// way the reports are written and say which test was running.
TEST_F(CliPlanTest, ARunEndedInTheMiddleSaysWhichTestWasRunning)
{
    for (bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGINT" : "board killed");
        StartBoard();
        // The second test waits a minute, far longer than it takes to end the run from outside, so
        // it is the one running in both rounds.
        const std::string plan = PlanFile("<TestPlan name=\"Ends\">\n"
                                          "  <Test name=\"first\"><Wait ms=\"1\"/></Test>\n"
                                          "  <Test name=\"second\"><Wait ms=\"60000\"/></Test>\n"
                                          "  <Test name=\"third\"><Wait ms=\"1\"/></Test>\n"
                                          "</TestPlan>\n");
        Child cli(BRISKO_CLI_PATH, {"--port-dir", m_dir.Path(), "run", m_board->Port(), plan, "--junit", Junit(), "--json", Json()});
        // The line of the first test is the sign that the run has reached the second; ending the
        // run earlier would put another test in the messages.
        ASSERT_TRUE(cli.ReadUntil([](const std::string& out) { return out.find("PASS  first") != std::string::npos; }))
            << cli.Out() << cli.Err();
        if (signal)
            cli.Signal(SIGINT);
        else
            m_board->Kill();
        const RunResult r = cli.Finish();
        // An interrupted run ends as a shell reports a signal, 128 + SIGINT, which is 130 on
        // Linux. A monitor that is interrupted ends with 0 instead.
        EXPECT_EQ(r.exitCode, signal ? 128 + SIGINT : 3) << Describe(r);
        EXPECT_NE(r.err.find(signal ? "Interrupted" : "Communication failure"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("The run ended in test 'second'"), std::string::npos) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        // PASS, FAIL, SKIP and the summary: a run that is broken off still accounts for each of
        // its three tests.
        ASSERT_EQ(lines.size(), 4u) << r.out;
        EXPECT_NE(lines[1].find("FAIL  second ("), std::string::npos) << r.out;
        EXPECT_NE(lines[1].find("step 1 (Wait 60000 ms, line 3): " + std::string(signal ? "Interrupted" : "Communication failure")),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(lines[2], "SKIP  third: not run: the run ended in test 'second'");

        const plantest::JUnitSuite suite = plantest::ReadJUnit(Content(Junit()));
        ASSERT_EQ(suite.cases.size(), 3u);
        // An error and not a failure: no expectation was wrong, the test could not be carried
        // through.
        EXPECT_EQ(suite.cases[1].kind, "error");
        EXPECT_EQ(suite.cases[1].type, signal ? "Interrupted" : "CommunicationFailure");
        EXPECT_EQ(suite.cases[2].kind, "skipped");
        const JsonValue json = JsonReport();
        EXPECT_EQ(*json.Get("result")->Str(), signal ? "interrupted" : "communication-failure");
        EXPECT_EQ(*json.Get("ended_in")->Str(), "second");
        EXPECT_EQ(*json.Get("exit_status")->Int(), signal ? 128 + SIGINT : 3);
        // The next round starts a new board in the same directory, so the old one is ended first.
        m_board.reset();
    }
}

TEST_F(CliPlanTest, APortThatCannotBeOpenedStillLeavesReports)
{
    // No board is started, so Run falls back to the port that does not exist.
    const std::string plan = PlanFile("<TestPlan name=\"p\"><Test name=\"a\"><Wait ms=\"1\"/></Test><Test name=\"b\"><Wait ms=\"1\"/></Test></TestPlan>");
    const RunResult r = Run(plan);
    ASSERT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("Connection failure!"), std::string::npos) << r.err;
    const plantest::JUnitSuite suite = plantest::ReadJUnit(Content(Junit()));
    ASSERT_EQ(suite.cases.size(), 2u);
    // The first test carries the reason as an error and the rest are skipped, so that a CI system
    // shows a broken run and not an empty one.
    EXPECT_EQ(suite.cases[0].kind, "error");
    EXPECT_EQ(suite.cases[0].type, "ConnectionFailure");
    EXPECT_EQ(suite.cases[0].message.rfind("Connection failure!", 0), 0u) << suite.cases[0].message;
    EXPECT_EQ(suite.cases[1].kind, "skipped");
    EXPECT_EQ(*JsonReport().Get("result")->Str(), "connection-failure");
}

struct Refused {
    std::string plan;
    std::string message; // after "brisko-cli: <path>:"
};

// The message tells the cases apart better than the text of a whole plan would.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.message; }

class CliPlanRefused : public ::testing::TestWithParam<Refused> {};

// No board is there: a plan at fault is refused before any port is opened.
TEST_P(CliPlanRefused, BeforeConnectingWithItsPlaceAndReason)
{
    PortDir dir;
    // The blank in the file name shows that the path is one argument and comes back as it is in
    // the message.
    const std::string path = dir.Path() + "/bad plan.xml";
    std::ofstream(path) << GetParam().plan;
    const std::string junit = dir.Path() + "/junit.xml";
    const RunResult r = RunCli({"--port-dir", dir.Path(), "run", "COM250", path, "--junit", junit});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, "brisko-cli: " + path + ":" + GetParam().message + "\n");
    // A refused plan must not leave a report behind, not even an empty one.
    EXPECT_FALSE(Exists(junit));
}

// Places are line:column, both from 1. Four blanks put the < of an element at column 5; after
// "<Expect " the attribute var starts at 13, after "<Write " at 12. A fault of an attribute points
// at the attribute, a fault of the step at its element, and a missing end tag at the outermost
// element left open.
INSTANTIATE_TEST_SUITE_P(
    Table, CliPlanRefused,
    ::testing::Values(
        Refused{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Check var=\"IO_DIG_IN[0]\"/>\n  </Test>\n</TestPlan>",
                "3:5: element Check: unknown element 'Check'; a step is Write, Expect, SelfTest or Wait"},
        Refused{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Expect var=\"IO_DIG_IN[9]\" value=\"1\"/>\n  </Test>\n</TestPlan>",
                "3:13: element Expect, attribute var: IO_DIG_IN[9]: index out of range 0-5"},
        Refused{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Write var=\"COMM_TEST_STATE\" value=\"1\"/>\n  </Test>\n</TestPlan>",
                "3:12: element Write, attribute var: COMM_TEST_STATE is not writable"},
        Refused{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Expect var=\"RTC_TIME\" min=\"1e3\"/>\n  </Test>\n</TestPlan>",
                "3:28: element Expect, attribute min: bad number '1e3' (decimal or 0x hexadecimal)"},
        Refused{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Expect var=\"RTC_TIME\" timeout-ms=\"10\"/>\n  </Test>\n</TestPlan>",
                "3:5: element Expect: Expect needs a condition: a value, or a min and/or a max"},
        Refused{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n", "1:1: element TestPlan: TestPlan has no end tag: the file ends inside it"}));

TEST_F(CliPlanTest, ReportFilesThatCannotBeWrittenAreRefusedBeforeConnecting)
{
    const std::string plan = PlanFile("<TestPlan name=\"p\"><Test name=\"a\"><Wait ms=\"1\"/></Test></TestPlan>");
    // Taken before the runs, to show at the end that the case naming the plan as its report did
    // not touch it.
    const std::string text = Content(plan);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The fourth case writes one file in two ways, with and without /./, so comparing the two
    // texts would not be enough. The last gives an option with an empty value.
    const Case cases[] = {
        {{"--junit", m_dir.Path() + "/missing/junit.xml"}, "cannot write " + m_dir.Path() + "/missing/junit.xml: No such file or directory"},
        {{"--json", m_dir.Path()}, "cannot write " + m_dir.Path() + ": it is a directory"},
        {{"--junit", plan}, "--junit " + plan + " would overwrite the plan"},
        {{"--junit", Junit(), "--json", m_dir.Path() + "/./junit.xml"}, "--junit and --json name the same file"},
        {{"--junit="}, "option --junit needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Built by hand, because Run adds a --junit and a --json of its own.
        std::vector<std::string> args = {"run", "COM250", plan};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // COM250 cannot be opened, so a run that got as far as connecting would say so. Its
        // absence shows that the report files are checked first.
        EXPECT_EQ(r.err.find("Connection failure"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Content(plan), text);
    // Holds over all the cases: where --junit was fine and only --json was at fault, the first
    // file must not have been created either.
    EXPECT_FALSE(Exists(Junit()));
}

TEST(CliPlanHelp, DocumentsTheCommandItsReportsAndStatus)
{
    const RunResult r = RunCli({"--help"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Pieces of the help text and not the whole, so that its wording may change around them.
    for (const char* word : {"run PORT PLAN [--junit FILE] [--json FILE]", "Test plans (run)", "<SelfTest test=", "stop-on-failure",
                             "6  run: a test of the plan failed", "a plan that cannot be read"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // The plan is missing, so the usage line of this one command is shown, with the status of a
    // usage error.
    const RunResult usage = RunCli({"run", "COM1"});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_NE(usage.err.find("usage: brisko-cli run PORT PLAN [--junit FILE] [--json FILE]"), std::string::npos) << usage.err;
}

} // namespace
