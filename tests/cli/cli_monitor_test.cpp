// brisko-cli monitor and stats as programs against brisko-board with faults: every frame a line
// in the monitor's format, the decoded part agreeing with the bytes beside it, and statistics
// that add up to the lines printed.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <regex>
#include <sstream>

#include "monitor/frame_text.h"
#include "tests/cli/cli_board.h"

using namespace clitest;

namespace {

// The start of the output only: a monitor prints thousands of lines.
std::string Outline(const RunResult& r)
{
    // stderr is kept whole, since it is short and says why a run failed; substr takes what there
    // is when stdout has fewer than 2000 characters.
    return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) + "\nstderr:\n" + r.err +
           "stdout (start):\n" + r.out.substr(0, 2000);
}

// The order is that of the output: StatsPrintsOnlyTheStatistics compares line i with key i, so a
// new statistic has to be put in at its printed place.
const char* const kStatsKeys[] = {"requests",       "answers",         "resends",      "give_ups",
                                  "error_answers",  "notices",         "crc_errors",   "malformed",
                                  "ignored",        "bytes_out",       "bytes_in",     "round_trip_median_ms",
                                  "round_trip_p99_ms", "round_trips",  "line_use_percent", "seconds"};

struct Monitored {
    std::vector<std::string> frames; // the frame lines, in order
    std::map<std::string, std::string> stats;
    std::vector<std::string> other;
};

// Sorts the output into frame lines, statistics (after the frames) and anything else, and checks
// each frame line against the format and against its own bytes.
Monitored Parse(const std::string& out)
{
    // Group 1 is the time, 2 the direction, 3 the decoded text from seq= up to the bar, 5 the
    // bytes. The byte group may be empty, and seq may be a dash in place of a number.
    static const std::regex frame(R"(^(\d+) (tx|rx) (seq=(\d+|-) .*) \|((?: [0-9A-F]{2})*)$)");
    static const std::regex stat(R"(^([a-z_0-9]+)=(.+)$)");
    Monitored m;
    // Starts below zero, so that a first frame at 0 ms passes. Equal times are allowed, going back
    // is not.
    long lastMs = -1;
    for (const std::string& line : Lines(out)) {
        std::smatch f, s;
        // Once one statistic has been read, a later frame line no longer counts as a frame and
        // lands in other, which the tests expect to be empty.
        if (m.stats.empty() && std::regex_match(line, f, frame)) {
            const long ms = std::stol(f[1]);
            EXPECT_GE(ms, lastMs) << line;
            lastMs = ms;
            std::vector<uint8_t> bytes;
            std::istringstream hex(f[5].str());
            for (std::string b; hex >> b;)
                bytes.push_back(uint8_t(std::stoul(b, nullptr, 16)));
            std::string decoded = f[3];
            // DecodeMessage is given the bytes alone and its text is compared without the note, so
            // the note is cut off first, with whatever follows it.
            if (const size_t note = decoded.find(" [wrong CRC: dropped]"); note != std::string::npos)
                decoded.erase(note);
            EXPECT_EQ(decoded, DecodeMessage(bytes.data(), bytes.size())) << line;
            // A sent frame must have bytes and start with 0x80. Received frames are not held to
            // this, as the board may damage them on purpose.
            if (f[2] == "tx") {
                EXPECT_TRUE(!bytes.empty() && bytes[0] == 0x80) << line;
            }
            m.frames.push_back(line);
        } else if (std::regex_match(line, s, stat)) {
            m.stats[s[1]] = s[2];
        } else {
            m.other.push_back(line);
        }
    }
    return m;
}

// A missing key gives the largest 64-bit number, which no equality with a real count can meet. It
// would pass a greater-than check, so a test that uses those also checks that the keys are there.
// stoull stops at a decimal point.
uint64_t Stat(const Monitored& m, const char* key)
{
    const auto it = m.stats.find(key);
    return it == m.stats.end() ? ~0ull : std::stoull(it->second);
}

// The direction must stand before seq=, so the same letters inside the decoded text do not add to
// the count.
size_t Count(const Monitored& m, const char* direction)
{
    size_t n = 0;
    for (const std::string& line : m.frames)
        n += line.find(std::string(" ") + direction + " ") != std::string::npos &&
             line.find(std::string(" ") + direction + " ") < line.find("seq=");
    return n;
}

class CliMonitorTest : public ::testing::Test {
protected:
    void StartBoard(std::vector<std::string> options = {})
    {
        m_board = std::make_unique<BoardProcess>(m_dir.Path(), options);
        // A failed ASSERT returns from this helper alone; the test body goes on after the call.
        ASSERT_TRUE(m_board->Ready()) << m_board->Diagnostics();
    }
    std::vector<std::string> Args(std::vector<std::string> args)
    {
        // The option goes in front of the command word: {"stats", "7"} becomes --port-dir DIR
        // stats 7.
        args.insert(args.begin(), {"--port-dir", m_dir.Path()});
        return args;
    }
    RunResult Cli(std::vector<std::string> args) { return RunCli(Args(std::move(args))); }

    // Declared before the board and so destroyed after it: the directory outlives the process that
    // was started with it.
    PortDir m_dir;
    std::unique_ptr<BoardProcess> m_board;
};

