// brisko-cli for scripts: its output formats read back, watch --changes, self-tests by name,
// answers cut short, the end of a connection after a give-up, ports the user may not open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "brisko_version.h"
#include "tests/cli/cli_board.h"
#include "tests/support/json_reader.h"
#include "tests/support/pty.h"
#include "tests/support/wire.h"

using namespace clitest;

namespace {

// A CSV reader of RFC 4180 records, one a line: fields split at commas, quoted fields with ""
// for a quote. Nothing for a line that is not well formed.
std::optional<std::vector<std::string>> CsvRecord(const std::string& line)
{
    // One empty field is there from the start, so a record has one field more than it has
    // separating commas, and an empty line reads as a single empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    // Stays set after the closing quote until the next comma, so that text after a quoted field,
    // as in "a"b, is refused instead of being joined to it.
    bool wasQuoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a comma is plain text, and a quote is looked at together with the
            // character after it. In "b ""c""" the two doubled quotes give one quote each and the
            // last one closes, which leaves b "c".
            if (c != '"')
                fields.back() += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else
                quoted = false;
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '"' && fields.back().empty() && !wasQuoted) {
            // A quote opens a field only as its very first character; anywhere else in an unquoted
            // field it makes the line malformed.
            quoted = wasQuoted = true;
        } else if (c == '"' || c == '\r' || wasQuoted) {
            return std::nullopt;
        } else {
            fields.back() += c;
        }
    }
    // The quote was never closed. Lines are read one at a time, so a field with a line break
    // inside is refused too.
    if (quoted)
        return std::nullopt;
    return fields;
}

using JsonField = std::variant<std::string, int64_t>;
using JsonObject = std::map<std::string, JsonField>;

// One flat object whose values are strings or integers, with nothing after it; the names of
// these lines need no escape but of a quote or a slash.
std::optional<JsonObject> FlatJsonObject(const std::string& text)
{
    const auto value = testsupport::JsonReader(text, testsupport::JsonEscapes::kQuoteSlashOnly).Read();
    if (!value || !value->Object())
        return std::nullopt;
    JsonObject object;
    // One value of another kind, such as a nested object, an array or a boolean, refuses the whole
    // object; it is not left out silently.
    for (const auto& [key, field] : *value->Object()) {
        if (field.Str())
            object.emplace(key, *field.Str());
        else if (field.Int())
            object.emplace(key, *field.Int());
        else
            return std::nullopt;
    }
    return object;
}

// One value as every format carries it.
struct Row {
    int64_t ms = -1; // -1 in text, which has no time (read) or puts it first (watch)
    std::string name;
    int64_t index = 0;
    int64_t value = 0;
    bool operator<(const Row& o) const { return std::tie(name, index) < std::tie(o.name, o.index); }
};

// NAME[index] of a row, as the text format writes it for a variable with channels.
std::string Key(const Row& r) { return r.name + "[" + std::to_string(r.index) + "]"; }

