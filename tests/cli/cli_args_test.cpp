// The command line of brisko-cli and its help text, in process.
#include <gtest/gtest.h>

#include "board/catalogue.h"
#include "cli/cli_args.h"

namespace {

// An empty port means that the text must be refused.
struct PortCase {
    const char* text;
    std::optional<unsigned> port;
};

TEST(CliParsePort, TakesOnlyTheNumber)
{
    // The COM prefix is optional and its case does not matter, but the rest must be digits to the
    // end, without sign or blanks. Leading zeros are fine, so 007 is 7. The range is 1 to 255, and
    // the twenty-digit number must be refused, not wrapped into the range.
    const PortCase cases[] = {
        {"COM7", 7},        {"7", 7},        {"com12", 12},      {"Com255", 255}, {"COM1", 1},
        {"007", 7},         {"COM0", {}},    {"0", {}},          {"COM256", {}},  {"256", {}},
        {"", {}},           {"COM", {}},     {"COM-1", {}},      {"COM+1", {}},   {" 7", {}},
        {"7 ", {}},         {"COM7x", {}},   {"xyz7", {}},       {"/dev/ttyS0", {}}, {"COM7/../x", {}},
        {"99999999999999999999", {}}, {"COM1e2", {}},
    };
    for (const PortCase& c : cases)
        EXPECT_EQ(CliParsePort(c.text), c.port) << c.text;
}

// Shared by the plain values and the seconds, where the expected value is in milliseconds. An
// empty value means that the text must be refused.
struct ValueCase {
    const char* text;
    std::optional<uint32_t> value;
};

TEST(CliParseValue, DecimalOrHexadecimalOf32Bits)
{
    // Leading zeros do not make a number octal: 00012 is 12. The largest value is 4294967295, and
    // one more is refused in either notation instead of wrapping to 0.
    const ValueCase cases[] = {
        {"0", 0u},          {"128", 128u},         {"0x80", 0x80u},     {"0X80", 0x80u},       {"0xff", 0xFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu}, {"4294967295", 0xFFFFFFFFu}, {"00012", 12u}, {"4294967296", {}},
        {"0x100000000", {}}, {"0x", {}},           {"", {}},            {"-1", {}},            {"+1", {}},
        {"1.5", {}},        {"0x1g", {}},          {"12a", {}},         {" 1", {}},            {"0b101", {}},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(CliParseValue(c.text), c.value) << c.text;
}

TEST(CliParseSeconds, WholeSecondsOrUpToMilliseconds)
{
    // The result is in milliseconds: 1.25 gives 1000 + 250. A point needs digits on both sides and
    // at most three after it. The upper limit of 1000000 seconds is 1000000000 milliseconds, which
    // still fits in 32 bits.
    const ValueCase cases[] = {
        {"0", 0u},  {"2", 2000u}, {"0.5", 500u}, {"1.25", 1250u}, {"3.001", 3001u}, {"1000000", 1000000000u},
        {"1000001", {}}, {"1.0001", {}}, {"1.", {}}, {".5", {}}, {"-1", {}}, {"1e3", {}}, {"", {}}, {"a", {}},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(CliParseSeconds(c.text), c.value) << c.text;
}

// One assignment and its outcome. When ok is false, the fields from number to value are not
// compared and only the message counts.
struct AssignmentCase {
    const char* text;
    bool ok;
    uint16_t number;
    uint8_t index;
    uint8_t size;
    uint32_t value;
    const char* message; // part of the error when not ok
};

TEST(CliParseAssignment, ResolvesAgainstTheCatalogue)
{
    // The good rows lead to number, index, size and value, the size coming from the catalogue. The
    // bad rows tell apart an index that is no decimal number ("bad channel index") from one that
    // is a number but too high ("out of range"), so 64 must not be cut to the six index bits and
    // pass as channel 0.
    const AssignmentCase cases[] = {
        {"IO_DIG_OUT[3]=0x80", true, IO_DIG_OUT, 3, 1, 0x80, ""},
        {"IO_DIG_OUT[5]=255", true, IO_DIG_OUT, 5, 1, 255, ""},
        {"IO_ANALOG_OUT[7]=65535", true, IO_ANALOG_OUT, 7, 2, 65535, ""},
        {"RTC_TIME=0xFFFFFFFF", true, RTC_TIME, 0, 4, 0xFFFFFFFF, ""},
        {"RTC_TIME[0]=5", true, RTC_TIME, 0, 4, 5, ""},
        {"COMM_TEST_SELECT=7", true, COMM_TEST_SELECT, 0, 1, 7, ""},
        {"TWI_TEST_SELECT=4", true, TWI_TEST_SELECT, 0, 1, 4, ""},
        {"XBUS_TEST=2", true, XBUS_TEST, 0, 1, 2, ""},
        {"IO_DIG_OUT[6]=1", false, 0, 0, 0, 0, "out of range 0-5"},
        {"IO_ANALOG_OUT[8]=1", false, 0, 0, 0, 0, "out of range 0-7"},
        {"IO_DIG_OUT=1", false, 0, 0, 0, 0, "needs a channel index"},
        {"IO_DIG_OUT[0]=256", false, 0, 0, 0, 0, "too large"},
        {"IO_ANALOG_OUT[0]=65536", false, 0, 0, 0, 0, "too large"},
        {"RTC_TIME[1]=1", false, 0, 0, 0, 0, "no channels"},
        {"IO_DIG_IN[0]=1", false, 0, 0, 0, 0, "not writable"},
        {"CALIBRATION=1", false, 0, 0, 0, 0, "not writable"},
        {"TWI_TEST_STATE=1", false, 0, 0, 0, 0, "not writable"},
        {"io_dig_out[0]=1", false, 0, 0, 0, 0, "unknown variable"},
        {"=1", false, 0, 0, 0, 0, "unknown variable"},
        {"IO_DIG_OUT[0]", false, 0, 0, 0, 0, "NAME[index]=VALUE"},
        {"IO_DIG_OUT[0]=", false, 0, 0, 0, 0, "bad value"},
        {"IO_DIG_OUT[0]=x", false, 0, 0, 0, 0, "bad value"},
        {"IO_DIG_OUT[]=1", false, 0, 0, 0, 0, "bad channel index"},
        {"IO_DIG_OUT[-1]=1", false, 0, 0, 0, 0, "bad channel index"},
        {"IO_DIG_OUT[0x1]=1", false, 0, 0, 0, 0, "bad channel index"},
        {"IO_DIG_OUT[1=1", false, 0, 0, 0, 0, "bad channel index"},
        {"IO_DIG_OUT[99999999999]=1", false, 0, 0, 0, 0, "bad channel index"},
        {"IO_DIG_OUT[64]=1", false, 0, 0, 0, 0, "out of range"},
        // Too large is too large for every size, however many digits.
        {"IO_DIG_OUT[0]=0x1FF", false, 0, 0, 0, 0, "too large for IO_DIG_OUT (1 byte, at most 255)"},
        {"IO_ANALOG_OUT[0]=99999999999999999999999", false, 0, 0, 0, 0, "too large for IO_ANALOG_OUT (2 bytes"},
        {"RTC_TIME=4294967296", false, 0, 0, 0, 0, "too large for RTC_TIME (4 bytes, at most 4294967295)"},
        {"RTC_TIME=0x100000000", false, 0, 0, 0, 0, "too large"},
        {"RTC_TIME=0xFFFFFFFFFFFFFFFFFFFF", false, 0, 0, 0, 0, "too large"},
        // Blanks around the name, the sign and the value.
        {"IO_DIG_OUT[3] = 0x80", true, IO_DIG_OUT, 3, 1, 0x80, ""},
        {" RTC_TIME\t=\t5 ", true, RTC_TIME, 0, 4, 5, ""},
        {"IO_DIG_OUT[3]= 7", true, IO_DIG_OUT, 3, 1, 7, ""},
        {"IO_DIG_OUT[3] =", false, 0, 0, 0, 0, "bad value"},
        {"IO_DIG_OUT [3]=1", false, 0, 0, 0, 0, "unknown variable"},
        {"IO_DIG_OUT[3]=1 2", false, 0, 0, 0, 0, "bad value"},
    };
    for (const AssignmentCase& c : cases) {
        std::string error;
        const auto a = CliParseAssignment(c.text, &error);
        // Stops the test on a mismatch, because the lines below read the result through the
        // optional, which must hold a value there.
        ASSERT_EQ(a.has_value(), c.ok) << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(a->number, c.number) << c.text;
            EXPECT_EQ(a->index, c.index) << c.text;
            EXPECT_EQ(a->size, c.size) << c.text;
            EXPECT_EQ(a->value, c.value) << c.text;
        } else {
            // Looks for a part of the error, so the wording around it may change without touching
            // the table.
            EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(CliParse, GoodCommandLines)
{
    // The port is 0 for the commands that take none.
    struct Case {
        std::vector<std::string> argv;
        CliCommand command;
        unsigned port;
    };
    // Help and version win over a bad port in the same line, so "read bad -h" is a good command
    // line. Options may stand before or after the command, with their value as the next word or
    // after "=".
    const Case cases[] = {
        {{"ports"}, CliCommand::kPorts, 0},
        {{"--help"}, CliCommand::kHelp, 0},
        {{"read", "bad", "-h"}, CliCommand::kHelp, 0},
        {{"read", "COM7"}, CliCommand::kRead, 7},
        {{"--port-dir", "/x", "read", "9"}, CliCommand::kRead, 9},
        {{"watch", "COM200", "--seconds", "0.5"}, CliCommand::kWatch, 200},
        {{"write", "3", "IO_DIG_OUT[0]=1"}, CliCommand::kWrite, 3},
        {{"selftest", "COM4", "twi", "4", "--timeout=2"}, CliCommand::kSelfTest, 4},
        {{"selftest", "COM4", "uart2"}, CliCommand::kSelfTest, 4},
        {{"--version"}, CliCommand::kVersion, 0},
        {{"read", "bad", "--version"}, CliCommand::kVersion, 0},
    };
    for (const Case& c : cases) {
        const CliParseResult r = CliParse(c.argv);
        ASSERT_TRUE(r.ok) << c.argv[0] << ": " << r.error;
        EXPECT_EQ(r.args.command, c.command) << c.argv[0];
        EXPECT_EQ(r.args.port, c.port) << c.argv[0];
    }
}

TEST(CliParse, ReadOptions)
{
    CliParseResult r = CliParse({"read", "COM7"});
    ASSERT_TRUE(r.ok);
    // The defaults: one cycle, and a timeout left empty rather than 0, so that not given can be
    // told from a given value.
    EXPECT_EQ(r.args.cycles, 1u);
    EXPECT_FALSE(r.args.timeoutMs);
    EXPECT_TRUE(r.args.portDir.empty());

    // Options stand before, between and after the arguments here, in both spellings. The timeout
    // of 1.5 seconds arrives as 1500 milliseconds, and the second --cycles replaces the 0 of the
    // first.
    r = CliParse({"--cycles=0", "read", "--port-dir=/tmp/p", "COM7", "--timeout", "1.5", "--cycles", "12"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.args.cycles, 12u) << "the last one counts";
    EXPECT_EQ(r.args.timeoutMs, 1500u);
    EXPECT_EQ(r.args.portDir, "/tmp/p");
}

TEST(CliParse, FormatsAndChanges)
{
    CliParseResult r = CliParse({"watch", "5"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.args.format, CliFormat::kText);
    EXPECT_FALSE(r.args.changes);
    const std::pair<const char*, CliFormat> formats[] = {
        {"text", CliFormat::kText}, {"csv", CliFormat::kCsv}, {"jsonl", CliFormat::kJsonl}};
    for (const auto& [name, format] : formats) {
        // The read command gets the format as a separate word, the watch command further down gets
        // it after "=", so both spellings are tried with each name.
        r = CliParse({"read", "5", "--format", name});
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_EQ(r.args.format, format) << name;
        r = CliParse({"watch", "5", std::string("--format=") + name, "--changes"});
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_EQ(r.args.format, format) << name;
        EXPECT_TRUE(r.args.changes);
    }
    // A switch takes no value, so the word after it is the next argument.
    r = CliParse({"watch", "--changes", "5"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.args.port, 5u);
}

// The short names stand for the same pairs of test and selection as the numbered forms: uart2 is
// comm 5, and twi0 is twi 1, since selections count from 1.
TEST(CliParse, SelfTestsByName)
{
    struct Case {
        const char* name;
        CliTest test;
        uint8_t selection;
    };
    const Case cases[] = {
        {"can0", CliTest::kComm, 1},  {"can1", CliTest::kComm, 2},  {"uart0", CliTest::kComm, 3},
        {"uart1", CliTest::kComm, 4}, {"uart2", CliTest::kComm, 5}, {"uart3", CliTest::kComm, 6},
        {"link", CliTest::kComm, 7},  {"twi0", CliTest::kTwi, 1},   {"twi1", CliTest::kTwi, 2},
        {"twi2", CliTest::kTwi, 3},   {"twi3", CliTest::kTwi, 4},
    };
    for (const Case& c : cases) {
        const CliParseResult r = CliParse({"selftest", "1", c.name});
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.args.test, c.test) << c.name;
        EXPECT_EQ(r.args.selection, c.selection) << c.name;
    }
}

// The words of a write are joined where blanks stand around "=".
TEST(CliParse, AssignmentsAcrossWords)
{
    // Eleven words, with blanks before, after, on both sides of the sign or inside one word, must
    // come out as five assignments.
    const CliParseResult r = CliParse({"write", "1", "IO_DIG_OUT[1]", "=", "1", "IO_DIG_OUT[2]=", "2", "IO_DIG_OUT[3]",
                                       "=3", "IO_DIG_OUT[4] = 4", "RTC_TIME=5"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.args.writes.size(), 5u);
    // Index and value were chosen alike, so the first four writes hold 1 to 4 in both, and a value
    // joined to the wrong name would show.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.args.writes[i].index, i + 1);
        EXPECT_EQ(r.args.writes[i].value, i + 1);
    }
    EXPECT_EQ(r.args.writes[4].number, RTC_TIME);
    // "=" ending a word takes the next one only when that is no assignment of its own.
    EXPECT_NE(CliParse({"write", "1", "IO_DIG_OUT[1]=", "IO_DIG_OUT[2]=2"}).error.find("bad value ''"),
              std::string::npos);
}

TEST(CliParse, DevicePathAsPortIsRefusedWithItsNumber)
{
    // The second text is what the error adds after its fixed part, and it is empty where no hint
    // is expected.
    struct Case {
        const char* path;
        const char* said;
    };
#ifdef _WIN32
    // Windows's ports have no device paths to type: only the refusal.
    const Case cases[] = {{"/dev/ttyS0", ""}};
#else
    // The cases fit three blocks of 32 numbers: ttyS<n> is n + 1, ttyUSB<n> is n + 33 and
    // ttyACM<n> is n + 65, so ttyACM2 is COM67. ttyACM32 lies past the end of its block and gets
    // no number.
    const Case cases[] = {
        {"/dev/ttyS0", "; /dev/ttyS0 is COM1"},
        {"/dev/ttyS31", "; /dev/ttyS31 is COM32"},
        {"/dev/ttyUSB0", "; /dev/ttyUSB0 is COM33"},
        {"/dev/ttyACM2", "; /dev/ttyACM2 is COM67"},
        {"/dev/ttyACM32", "; /dev/ttyACM32 has no COM number (a link COM<n> to it in /nowhere gives it one)"},
    };
#endif
    for (const Case& c : cases) {
        // The port directory is given so that the result does not depend on the links of the
        // machine that runs the test. Its name also comes back in the last error.
        const CliParseResult r = CliParse({"--port-dir", "/nowhere", "read", c.path});
        EXPECT_FALSE(r.ok) << c.path;
        // The whole error is compared here, not a part of it, so a missing or an additional hint
        // is noticed.
        EXPECT_EQ(r.error, "bad port '" + std::string(c.path) + "' (COM<n> or <n>, 1-255)" + c.said);
    }
}

TEST(CliParse, WatchRunsUntilInterruptedUnlessToldHowLong)
{
    CliParseResult r = CliParse({"watch", "5"});
    ASSERT_TRUE(r.ok);
    // Empty means no time limit, while the 0 below is a given duration of no time at all. Code
    // that uses the field has to keep the two apart.
    EXPECT_FALSE(r.args.watchMs);
    r = CliParse({"watch", "5", "--seconds", "0"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.args.watchMs, 0u);
}

TEST(CliParse, MonitorAndStatsTakeSecondsAndMonitorTheStatistics)
{
    CliParseResult r = CliParse({"monitor", "COM200"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.args.command, CliCommand::kMonitor);
    EXPECT_FALSE(r.args.watchMs);
    EXPECT_FALSE(r.args.printStats);
    // The switch stands before the port and must not take it as its value. The 2.5 seconds arrive
    // as 2500 milliseconds in the same field that the watch command fills.
    r = CliParse({"monitor", "--stats", "COM200", "--seconds", "2.5"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.args.printStats);
    EXPECT_EQ(r.args.watchMs, 2500u);
    r = CliParse({"stats", "7", "--seconds=10"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.args.command, CliCommand::kStats);
    EXPECT_EQ(r.args.port, 7u);
    EXPECT_EQ(r.args.watchMs, 10000u);
    // The stats command does not set this flag, which stands for the switch of the monitor
    // command.
    EXPECT_FALSE(r.args.printStats);
    const std::string usage = CliUsage();
    // The leading blanks and the line end are part of the searched text, so a change in the layout
    // of the help fails here too.
    EXPECT_NE(usage.find("  monitor PORT [--seconds S] [--stats]\n"), std::string::npos);
    EXPECT_NE(usage.find("  stats PORT [--seconds S] "), std::string::npos);
    EXPECT_NE(usage.find("  --stats          monitor: "), std::string::npos);
}

TEST(CliParse, WritesKeepTheirOrder)
{
    // IO_DIG_OUT[1] is written twice on purpose: the list must keep both writes, in the order
    // given, with the other variable between them. Merging them or sorting by name would change
    // what the outputs go through.
    const CliParseResult r =
        CliParse({"write", "COM1", "IO_DIG_OUT[1]=1", "IO_ANALOG_OUT[0]=0x1234", "IO_DIG_OUT[1]=2", "RTC_TIME=9"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.args.writes.size(), 4u);
    EXPECT_EQ(r.args.writes[0].value, 1u);
    EXPECT_EQ(r.args.writes[1].number, IO_ANALOG_OUT);
    // The size comes from the catalogue, not from the digits typed.
    EXPECT_EQ(r.args.writes[1].size, 2u);
    EXPECT_EQ(r.args.writes[1].value, 0x1234u);
    EXPECT_EQ(r.args.writes[2].value, 2u);
    EXPECT_EQ(r.args.writes[3].number, RTC_TIME);
}

TEST(CliParse, SelfTestSelections)
{
    // The numbered form reaches up to 7 for comm and up to 4 for twi. The first numbers outside, 0
    // and twi 5, are among the bad command lines below.
    for (unsigned n = 1; n <= 7; ++n) {
        const CliParseResult r = CliParse({"selftest", "1", "comm", std::to_string(n)});
        ASSERT_TRUE(r.ok) << n;
        EXPECT_EQ(r.args.test, CliTest::kComm);
        EXPECT_EQ(r.args.selection, n);
    }
    for (unsigned n = 1; n <= 4; ++n) {
        const CliParseResult r = CliParse({"selftest", "1", "twi", std::to_string(n)});
        ASSERT_TRUE(r.ok) << n;
        EXPECT_EQ(r.args.test, CliTest::kTwi);
        EXPECT_EQ(r.args.selection, n);
    }
}

TEST(CliParse, BadCommandLines)
{
    // A command line that must be refused, with a part of the error it must give.
    struct Case {
        std::vector<std::string> argv;
        const char* message;
    };
    // The rows go from missing commands and arguments to bad values, options of another command
    // and unknown names. Several pairs differ in one point: twi without a number lacks an
    // argument, while can0 with a number has one too many, because the short name already holds
    // the selection.
    const Case cases[] = {
        {{}, "no command"},
        {{"--port-dir", "/x"}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"READ", "7"}, "unknown command"},
        {{"read"}, "missing arguments"},
        {{"read", "7", "8"}, "too many arguments"},
        {{"watch"}, "missing arguments"},
        {{"write", "7"}, "missing arguments"},
        {{"selftest", "7", "comm"}, "missing arguments"},
        {{"selftest", "7", "comm", "1", "2"}, "too many arguments"},
        {{"read", "COM0"}, "bad port"},
        {{"read", "-1"}, "bad port"},
        {{"read", "7", "--cycles"}, "needs a value"},
        {{"read", "7", "--cycles", "-1"}, "--cycles"},
        {{"read", "7", "--cycles", "1000001"}, "--cycles"},
        {{"read", "7", "--timeout", "0"}, "--timeout"},
        {{"read", "7", "--timeout", "x"}, "--timeout"},
        {{"watch", "7", "--cycles", "1"}, "read command"},
        {{"write", "7", "IO_DIG_OUT[0]=1", "--seconds", "1"}, "watch, monitor and stats commands"},
        {{"watch", "7", "--timeout", "1"}, "--timeout belongs"},
        {{"ports", "--timeout", "1"}, "--timeout belongs"},
        {{"watch", "7", "--seconds", "1.2345"}, "--seconds"},
        {{"watch", "7", "-x"}, "unknown option"},
        {{"watch", "7", "--secs", "1"}, "unknown option"},
        {{"--help=yes"}, "takes no value"},
        {{"--port-dir", "", "ports"}, "needs a directory"},
        {{"--port-dir="}, "needs a directory"},
        {{"write", "7", "IO_DIG_OUT[0]=1", "NOPE=2"}, "unknown variable"},
        {{"selftest", "7", "xbus", "1"}, "unknown self-test"},
        {{"selftest", "7", "comm", "0"}, "bad selection"},
        {{"selftest", "7", "comm", "x"}, "bad selection"},
        {{"selftest", "7", "twi", "5"}, "bad selection"},
        {{"selftest", "7", "can2"}, "unknown self-test 'can2' (can0, can1, uart0, uart1, uart2, uart3, link, twi0, "
                                    "twi1, twi2, twi3, comm N or twi N)"},
        {{"selftest", "7", "can0", "1"}, "too many arguments"},
        {{"selftest", "7", "twi"}, "missing arguments"},
        {{"read", "7", "--format", "xml"}, "bad value 'xml' for --format (text, csv or jsonl)"},
        {{"read", "7", "--format"}, "needs a value"},
        {{"read", "7", "--changes"}, "--changes belongs to the watch command"},
        {{"watch", "7", "--changes=yes"}, "takes no value"},
        {{"write", "7", "--format", "csv", "IO_DIG_OUT[0]=1"}, "--format belongs to the read and watch commands"},
        {{"--version=1"}, "takes no value"},
    };
    for (const Case& c : cases) {
        const CliParseResult r = CliParse(c.argv);
        // The words are joined again for the failure text, since the first word alone would not
        // tell the rows apart and the first row has none.
        std::string line;
        for (const std::string& a : c.argv)
            line += a + " ";
        EXPECT_FALSE(r.ok) << line;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << line << ": " << r.error;
    }
}

TEST(CliParse, DoubleDashEndsTheOptions)
{
    // After "--" the word --help is an ordinary argument and lands in the place of the port, so
    // the parse must fail with a port error and not show the help.
    const CliParseResult r = CliParse({"read", "--", "--help"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("bad port"), std::string::npos) << r.error;
}

TEST(CliTestStateText, AsciiOfTheStateTexts)
{
    EXPECT_EQ(CliTestStateText(0), "Not running");
    EXPECT_EQ(CliTestStateText(1), "Running");
    EXPECT_EQ(CliTestStateText(2), "OK");
    EXPECT_EQ(CliTestStateText(3), "ERROR");
    EXPECT_EQ(CliTestStateText(4), "NO RESPONSE");
    // A state without a text gives question marks, so a byte outside the known states still prints
    // something.
    EXPECT_EQ(CliTestStateText(200), "???");
}

} // namespace

namespace {

// Makes the wrapped help text searchable: line ends become blanks and runs of blanks shrink to
// one, so "A,\n    B" becomes "A, B". A blank at the very start stays.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    std::string folded;
    // A blank is dropped only when the text built so far already ends in one.
    for (char c : text)
        if (!(c == ' ' && !folded.empty() && folded.back() == ' '))
            folded += c;
    return folded;
}

TEST(CliUsage, ListsEveryVariableOfTheCatalogue)
{
    // The folding is needed because the list of variables may be broken anywhere between two
    // words, also between a name and its "(writable)".
    const std::string usage = OneLine(CliUsage());
    for (uint16_t n = 0; n <= kLastVarNumber; ++n) {
        // Numbers without a name are passed over, so the loop may start at 0.
        if (VarName(n).empty())
            continue;
        std::string entry(VarName(n));
        // Six channels are shown as [0-5], the last index being one less than the count. A
        // variable with a single channel stands without brackets.
        if (VarChannelCount(n) > 1)
            entry += "[0-" + std::to_string(VarChannelCount(n) - 1) + "]";
        if (VarWritable(n))
            entry += " (writable)";
        // The blank before and the comma or full stop after the entry make it match as a whole. A
        // name inside a longer one does not count, and neither does a read-only variable that the
        // help marks as writable.
        const bool listed =
            usage.find(" " + entry + ",") != std::string::npos || usage.find(" " + entry + ".") != std::string::npos;
        EXPECT_TRUE(listed) << entry;
    }
    EXPECT_NE(usage.find(". Values are unsigned, of the variable's size (1, 2 or 4 bytes)."), std::string::npos);
}

TEST(CliUsage, CommandFormsNameTheOptionsTheirCommandsTake)
{
    // The text is searched unfolded here, because the indentation, the column gaps and the line
    // ends are part of the forms. A form that ends in a line end also fails when the help lists a
    // further option behind it.
    const std::string usage = CliUsage();
    for (const char* form : {"  ports ", "  read PORT [--cycles N] [--format F] [--timeout S]\n",
                             "  watch PORT [--seconds S] [--changes] [--format F]\n",
                             "  write PORT NAME[index]=VALUE ... [--timeout S]\n", "  selftest PORT TEST [--timeout S]\n",
                             "Usage: brisko-cli [--port-dir DIR] COMMAND", "  -h, --help       show this text\n",
                             "  --version        show the version\n"})
        EXPECT_NE(usage.find(form), std::string::npos) << form;
    // The same forms in the errors of a command given too few arguments.
    EXPECT_NE(CliParse({"selftest", "1"}).error.find("usage: brisko-cli selftest PORT TEST [--timeout S]"),
              std::string::npos);
}

} // namespace