TEST_F(CliMonitorTest, EveryFrameALineAndStatisticsThatAddUpToThem)
{
    // The periods differ, so that lost, damaged and refused answers all turn up within the 1.5
    // seconds, mixed with notices.
    StartBoard({"--drop-every", "6", "--corrupt-every", "9", "--error-every", "7", "--notices", "25", "--noise", "2"});
    const RunResult r = Cli({"monitor", m_board->Port(), "--seconds", "1.5", "--stats"});
    ASSERT_EQ(r.exitCode, 0) << Outline(r);
    const Monitored m = Parse(r.out);
    // front() is evaluated only when the expectation fails, that is when other has an element.
    EXPECT_TRUE(m.other.empty()) << m.other.front();
    for (const char* key : kStatsKeys)
        EXPECT_EQ(m.stats.count(key), 1u) << key;
    ASSERT_GT(Stat(m, "requests"), 5u);
    EXPECT_GT(Stat(m, "resends"), 0u);
    EXPECT_GT(Stat(m, "crc_errors"), 0u);
    EXPECT_GT(Stat(m, "error_answers"), 0u);
    EXPECT_GT(Stat(m, "notices"), 0u);
    // Every transmission and every frame taken from the line is a line of its own.
    EXPECT_EQ(Count(m, "tx"), Stat(m, "requests") + Stat(m, "resends"));
    EXPECT_EQ(Count(m, "rx"), Stat(m, "answers") + Stat(m, "error_answers") + Stat(m, "notices") +
                                  Stat(m, "crc_errors") + Stat(m, "malformed") + Stat(m, "ignored"));
    // Single lost or damaged answers must be made good by a resend and never add up to a give-up.
    EXPECT_EQ(Stat(m, "give_ups"), 0u);
    EXPECT_NE(r.out.find(" notice VAR_VALUE IO_ANALOG_IN["), std::string::npos);
    EXPECT_NE(r.out.find(" [wrong CRC: dropped] |"), std::string::npos);
    EXPECT_NE(r.out.find(" error VAR_LIST code=0x00EE |"), std::string::npos);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(CliMonitorTest, StatsPrintsOnlyTheStatistics)
{
    StartBoard();
    const RunResult r = Cli({"stats", m_board->Port(), "--seconds", "0.5"});
    ASSERT_EQ(r.exitCode, 0) << Outline(r);
    const Monitored m = Parse(r.out);
    EXPECT_TRUE(m.frames.empty());
    EXPECT_TRUE(m.other.empty());
    // An ASSERT, because the loop below uses the index of a key as the index of a line.
    ASSERT_EQ(Lines(r.out).size(), std::size(kStatsKeys));
    for (size_t i = 0; i < std::size(kStatsKeys); ++i)
        EXPECT_EQ(Lines(r.out)[i].rfind(std::string(kStatsKeys[i]) + "=", 0), 0u) << Lines(r.out)[i];
    EXPECT_GT(Stat(m, "answers"), 5u);
    EXPECT_GT(Stat(m, "bytes_out"), 0u);
    EXPECT_GT(Stat(m, "bytes_in"), Stat(m, "bytes_out"));
    // Without faults nothing is sent twice, so each answer gives one round trip.
    EXPECT_EQ(Stat(m, "round_trips"), Stat(m, "answers"));
}

TEST_F(CliMonitorTest, InterruptedItEndsCleanlyWithTheStatistics)
{
    StartBoard();
    Child child(BRISKO_CLI_PATH, Args({"monitor", m_board->Port(), "--stats"}));
    // There is no --seconds here, so the monitor runs until the signal. Waiting for 20 lines makes
    // sure it is well under way, and the count of frames at the end rests on it.
    ASSERT_TRUE(child.ReadUntil([](const std::string& out) { return Lines(out).size() >= 20; }));
    child.Signal(SIGINT);
    const RunResult r = child.Finish();
    EXPECT_EQ(r.exitCode, 0) << Outline(r);
    const Monitored m = Parse(r.out);
    EXPECT_EQ(m.stats.size(), std::size(kStatsKeys));
    EXPECT_GE(m.frames.size(), 20u);
}

TEST_F(CliMonitorTest, ABoardThatStopsAnsweringEndsInCommunicationFailure)
{
    StartBoard({"--drop-after", "4"});
    const RunResult r = Cli({"monitor", m_board->Port(), "--stats"});
    EXPECT_EQ(r.exitCode, 3) << Outline(r);
    EXPECT_NE(r.err.find("Communication failure"), std::string::npos) << r.err;
    const Monitored m = Parse(r.out);
    // Four requests are answered, the fifth is sent once and then repeated five times before the
    // one give-up.
    EXPECT_EQ(Stat(m, "give_ups"), 1u);
    EXPECT_EQ(Stat(m, "answers"), 4u);
    EXPECT_EQ(Stat(m, "resends"), 5u);
    // The fifth request went out six times and got nothing back.
    size_t fifth = 0;
    // Sequence numbers start at 0, so the fifth request has seq=4. The blank after the number
    // keeps seq=40 from matching.
    for (const std::string& line : m.frames) {
        fifth += line.find(" tx seq=4 ") != std::string::npos;
        EXPECT_EQ(line.find(" rx seq=4 "), std::string::npos) << line;
    }
    EXPECT_EQ(fifth, 6u);
}

TEST(CliMonitorUsage, OptionsBelongToTheirCommands)
{
    // No port directory and no board are set up: these are faults of the command line alone, told
    // by status 1 and a part of the message.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"stats"}, "missing arguments"},
             {{"monitor", "7", "8"}, "too many arguments"},
             {{"stats", "7", "--stats"}, "--stats belongs to the monitor command"},
             {{"watch", "7", "--stats"}, "--stats belongs to the monitor command"},
             {{"monitor", "7", "--stats=1"}, "takes no value"},
             {{"monitor", "7", "--timeout", "1"}, "--timeout belongs"}}) {
        const RunResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 1) << Outline(r);
        EXPECT_NE(r.err.find(message), std::string::npos) << Outline(r);
    }
}

} // namespace