// One line of output in the given format, or nothing when it does not read.
std::optional<Row> ParseRow(const std::string& format, const std::string& line, bool watch)
{
    Row r;
    if (format == "csv") {
        const auto fields = CsvRecord(line);
        // Exactly the four columns of the header: ms, name, index, value.
        if (!fields || fields->size() != 4)
            return std::nullopt;
        // The three number columns are checked first, since stoll throws on text that is no number
        // and ignores anything that follows one. Column 1 is the name and may hold any text.
        for (size_t i : {0u, 2u, 3u})
            if (!Digits((*fields)[i]))
                return std::nullopt;
        return Row{std::stoll((*fields)[0]), (*fields)[1], std::stoll((*fields)[2]), std::stoll((*fields)[3])};
    }
    if (format == "jsonl") {
        const auto object = FlatJsonObject(line);
        // Four members and four different names looked up below: together they leave no room for
        // an extra member.
        if (!object || object->size() != 4)
            return std::nullopt;
        // Gives nothing both for a missing member and for one of the wrong kind, so a number
        // written as a string does not pass. The results may be dereferenced only after the check
        // that follows.
        const auto number = [&](const char* key) -> std::optional<int64_t> {
            const auto it = object->find(key);
            if (it == object->end() || !std::holds_alternative<int64_t>(it->second))
                return std::nullopt;
            return std::get<int64_t>(it->second);
        };
        const auto name = object->find("name");
        if (!number("ms") || !number("index") || !number("value") || name == object->end() ||
            !std::holds_alternative<std::string>(name->second))
            return std::nullopt;
        return Row{*number("ms"), std::get<std::string>(name->second), *number("index"), *number("value")};
    }
    std::string rest = line;
    // In the text format watch puts the time before the first blank: "250 NAME[2]=..." gives ms
    // 250 and leaves "NAME[2]=..." to be split like a line of read.
    if (watch) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || !Digits(line.substr(0, space)))
            return std::nullopt;
        r.ms = std::stoll(line.substr(0, space));
        rest = line.substr(space + 1);
    }
    std::string name;
    uint64_t value = 0;
    if (!SplitValue(rest, &name, &value))
        return std::nullopt;
    // A variable without channels has no bracket and gets index 0, as in the other formats, so
    // RTC_TIME has the key RTC_TIME[0] everywhere. With a bracket, stoll stops at the closing one:
    // "13]" gives 13.
    const size_t open = name.find('[');
    r.name = name.substr(0, open);
    r.index = open == std::string::npos ? 0 : std::stoll(name.substr(open + 1));
    r.value = static_cast<int64_t>(value);
    return r;
}

// The rows of an output in the given format; a line that does not read adds a failure.
std::vector<Row> Rows(const std::string& format, const std::string& out, bool watch)
{
    std::vector<Row> rows;
    std::vector<std::string> lines = Lines(out);
    if (format == "csv") {
        // A wrong first line adds a failure and is still dropped as if it were the header, so the
        // rows after it are read all the same. Empty output has nothing to drop.
        if (lines.empty() || lines.front() != "ms,name,index,value")
            ADD_FAILURE() << "no CSV header: " << out;
        if (!lines.empty())
            lines.erase(lines.begin());
    }
    for (const std::string& line : lines) {
        if (const auto row = ParseRow(format, line, watch))
            rows.push_back(*row);
        else
            ADD_FAILURE() << format << " line that does not read: " << line;
    }
    return rows;
}

// Values that do not move while nobody writes: everything but the waveforms and the clock.
bool Steady(const Row& r)
{
    // Channels 8 and up of IO_ANALOG_IN change by themselves, the lower ones hold what was
    // written; RTC_TIME runs on between two reads.
    return r.name != "RTC_TIME" && !(r.name == "IO_ANALOG_IN" && r.index >= 8);
}

