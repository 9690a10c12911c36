// brisko-cli run as a program against brisko-board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "tests/cli/cli_board.h"

using namespace clitest;

namespace {

// Each test runs the CLI as a process of its own and judges it by exit status, stdout and stderr.
// Tests that need a board call StartBoard first, since m_board is null until then, and then go
// through Cli, which points the program at the test's own port directory; usage and help tests
// call RunCli directly. Table-driven fixtures add their arguments to the same path. The statuses
// are 0 for success, 1 for usage, 2 for no connection, 3 for a lost link, 4 for an error answer, 5
// for a self-test that did not end in OK, and 128 plus the signal for an interrupted self-test.
TEST(CliHelp, DocumentsEveryCommandOptionAndStatus)
{
    const RunResult r = RunCli({"--help"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Lines folded into one, so that a phrase wrapped across lines is found as well.
    std::string folded;
    // A newline counts as a space, and a blank is dropped when the last character kept is already
    // a space, so "a\n   b" becomes "a b".
    for (char c : r.out)
        if (!((c == ' ' || c == '\n') && !folded.empty() && folded.back() == ' '))
            folded += c == '\n' ? ' ' : c;
    for (const char* word : {"ports", "read", "watch", "write", "selftest", "--port-dir", "BRISKO_PORT_DIR",
                             "--cycles", "--seconds", "--timeout", "COM<n>", "Exit status", "Connection failure!",
                             "Communication failure", "--format", "--changes", "--version", "ms,name,index,value",
                             "{\"ms\":152,\"name\":\"IO_DIG_IN\",\"index\":0,\"value\":129}", "can0 = comm 1",
                             "twi3 = twi 4", "link = comm 7"})
        EXPECT_NE(folded.find(word), std::string::npos) << word;
    EXPECT_TRUE(r.err.empty());
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Joined
// cuts words after 40 characters and shows unprintable bytes as '?', which keeps the 5000-letter
// case readable.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << "[" << Joined(c.args) << "]"; }

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

// No board and no port is needed: every one of these fails before a port is opened.
TEST_P(CliUsage, IsRefusedWithAMessageAndStatusOne)
{
    const RunResult r = RunCli(GetParam().args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.out.empty()) << Describe(r);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("--help"), std::string::npos) << Describe(r);
}

// Many cases sit just past a limit: COM0 and COM256 around 1 to 255, channel 6 where the outputs
// end at 5, 256 for a byte, 0x10000 for 16 bits, 0x100000000 for 32 bits, and twi 0 and 5 around 1
// to 4. The twenty-digit value does not even fit in 64 bits. Where a good assignment comes before
// a malformed one, the whole command is still refused, so arguments have to be checked before
// anything is sent.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsage,
    ::testing::Values(
        UsageCase{{}, "no command"}, UsageCase{{"frobnicate"}, "unknown command"},
        UsageCase{{"read"}, "missing arguments"}, UsageCase{{"ports", "COM1"}, "too many arguments"},
        UsageCase{{"read", "COM0"}, "bad port"}, UsageCase{{"read", "COM256"}, "bad port"},
        UsageCase{{"read", "/dev/ttyS0"}, "bad port"}, UsageCase{{"read", "COM7/../../x"}, "bad port"},
        UsageCase{{"read", "-3"}, "bad port"}, UsageCase{{"read", "7", "--cycles", "x"}, "--cycles"},
        UsageCase{{"read", "7", "--seconds", "1"}, "watch"}, UsageCase{{"watch", "7", "--seconds"}, "needs a value"},
        UsageCase{{"watch", "7", "--bogus"}, "unknown option"}, UsageCase{{"write", "7"}, "missing arguments"},
        UsageCase{{"write", "7", "NOPE=1"}, "unknown variable"},
        UsageCase{{"write", "7", "IO_DIG_OUT[6]=1"}, "out of range"},
        UsageCase{{"write", "7", "IO_DIG_OUT=1"}, "needs a channel index"},
        UsageCase{{"write", "7", "IO_DIG_OUT[0]=256"}, "too large"},
        UsageCase{{"write", "7", "IO_ANALOG_OUT[0]=0x10000"}, "too large"},
        UsageCase{{"write", "7", "IO_DIG_IN[0]=1"}, "not writable"},
        UsageCase{{"write", "7", "CALIBRATION=1"}, "not writable"},
        UsageCase{{"write", "7", "RTC_TIME[1]=1"}, "no channels"},
        UsageCase{{"write", "7", "RTC_TIME=0x100000000"}, "too large"},
        UsageCase{{"write", "7", "IO_DIG_OUT[0]=1", "IO_DIG_OUT[1]"}, "NAME[index]=VALUE"},
        UsageCase{{"selftest", "7", "xbus", "1"}, "unknown self-test"},
        UsageCase{{"selftest", "7", "comm", "8"}, "bad selection"},
        UsageCase{{"selftest", "7", "twi", "0"}, "bad selection"},
        UsageCase{{"selftest", "7", "twi", "5"}, "bad selection"},
        UsageCase{{"write", "7", std::string("IO_DIG_OUT[\xff\x01]=1", 17)}, "bad channel index"},
        UsageCase{{"write", "7", std::string(5000, 'A') + "=1"}, "unknown variable"},
        UsageCase{{"read", "/dev/ttyUSB0"}, "/dev/ttyUSB0 is COM33"},
        UsageCase{{"write", "7", "IO_DIG_OUT[0]=99999999999999999999"}, "too large"},
        UsageCase{{"selftest", "7", "uart4"}, "unknown self-test"},
        UsageCase{{"watch", "7", "--format", "yaml"}, "for --format"},
        UsageCase{{"read", "7", "--changes"}, "belongs to the watch command"}));

TEST_F(CliBoardTest, PortsListsTheBoardsAlias)
{
    StartBoard();
    const RunResult r = Cli({"ports"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The closing tab makes the device match as a whole field: without it /dev/pts/1 would also
    // match /dev/pts/12.
    const std::string expected = m_board->Port() + "\t" + m_board->Device() + "\t";
    bool found = false;
    for (const std::string& line : Lines(r.out)) {
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        // Every line must be COM<n>, a device that is not empty and a last field, split by exactly
        // two tabs. For "COM7\t/dev/pts/3\talias" tab1 is 4 and tab2 is 15, so the number is the
        // one character from position 3. The test for a missing tab1 comes before the substr that
        // uses it.
        EXPECT_TRUE(line.rfind("COM", 0) == 0 && tab1 != std::string::npos && Digits(line.substr(3, tab1 - 3)) &&
                    tab2 != std::string::npos && tab2 > tab1 + 1 && line.find('\t', tab2 + 1) == std::string::npos)
            << line;
        found = found || line.rfind(expected, 0) == 0;
    }
    EXPECT_TRUE(found) << r.out;
}

TEST_F(CliBoardTest, PortDirectoryCanComeFromTheEnvironment)
{
    StartBoard();
    // RunCli is called directly because Cli would add --port-dir, and the variable would then not
    // be what leads to the board.
    const RunResult r = RunCli({"ports"}, {"BRISKO_PORT_DIR=" + m_dir.Path()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find(m_board->Port() + "\t" + m_board->Device()), std::string::npos) << r.out;
    const RunResult read = RunCli({"read", std::to_string(m_board->Com())}, {"BRISKO_PORT_DIR=" + m_dir.Path()});
    EXPECT_EQ(read.exitCode, 0) << Describe(read);
}

TEST_F(CliBoardTest, ReadPrintsEveryFirstRunVariableOnceInCatalogueOrder)
{
    // The options give the variables values that can be told apart: a board started without --can
    // reports two CAN channels, so reading 1 shows that the value came from this board's setup.
    StartBoard({"--can", "1", "--uart", "3", "--no-link", "--twi", "2", "--rtc", "1000000", "--calibration", "5"});
    const RunResult r = Cli({"read", m_board->Port(), "--cycles", "3"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    std::vector<std::string> expectedOrder;
    // Appends NAME[0] to NAME[count-1], the form in which the CLI prints a variable with channels.
    auto channels = [&](const char* name, int count) {
        for (int i = 0; i < count; ++i)
            expectedOrder.push_back(std::string(name) + "[" + std::to_string(i) + "]");
    };
    channels("IO_DIG_IN", 6);
    channels("IO_DIG_OUT", 6);
    channels("IO_ANALOG_IN", 24);
    channels("IO_ANALOG_OUT", 8);
    for (const char* name : {"RTC_TIME", "COMM_UART_COUNT", "COMM_CAN_COUNT", "COMM_TEST_STATE", "COMM_TEST_SELECT",
                             "XBUS_TEST", "COMM_LINK_PRESENT", "CALIBRATION", "TWI_TEST_SELECT", "TWI_DEVICE_COUNT",
                             "TWI_TEST_STATE"})
        expectedOrder.push_back(name);
    // 6 + 6 + 24 + 8 channels make 44, and the 11 variables without channels bring it to 55. This
    // checks the test's own list before it is compared with the output.
    ASSERT_EQ(expectedOrder.size(), 55u);

    std::vector<std::string> names;
    // The names come from the raw lines, not from Values: a map sorts its keys and merges repeats,
    // which would hide a wrong order or a variable printed twice.
    for (const std::string& line : Lines(r.out))
        names.push_back(line.substr(0, line.find('=')));
    EXPECT_EQ(names, expectedOrder) << r.out;

    // Indexing this map yields 0 for a name that is absent, so the zero checks below rely on the
    // comparison of names above to prove that the variables were printed.
    std::map<std::string, uint64_t> v = Values(r.out);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v["IO_DIG_OUT[" + std::to_string(i) + "]"], 0u);
        EXPECT_EQ(v["IO_DIG_IN[" + std::to_string(i) + "]"], 0u);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v["IO_ANALOG_OUT[" + std::to_string(i) + "]"], 0u);
        EXPECT_EQ(v["IO_ANALOG_IN[" + std::to_string(i) + "]"], 0u);
    }
    // Only the first eight analog inputs have an output of the same index. The others have no
    // fixed value here, so they are only held to the 16-bit range.
    for (int i = 8; i < 24; ++i)
        EXPECT_LE(v["IO_ANALOG_IN[" + std::to_string(i) + "]"], 65535u);
    // The clock may move on between the start of the board and the read, so anything from 1000000
    // to 1000119 passes.
    EXPECT_GE(v["RTC_TIME"], 1000000u);
    EXPECT_LT(v["RTC_TIME"], 1000000u + 120);
    EXPECT_EQ(v["COMM_UART_COUNT"], 3u);
    EXPECT_EQ(v["COMM_CAN_COUNT"], 1u);
    EXPECT_EQ(v["COMM_LINK_PRESENT"], 0u);
    EXPECT_EQ(v["TWI_DEVICE_COUNT"], 2u);
    // The calibration number is found shifted up by 21 bits: 5 reads back as 10485760.
    EXPECT_EQ(v["CALIBRATION"], 5u << 21);
    EXPECT_EQ(v["XBUS_TEST"], 1u);
    EXPECT_EQ(v["COMM_TEST_SELECT"], 0u);
    EXPECT_EQ(v["COMM_TEST_STATE"], 0u);
    EXPECT_EQ(v["TWI_TEST_SELECT"], 0u);
    EXPECT_EQ(v["TWI_TEST_STATE"], 0u);
}

TEST_F(CliBoardTest, ReadWithoutSteadyCyclesStillReadsEverythingOnce)
{
    StartBoard({"--no-xbus"});
    // The port is given as a bare number here, which the CLI takes as well as the COM name.
    const RunResult r = Cli({"read", std::to_string(m_board->Com()), "--cycles", "0"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const auto v = Values(r.out);
    // Values files a line it cannot parse under a key of its own, so a stray line would push the
    // size past 55.
    EXPECT_EQ(v.size(), 55u) << r.out;
    EXPECT_EQ(v.at("XBUS_TEST"), 0u);
}

TEST_F(CliBoardTest, WrittenOutputsComeBackOnTheInputs)
{
    StartBoard();
    // Hexadecimal and decimal values are mixed on purpose, and IO_DIG_OUT[0] is given twice with
    // different values so that the order of sending shows in the result.
    const RunResult w = Cli({"write", m_board->Port(), "IO_DIG_OUT[3]=0x80", "IO_ANALOG_OUT[2]=4660",
                             "RTC_TIME=5000", "IO_DIG_OUT[0]=1", "IO_DIG_OUT[0]=0xA5"});
    ASSERT_EQ(w.exitCode, 0) << Describe(w);
    EXPECT_TRUE(w.out.empty()) << w.out;

    // The read is a new process with a new connection, so the values it prints must have been kept
    // by the board.
    const RunResult r = Cli({"read", m_board->Port()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::map<std::string, uint64_t> v = Values(r.out);
    EXPECT_EQ(v["IO_DIG_OUT[3]"], 0x80u);
    EXPECT_EQ(v["IO_DIG_IN[3]"], 0x80u);
    EXPECT_EQ(v["IO_ANALOG_OUT[2]"], 4660u);
    EXPECT_EQ(v["IO_ANALOG_IN[2]"], 4660u);
    // The later of two writes of one variable wins: they went out in the order given.
    EXPECT_EQ(v["IO_DIG_OUT[0]"], 0xA5u);
    EXPECT_EQ(v["IO_DIG_IN[0]"], 0xA5u);
    EXPECT_GE(v["RTC_TIME"], 5000u);
    EXPECT_LT(v["RTC_TIME"], 5000u + 120);
    // Channels 0 and 3 were written; a write that landed on a wrong channel would show up in one
    // of these.
    for (int i : {1, 2, 4, 5})
        EXPECT_EQ(v["IO_DIG_IN[" + std::to_string(i) + "]"], 0u) << i;
}

// One row: options for the board, the words after the port on the selftest command line, the state
// expected on stdout and the exit status.
struct SelfTestCase {
    std::vector<std::string> board;
    std::vector<std::string> test;
    const char* state;
    int exitCode;
};

void PrintTo(const SelfTestCase& c, std::ostream* os)
{
    *os << "board [" << Joined(c.board) << "] selftest [" << Joined(c.test) << "]";
}

// WithParamInterface is used because CliBoardTest already derives from ::testing::Test;
// TestWithParam would bring in a second copy of that base.
class CliSelfTest : public CliBoardTest, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(CliSelfTest, PrintsTheFinalState)
{
    StartBoard(GetParam().board);
    std::vector<std::string> args{"selftest", m_board->Port()};
    args.insert(args.end(), GetParam().test.begin(), GetParam().test.end());
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << Describe(r);
    // The state is the whole of stdout, also when the test did not pass and the status is 5.
    EXPECT_EQ(r.out, std::string(GetParam().state) + "\n") << Describe(r);
}

// NO RESPONSE rows select a channel the board was started without. --fail-twi counts from 0 while
// the CLI counts from 1, so --fail-twi 0 makes "twi 1" fail; --fail-comm uses the CLI's own
// numbers. The last row relies on a later --test-time overriding the 300 that StartBoard puts in
// front, so that the CLI's timeout of 2 runs out first and the state is still Running.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSelfTest,
    ::testing::Values(SelfTestCase{{}, {"comm", "1"}, "OK", 0}, SelfTestCase{{}, {"comm", "7"}, "OK", 0},
                      SelfTestCase{{}, {"twi", "2"}, "OK", 0},
                      SelfTestCase{{"--can", "0"}, {"comm", "1"}, "NO RESPONSE", 5},
                      SelfTestCase{{"--no-link"}, {"comm", "7"}, "NO RESPONSE", 5},
                      SelfTestCase{{"--uart", "1"}, {"comm", "4"}, "NO RESPONSE", 5},
                      SelfTestCase{{"--twi", "1"}, {"twi", "2"}, "NO RESPONSE", 5},
                      SelfTestCase{{"--fail-comm", "3"}, {"comm", "3"}, "ERROR", 5},
                      SelfTestCase{{"--fail-twi", "0"}, {"twi", "1"}, "ERROR", 5},
                      SelfTestCase{{"--test-time", "600000"}, {"comm", "1", "--timeout", "2"}, "Running", 5}));

TEST_F(CliBoardTest, SelfTestIgnoresTheStateOfTheTestBefore)
{
    StartBoard({"--fail-comm", "1"});
    const RunResult first = Cli({"selftest", m_board->Port(), "comm", "2"});
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    // The run before left OK on the board. A CLI that took the first state it read would report
    // that, not the ERROR of its own test; the third run checks the same thing the other way
    // round.
    const RunResult second = Cli({"selftest", m_board->Port(), "comm", "1"});
    EXPECT_EQ(second.exitCode, 5) << Describe(second);
    EXPECT_EQ(second.out, "ERROR\n");
    const RunResult again = Cli({"selftest", m_board->Port(), "comm", "2"});
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
}

TEST_F(CliBoardTest, APortWithoutDeviceIsAConnectionFailure)
{
    // No board is started, so the port directory is empty and COM150 leads nowhere.
    const RunResult r = Cli({"read", "COM150"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("Connection failure!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("COM150"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

class CliLinkFailure : public CliBoardTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CliLinkFailure, BoardThatStopsAnsweringEndsInCommunicationFailure)
{
    // The board is there and its port opens, but it answers nothing, which is why the status is 3
    // and not the 2 of a failed connection.
    StartBoard({"--drop-after", "0"});
    std::vector<std::string> args = GetParam();
    // The port belongs right after the command word: {"read", "--timeout", "60"} becomes read,
    // port, --timeout, 60. The parameter must therefore hold at least the command.
    args.insert(args.begin() + 1, m_board->Port());
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_EQ(r.err, "Communication failure\n") << Describe(r);
    // Six sends 100 ms apart: far sooner than any of the commands' own time limits.
    EXPECT_LT(r.elapsed, std::chrono::seconds(20)) << Describe(r);
}

// A timeout of 60 lies well beyond the 20 seconds allowed above, so a quick end can only come from
// noticing the dead link.
INSTANTIATE_TEST_SUITE_P(Commands, CliLinkFailure,
                         ::testing::Values(std::vector<std::string>{"read", "--timeout", "60"},
                                           std::vector<std::string>{"watch"},
                                           std::vector<std::string>{"write", "IO_DIG_OUT[0]=1", "--timeout", "60"},
                                           std::vector<std::string>{"selftest", "comm", "1", "--timeout", "60"}));

TEST_F(CliBoardTest, LinkFailureAfterSomeAnswers)
{
    StartBoard({"--drop-after", "2"});
    const RunResult r = Cli({"read", m_board->Port(), "--timeout", "60"});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_EQ(r.err, "Communication failure\n") << Describe(r);
    // The answers that did arrive are not printed: a read that fails part way leaves stdout empty.
    EXPECT_TRUE(r.out.empty());
}

// One row: options for the board, a command without its port, and the error code as the CLI prints
// it, 0x and four hex digits.
struct RefusalCase {
    std::vector<std::string> board;
    std::vector<std::string> command;
    const char* code;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << "board [" << Joined(c.board) << "] cli [" << Joined(c.command) << "]";
}

class CliRefusal : public CliBoardTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliRefusal, ErrorAnswerEndsWithItsCode)
{
    StartBoard(GetParam().board);
    std::vector<std::string> args = GetParam().command;
    args.insert(args.begin() + 1, m_board->Port());
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 4) << Describe(r);
    EXPECT_NE(r.err.find(std::string("error code ") + GetParam().code), std::string::npos) << Describe(r);
}

// These commands pass the CLI's own checks, which would end in status 1, and are refused by the
// board. In the third row the first write is accepted and the second one draws the error. 0x00EE
// is what the board sends when --error-every is given without --error-code.
INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusal,
    ::testing::Values(RefusalCase{{}, {"write", "XBUS_TEST=0"}, "0x0005"},
                      RefusalCase{{"--no-xbus"}, {"write", "XBUS_TEST=1"}, "0x0003"},
                      RefusalCase{{}, {"write", "IO_DIG_OUT[0]=1", "COMM_TEST_SELECT=9"}, "0x0005"},
                      RefusalCase{{"--error-every", "1", "--error-code", "0x1234"}, {"write", "IO_DIG_OUT[0]=1"},
                                  "0x1234"},
                      RefusalCase{{"--error-every", "1"}, {"read"}, "0x00EE"},
                      RefusalCase{{"--error-every", "1"}, {"selftest", "twi", "1"}, "0x00EE"}));

TEST_F(CliBoardTest, RefusedWriteNamesTheVariable)
{
    StartBoard();
    // The refused write stands between two good ones, so the read afterwards shows both what was
    // done before it and what was held back.
    const RunResult r = Cli({"write", m_board->Port(), "IO_DIG_OUT[1]=7", "XBUS_TEST=4", "IO_DIG_OUT[2]=9"});
    EXPECT_EQ(r.exitCode, 4) << Describe(r);
    EXPECT_NE(r.err.find("XBUS_TEST=4"), std::string::npos) << r.err;
    const auto v = Values(Cli({"read", m_board->Port()}).out);
    // An accepted write is not undone when a later one is refused.
    EXPECT_EQ(v.at("IO_DIG_OUT[1]"), 7u);
    EXPECT_EQ(v.at("IO_DIG_OUT[2]"), 0u) << "writes after a refused one are not sent";
}

TEST_F(CliBoardTest, WatchPrintsValuesWithTheirTimeForTheSecondsAsked)
{
    StartBoard({"--notices", "50"});
    const RunResult r = Cli({"watch", m_board->Port(), "--seconds", "1"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    uint64_t last = 0;
    std::map<std::string, int> seen;
    for (const std::string& line : Lines(r.out)) {
        const size_t space = line.find(' ');
        std::string name;
        uint64_t value = 0;
        // A line looks like "152 IO_DIG_IN[0]=129". This has to be an ASSERT, because the stoull
        // below throws on text that is not a number.
        ASSERT_TRUE(space != std::string::npos && Digits(line.substr(0, space)) &&
                    SplitValue(line.substr(space + 1), &name, &value))
            << line;
        const uint64_t ms = std::stoull(line.substr(0, space));
        // Equal times are allowed, since several values can fall within one millisecond.
        EXPECT_GE(ms, last) << line;
        last = ms;
        ++seen[name];
    }
    EXPECT_LE(last, 1000u + 500) << "a value after the watch's end";
    // The first-run read alone brings 55 different variables; the steady polling repeats them.
    EXPECT_GE(seen.size(), 55u);
    // Once can come from the first read alone; a second time shows that the watch went on
    // reporting.
    EXPECT_GE(seen["IO_DIG_IN[0]"], 2);
}

TEST_F(CliBoardTest, WatchEndsWhenItsReaderGoesAway)
{
    StartBoard();
    // Child is used directly because Cli returns only when the program has ended, and this watch,
    // given no --seconds, must still be running while the test acts on it.
    Child watch(BRISKO_CLI_PATH, {"--port-dir", m_dir.Path(), "watch", m_board->Port()});
    // The first full line proves that the watch is connected and printing before its reader is
    // taken away.
    ASSERT_TRUE(watch.ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }))
        << watch.Err();
    watch.CloseOut();
    const RunResult r = watch.Finish();
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. Status
    // 0 shows that the watch ends in an orderly way instead.
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(Cli({"read", m_board->Port()}).exitCode, 0) << "the port was given back";
}

// A board ended by SIGKILL leaves its alias behind, and Linux gives its pseudo-terminal number to
// the next terminal opened: here another board's. The alias must not lead to that board.
TEST_F(CliBoardTest, AliasOfAKilledBoardIsRefusedUnlistedAndTakenOver)
{
    StartBoard();
    // Number, name and device are copied now because the dead board's alias is compared with them
    // to the end of the test.
    const unsigned com = m_board->Com();
    const std::string port = m_board->Port();
    const std::string device = m_board->Device();
    m_board->Kill();
    // is_symlink looks at the link itself; a check that followed it would depend on whether the
    // device still exists.
    ASSERT_TRUE(std::filesystem::is_symlink(m_dir.Path() + "/" + port));
    // The other boards get a directory of their own, so they cannot touch the alias under test.
    PortDir elsewhere;
    std::vector<std::unique_ptr<BoardProcess>> others;
    ASSERT_TRUE(testsupport::UntilDeviceExists(device, [&] {
        // Boards started earlier stay alive in the vector and keep their terminals, so each new
        // one has to take another number until the dead board's device is in use again.
        others.push_back(std::make_unique<BoardProcess>(elsewhere.Path()));
        return others.back()->Ready();
    }));

    // The second attempt shows that a refusal leaves things as they were: the same alias is
    // refused again with the same text.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const RunResult r = Cli({"read", port});
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_TRUE(r.out.empty()) << Describe(r);
        EXPECT_EQ(r.err, "Connection failure!\nno such device: " + port + " was left by a board that has ended\n");
    }
    EXPECT_EQ(Cli({"ports"}).out.find(port + "\t"), std::string::npos);

    // Asking for the same COM number forces the new board to replace the stale alias instead of
    // choosing a free one.
    BoardProcess successor(m_dir.Path(), {"--com", std::to_string(com)});
    ASSERT_TRUE(successor.Ready()) << successor.Diagnostics();
    EXPECT_EQ(successor.Com(), com);
    const RunResult ports = Cli({"ports"});
    EXPECT_NE(ports.out.find(port + "\t" + successor.Device() + "\talias\n"), std::string::npos) << ports.out;
    EXPECT_EQ(Cli({"read", port}).exitCode, 0);
}

// An alias made by hand has no owner record and works as it always has.
TEST_F(CliBoardTest, HandMadeAliasStillWorks)
{
    StartBoard();
    const std::string alias = m_dir.Path() + "/COM7";
    // The device now has two names, the board's own alias and COM7, and only the first was made by
    // the board.
    ASSERT_EQ(symlink(m_board->Device().c_str(), alias.c_str()), 0);
    const RunResult r = Cli({"read", "COM7"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("COMM_CAN_COUNT=2\n"), std::string::npos) << r.out;
    EXPECT_NE(Cli({"ports"}).out.find("COM7\t" + m_board->Device() + "\talias\n"), std::string::npos);
}

TEST(CliPortDir, UnusableDirectoryIsNamed)
{
    PortDir dir;
    // Mode 0755 opens the directory to other users for reading. The CLI then ignores its aliases
    // and says so, but listing ports still succeeds.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const RunResult r = RunCli({"--port-dir", dir.Path(), "ports"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.err.find(dir.Path() + " are ignored"), std::string::npos) << r.err;
    // A missing directory gets the same notice, and the read then fails as a connection, not as a
    // usage error.
    const RunResult missing = RunCli({"--port-dir", dir.Path() + "/none", "read", "COM200"});
    EXPECT_EQ(missing.exitCode, 2) << Describe(missing);
    EXPECT_NE(missing.err.find("are ignored"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("Connection failure!"), std::string::npos) << missing.err;
}

class CliInterrupt : public CliBoardTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliInterrupt, WatchDisconnectsCleanlyAndFreesThePort)
{
    StartBoard();
    Child watch(BRISKO_CLI_PATH, {"--port-dir", m_dir.Path(), "watch", m_board->Port()});
    // Once a line has come out, the watch holds the port, so neither the competing read nor the
    // signal can arrive too early.
    ASSERT_TRUE(watch.ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }))
        << watch.Err();

    // While the watch holds the port, nobody else gets it.
    const RunResult busy = Cli({"read", m_board->Port()});
    EXPECT_EQ(busy.exitCode, 2) << Describe(busy);
    EXPECT_NE(busy.err.find("Connection failure!\n"), std::string::npos) << busy.err;
    EXPECT_GT(busy.err.size(), std::string("Connection failure!\n").size()) << "a reason follows";

    watch.Signal(GetParam());
    const RunResult r = watch.Finish();
    // For a watch, a signal is the normal way to end, hence 0; an interrupted self-test reports
    // 128 plus the signal instead.
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;

    const RunResult after = Cli({"read", m_board->Port()});
    EXPECT_EQ(after.exitCode, 0) << Describe(after);
}

// Whether the process has the device open, seen from outside without touching the port.
bool HoldsDevice(pid_t pid, const std::string& device)
{
    // With an error code, a process that is already gone gives an empty range instead of an
    // exception, and the answer is false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor may be closed between listing and reading it; read_symlink then returns an
        // empty path, which does not match the device.
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == device)
            return true;
    }
    return false;
}

// Tests the condition before the clock, so one that already holds returns true at once. After
// kRunDeadline it gives up and returns false, which the caller must check.
template <class Pred>
bool WaitUntil(Pred done)
{
    const auto end = Clock::now() + kRunDeadline;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        // Polling no descriptors is simply a sleep of 2 ms.
        poll(nullptr, 0, 2);
    }
    return true;
}

TEST_P(CliInterrupt, SelfTestStopsWaitingAndReportsTheSignal)
{
    StartBoard({"--test-time", "600000"});
    Child test(BRISKO_CLI_PATH, {"--port-dir", m_dir.Path(), "selftest", m_board->Port(), "comm", "1"});
    // A self-test prints nothing until it ends, so the open device is the sign that the program is
    // under way.
    ASSERT_TRUE(WaitUntil([&] { return HoldsDevice(test.Pid(), m_board->Device()); }));
    test.Signal(GetParam());
    const RunResult r = test.Finish();
    // The shell's convention for a death by signal: 130 for SIGINT and 143 for SIGTERM.
    EXPECT_EQ(r.exitCode, 128 + GetParam()) << Describe(r);
    EXPECT_EQ(r.err, "Interrupted\n") << Describe(r);

    // The board's own test is still running at this point; the port must be usable all the same.
    const RunResult after = Cli({"read", m_board->Port()});
    EXPECT_EQ(after.exitCode, 0) << Describe(after);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt, ::testing::Values(SIGINT, SIGTERM));

} // namespace