TEST_F(CliBoardTest, ReadGivesTheSameValuesInEveryFormat)
{
    // The board is given a CAN count and a TWI count other than its defaults, so the counts
    // checked at the end must really have come from it.
    StartBoard({"--can", "1", "--twi", "3"});
    // The values are written once, before the three reads, so all formats report the same state.
    // The board loops outputs back to inputs, which is where they are looked for at the end.
    ASSERT_EQ(Cli({"write", m_board->Port(), "IO_DIG_OUT[2]=0xA5", "IO_ANALOG_OUT[1]=4660"}).exitCode, 0);
    std::map<std::string, std::vector<Row>> byFormat;
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const RunResult r = Cli({"read", m_board->Port(), "--format", format, "--cycles", "0"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_TRUE(r.err.empty()) << r.err;
        std::vector<Row> rows = Rows(format, r.out, false);
        // An ASSERT, so that a format with rows missing stops here and is not compared row by row
        // with the others.
        ASSERT_EQ(rows.size(), 55u) << r.out;
        const bool timed = std::string(format) != "text";
        // Text rows of read carry no time and keep the -1. The upper limit of a minute rules out a
        // time of day in milliseconds.
        for (const Row& row : rows)
            EXPECT_TRUE(timed ? row.ms >= 0 && row.ms < 60000 : row.ms == -1) << Key(row);
        byFormat[format] = rows;
    }
    // The same variables in the same (catalogue) order, and the same steady values.
    const std::vector<Row>& text = byFormat["text"];
    // Text is the reference for the other two. Names and order must agree for all rows, values
    // only for those that hold still between one run and the next.
    for (const char* format : {"csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const std::vector<Row>& other = byFormat[format];
        for (size_t i = 0; i < text.size() && i < other.size(); ++i) {
            EXPECT_EQ(Key(other[i]), Key(text[i]));
            if (Steady(text[i])) {
                EXPECT_EQ(other[i].value, text[i].value) << Key(text[i]);
            }
        }
    }
    // Agreement among the formats does not show that they are right, so the values are also held
    // against what was written and how the board was started.
    std::map<std::string, int64_t> csv;
    for (const Row& row : byFormat["csv"])
        csv[Key(row)] = row.value;
    EXPECT_EQ(csv["IO_DIG_IN[2]"], 0xA5);
    EXPECT_EQ(csv["IO_ANALOG_IN[1]"], 4660);
    EXPECT_EQ(csv["COMM_CAN_COUNT[0]"], 1);
    EXPECT_EQ(csv["TWI_DEVICE_COUNT[0]"], 3);
}

TEST_F(CliBoardTest, WatchGivesTimedValuesInEveryFormat)
{
    StartBoard({"--notices", "40"});
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const RunResult r = Cli({"watch", m_board->Port(), "--format", format, "--seconds", "0.5"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const std::vector<Row> rows = Rows(format, r.out, true);
        // The values are printed again with each round, so 55 is only the least number of rows.
        ASSERT_GE(rows.size(), 55u) << r.out;
        std::set<std::string> names;
        int64_t last = 0;
        for (const Row& row : rows) {
            // Times may repeat, as values of one answer can share one, but must not go back from
            // one line to the next.
            EXPECT_GE(row.ms, last) << Key(row);
            last = row.ms;
            names.insert(Key(row));
        }
        // Counting rows alone could be satisfied by a few variables printed many times; the set
        // counts different ones.
        EXPECT_GE(names.size(), 55u);
    }
}

TEST_F(CliBoardTest, WatchChangesPrintsAChangedValueOnce)
{
    StartBoard({"--rtc", "1000"});
    // The run without --changes is the control: it shows that the same board is polled several
    // times in a shorter time. Without it, a watch that polled once would pass the checks for
    // values printed once.
    const RunResult all = Cli({"watch", m_board->Port(), "--seconds", "0.5"});
    const RunResult r = Cli({"watch", m_board->Port(), "--seconds", "1.5", "--changes"});
    ASSERT_EQ(all.exitCode, 0) << Describe(all);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::map<std::string, int> allCount;
    for (const Row& row : Rows("text", all.out, true))
        ++allCount[Key(row)];
    EXPECT_GT(allCount["IO_DIG_IN[0]"], 2) << "without --changes every poll prints it";

    // The values of each key in the order they were printed, so that neighbours can be compared.
    std::map<std::string, std::vector<int64_t>> seen;
    for (const Row& row : Rows("text", r.out, true))
        seen[Key(row)].push_back(row.value);
    EXPECT_GE(seen.size(), 55u) << "the first complete set is printed whole";
    for (const auto& [key, values] : seen) {
        SCOPED_TRACE(key);
        // Only neighbours are compared: a value may come back later, after a different one was
        // printed between.
        for (size_t i = 1; i < values.size(); ++i)
            EXPECT_NE(values[i], values[i - 1]) << "printed again unchanged";
    }
    // Nothing writes while the watch runs, so these two keep their value and appear with the first
    // set alone.
    EXPECT_EQ(seen["IO_DIG_IN[0]"].size(), 1u);
    EXPECT_EQ(seen["CALIBRATION[0]"].size(), 1u);
    // The clock moves on every second: each new second is printed once, one after the other.
    const std::vector<int64_t>& clock = seen["RTC_TIME[0]"];
    // Any 1.5 seconds hold at least one change of the second, so the clock must show its first
    // value and at least one more.
    ASSERT_GE(clock.size(), 2u) << r.out;
    // Exactly one more each time, as in 1000, 1001, 1002: a difference of 0 would be a repeat, a
    // difference of 2 a second that was missed.
    for (size_t i = 1; i < clock.size(); ++i)
        EXPECT_EQ(clock[i], clock[i - 1] + 1);
}

// The board's options, the test asked for, and the state and exit status that must come of the
// two.
struct NameCase {
    std::vector<std::string> board;
    const char* test;
    const char* state;
    int exitCode;
};

// GoogleTest finds this by the type of the parameter and uses it to name the case in a failure,
// where it would otherwise print raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << "board [" << Joined(c.board) << "] selftest " << c.test; }

class CliSelfTestByName : public CliBoardTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CliSelfTestByName, RunsTheTestOfThatName)
{
    StartBoard(GetParam().board);
    const RunResult r = Cli({"selftest", m_board->Port(), GetParam().test});
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << Describe(r);
    // The whole of stdout is compared: the state and a line end, so that a script can take it as
    // it is.
    EXPECT_EQ(r.out, std::string(GetParam().state) + "\n") << Describe(r);
}

// --fail-comm counts through the kinds of interface in one series: 2 is can1 and 3 is uart0.
// --fail-twi 0 is simply twi0. --uart and --twi set how many there are, so with 3 of them number 3
// is missing and gives NO RESPONSE. ERROR and NO RESPONSE share status 5.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSelfTestByName,
    ::testing::Values(NameCase{{}, "can0", "OK", 0}, NameCase{{"--fail-comm", "2"}, "can1", "ERROR", 5},
                      NameCase{{"--fail-comm", "3"}, "uart0", "ERROR", 5},
                      NameCase{{"--uart", "3"}, "uart3", "NO RESPONSE", 5},
                      NameCase{{"--no-link"}, "link", "NO RESPONSE", 5}, NameCase{{}, "link", "OK", 0},
                      NameCase{{"--fail-twi", "0"}, "twi0", "ERROR", 5}, NameCase{{"--twi", "3"}, "twi3", "NO RESPONSE", 5},
                      NameCase{{}, "twi3", "OK", 0}));

TEST_F(CliBoardTest, ADevicePathAsPortNamesItsNumber)
{
    StartBoard();
    const RunResult r = Cli({"read", m_board->Device()});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("bad port '" + m_board->Device() + "'"), std::string::npos) << r.err;
    // The line end after the port is part of the search, so a longer number that merely starts
    // with the right digits does not match.
    EXPECT_NE(r.err.find(m_board->Device() + " is " + m_board->Port() + "\n"), std::string::npos) << r.err;
}

TEST_F(CliBoardTest, BlanksAroundTheEqualsSignAreTaken)
{
    StartBoard();
    // The equals sign stands with blanks inside one argument, alone between two, at the end of the
    // first, at the start of the second, and with a blank and a tab around name and value. Nine
    // arguments must give five assignments.
    const RunResult w = Cli({"write", m_board->Port(), "IO_DIG_OUT[1] = 0x11", "IO_DIG_OUT[2]", "=", "0x22",
                             "IO_DIG_OUT[3]=", "0x33", "IO_DIG_OUT[4]", "=0x44", " RTC_TIME\t=7 "});
    ASSERT_EQ(w.exitCode, 0) << Describe(w);
    const auto v = Values(Cli({"read", m_board->Port()}).out);
    EXPECT_EQ(v.at("IO_DIG_OUT[1]"), 0x11u);
    EXPECT_EQ(v.at("IO_DIG_OUT[2]"), 0x22u);
    EXPECT_EQ(v.at("IO_DIG_OUT[3]"), 0x33u);
    EXPECT_EQ(v.at("IO_DIG_OUT[4]"), 0x44u);
    // The clock runs on after it was set to 7, so the value read is bounded with two minutes to
    // spare and not compared for equality.
    EXPECT_LT(v.at("RTC_TIME"), 7u + 120);
}

// The command is given without its port, which the test puts in, since the port is known only once
// the board runs.
struct CutCase {
    std::vector<std::string> board;
    std::vector<std::string> command;
    int exitCode;
    const char* err; // the whole of stderr; empty: stderr not looked at
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << "board [" << Joined(c.board) << "] cli [" << Joined(c.command) << "]";
}

class CliShortAnswers : public CliBoardTest, public ::testing::WithParamInterface<CutCase> {};

// Answers that are there but short: the read walks past what it can and names what never came,
// a refusal without its code is still a refusal, and nothing waits for a time-out.
TEST_P(CliShortAnswers, EndWithTheirReason)
{
    StartBoard(GetParam().board);
    std::vector<std::string> args = GetParam().command;
    // The port goes right after the command word: {"write", "X=1"} becomes write PORT X=1. The
    // command must therefore have at least one word.
    args.insert(args.begin() + 1, m_board->Port());
    args.insert(args.end(), {"--timeout", "60"});
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << Describe(r);
    // Looks at the first character, so an empty text in the table switches the comparison off.
    if (*GetParam().err) {
        EXPECT_EQ(r.err, GetParam().err) << Describe(r);
    }
    // A run that fails prints no values, not even those that did arrive, so a script never takes
    // part of a set for the whole.
    if (r.exitCode != 0) {
        EXPECT_TRUE(r.out.empty()) << Describe(r);
    }
}

// Status 3 stands for values or answers that did not arrive whole, 4 for a refusal by the board.
// In the last case every second write answer is short, so the message names the second assignment,
// IO_DIG_OUT[1]=2, and not the first.
INSTANTIATE_TEST_SUITE_P(
    Table, CliShortAnswers,
    ::testing::Values(
        // The last value of each of the three first-run answers is cut.
        CutCase{{"--cut-value-every", "1"},
                {"read"},
                3,
                "No value arrived for IO_DIG_OUT[4], IO_ANALOG_IN[18], CALIBRATION\n"},
        // The fourth answer is the first of the steady round.
        CutCase{{"--cut-value-every", "4"}, {"read"}, 3, "No value arrived for IO_ANALOG_IN[13] in round 1 of 1\n"},
        CutCase{{"--unknown-id-every", "1"}, {"read", "--cycles", "2"}, 0, ""},
        CutCase{{"--short-error-every", "1"},
                {"read"},
                4,
                "The board refused a read: its error answer was cut short before the code\n"},
        CutCase{{"--short-error-every", "1"},
                {"write", "IO_DIG_OUT[0]=1"},
                4,
                "The board refused IO_DIG_OUT[0]=1: its error answer was cut short before the code\n"},
        CutCase{{"--short-write-every", "2"},
                {"write", "IO_DIG_OUT[0]=1", "IO_DIG_OUT[1]=2", "IO_DIG_OUT[2]=3"},
                3,
                "The board's answer to IO_DIG_OUT[1]=2 was cut short\n"}));

TEST_F(CliBoardTest, ShortListAnswersLeaveEveryVariableUnread)
{
    StartBoard({"--short-list-every", "1"});
    const RunResult r = Cli({"read", m_board->Port(), "--timeout", "60"});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    // The list is checked at both ends only: rfind with position 0 asks for a match at the very
    // start, and the line end after TWI_TEST_STATE makes it the last name.
    EXPECT_EQ(r.err.rfind("No value arrived for IO_DIG_IN[0], IO_DIG_IN[1], ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(", TWI_TEST_STATE\n"), std::string::npos) << r.err;
}

TEST_F(CliBoardTest, ValuesCutShortAreWalkedPastByWatch)
{
    // A read fails with status 3 over the same cut values; watch has to carry on and end with 0.
    StartBoard({"--cut-value-every", "1", "--unknown-id-every", "1"});
    const RunResult r = Cli({"watch", m_board->Port(), "--seconds", "0.5"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::map<std::string, int> seen;
    for (const Row& row : Rows("text", r.out, true))
        ++seen[Key(row)];
    // Each steady round's three answers lose their last value: those three came only with the
    // first-run read, the values before them come every round, the unknown identifier never.
    for (const char* once : {"IO_ANALOG_IN[13]", "XBUS_TEST[0]", "TWI_TEST_STATE[0]"})
        EXPECT_EQ(seen[once], 1) << once;
    // The value just before the cut one: it shows that only the last value of the answer is lost.
    // CALIBRATION is cut from the first-run read, so what is counted for it comes from the rounds.
    EXPECT_GT(seen["IO_ANALOG_IN[12]"], 1);
    EXPECT_GT(seen["CALIBRATION[0]"], 1);
    for (const auto& [key, count] : seen)
        EXPECT_EQ(key.rfind("VAR", 0), std::string::npos) << key;
}

// The parameter is the command line without its port.
class CliGiveUp : public CliBoardTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// The board's own log shows the six transmissions of the first request and nothing after them:
// a marker written to the line after the CLI ended is the next frame the board took.
TEST_P(CliGiveUp, NothingIsSentAfterTheGiveUp)
{
    // The board answers nothing from the first request on, and logs each frame it takes.
    StartBoard({"--drop-after", "0", "--log"});
    std::vector<std::string> args = GetParam();
    args.insert(args.begin() + 1, m_board->Port());
    const RunResult r = Cli(args);
    ASSERT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_EQ(r.err, "Communication failure\n") << Describe(r);

    // Opened only after the CLI has exited. O_NOCTTY keeps the device from becoming the
    // controlling terminal of the test, and O_NONBLOCK keeps the open from waiting for a carrier.
    const int line = open(m_board->Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    // The marker's sequence number 0x77 is 119 in the log, far from the 0 that the CLI's first
    // request carries.
    ASSERT_TRUE(testsupport::WriteAll(line, testsupport::WireFrame(testsupport::ListRequest(0x77, {13}))));
    close(line);
    // The line keeps the order of its bytes, so once the marker is logged, anything the CLI had
    // sent before it is logged too. That makes a fixed waiting time unnecessary.
    ASSERT_TRUE(m_board->ReadLogUntil([](const std::string& log) { return log.find(" seq=119 ") != std::string::npos; }))
        << m_board->Log();
    std::vector<std::string> seqs;
    for (const std::string& entry : Lines(m_board->Log())) {
        const size_t at = entry.find(" seq=");
        ASSERT_NE(at, std::string::npos) << entry;
        // The number starts 5 characters after the blank of " seq=" and ends at the next blank.
        // For " seq=119 " that blank is 8 after the first, and 8 - 5 leaves the 3 digits.
        seqs.push_back(entry.substr(at + 5, entry.find(' ', at + 1) - at - 5));
    }
    // A resend keeps the sequence number of its request, so one transmission and five resends show
    // as six zeros. Any other entry before 119 would be something sent after the give-up.
    EXPECT_EQ(seqs, (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "119"})) << m_board->Log();
}

INSTANTIATE_TEST_SUITE_P(Commands, CliGiveUp,
                         ::testing::Values(std::vector<std::string>{"read"},
                                           std::vector<std::string>{"write", "IO_DIG_OUT[0]=1"}));

// The user's access is asked without opening the device; as root, the CLI runs as nobody, so
// that access can be missing at all.
TEST(CliPorts, MarksPortsTheUserMayNotOpen)
{
    PortDir dir;
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::vector<std::string> prefix;
    // Root may open a device whatever its mode says, so as root the modes alone could not bring
    // about the missing access.
    const bool root = geteuid() == 0;
    if (root) {
        // Without setpriv the case cannot be set up, which is a reason to skip the test and not a
        // failure of the CLI.
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "no setpriv to run the CLI as another user";
        // The alias directory is handed to user 65534, so that what is closed to the CLI is the
        // device and not the directory it has to list.
        ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(pty.slavePath().c_str(), 0600), 0);
        // The double dash ends setpriv's own options; the CLI's path and then its arguments
        // follow.
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", BRISKO_CLI_PATH};
    } else {
        // The test's own user owns the device, so all permission bits have to go for that user to
        // be shut out.
        ASSERT_EQ(chmod(pty.slavePath().c_str(), 0), 0);
    }
    ASSERT_EQ(symlink(pty.slavePath().c_str(), (dir.Path() + "/COM7").c_str()), 0);
    // A device that anyone may open, as the contrast: the mark must follow the access of each port
    // and not appear on all of them.
    ASSERT_EQ(symlink("/dev/null", (dir.Path() + "/COM8").c_str()), 0);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {"--port-dir", dir.Path(), "ports"});
    Child child(root ? "/usr/bin/setpriv" : BRISKO_CLI_PATH, args);
    const RunResult r = child.Finish();
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::map<std::string, std::string> descriptions;
    for (const std::string& entry : Lines(r.out)) {
        const size_t tab1 = entry.find('\t');
        const size_t tab2 = entry.find('\t', tab1 + 1);
        // One check covers both tabs: without a first tab, tab1 + 1 wraps round to 0 and the
        // second search finds nothing either.
        ASSERT_NE(tab2, std::string::npos) << entry;
        descriptions[entry.substr(0, tab1)] = entry.substr(tab2 + 1);
    }
    ASSERT_TRUE(descriptions.count("COM7")) << r.out;
    ASSERT_TRUE(descriptions.count("COM8")) << r.out;
    EXPECT_EQ(descriptions["COM7"], "alias, no access (permission denied, join the group of the device (dialout) or "
                                    "ask for access)");
    EXPECT_EQ(descriptions["COM8"].find("no access"), std::string::npos) << descriptions["COM8"];
}

TEST(CliVersion, BothProgramsGiveTheOneVersionOfTheBuild)
{
    // Both programs are held against the same constant of the build, so neither can fall behind
    // the other.
    for (const auto& [path, name] : {std::pair{BRISKO_CLI_PATH, "brisko-cli"}, std::pair{BRISKO_BOARD_PATH, "brisko-board"}}) {
        SCOPED_TRACE(name);
        Child child(path, {"--version"});
        const RunResult r = child.Finish();
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.out, std::string(name) + " " + BRISKO_VERSION + "\n");
        EXPECT_TRUE(r.err.empty()) << r.err;
        // A usage error has the same status in both tools.
        Child bad(path, {"--no-such-option"});
        EXPECT_EQ(bad.Finish().exitCode, 1);
    }
}

TEST(CliPortDir, MissingDirectoryOrFileIsSaidSo)
{
    PortDir dir;
    const std::string file = dir.Path() + "/file";
    // One assertion for creating and closing: if open fails, close gets -1 and fails as well.
    ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    struct Case {
        std::string portDir;
        std::string said;
    };
    // One path that does not exist and one that exists as a plain file: two different reasons in
    // the same sentence.
    for (const Case& c : {Case{dir.Path() + "/none", dir.Path() + "/none does not exist"},
                          Case{file, file + " is not a directory"}}) {
        SCOPED_TRACE(c.portDir);
        const RunResult r = RunCli({"--port-dir", c.portDir, "ports"});
        // A port directory that cannot be used is a warning on stderr only; the command itself
        // still succeeds. The whole text is compared, so it must be said once.
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.err, "brisko-cli: the aliases in " + c.portDir + " are ignored: " + c.said + "\n");
    }
}

} // namespace
