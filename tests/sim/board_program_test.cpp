/*
 * Runs the board program as a child process and judges it from outside: its output, its exit
 * status, the alias it makes and the answers it gives on the line. A test starts the process,
 * waits for the first output line, which shows that the alias is in place, and only then opens the
 * line. It ends the board with a signal and collects status and output together. Runs that end on
 * their own, such as help and usage errors, go straight to that last step.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "board/catalogue.h"
#include "tests/sim/board_line.h"

#include <gtest/gtest.h>

// POSIX has the program declare this itself; it hands the test's environment on to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
    // The value -1 also tells the destructor that the child has not been reaped yet.
    int status = -1;   // as waitpid gives it; -1 while running
    std::string out;
    std::string err;
};

// brisko-board as a child process with its output on pipes.
class BoardProcess {
public:
    explicit BoardProcess(const std::vector<std::string>& args)
    {
        int out[2], err[2];
        // With close-on-exec the child keeps none of the pipe ends except the copies made for it
        // on 1 and 2. Were it to inherit the others too, end of file could be held up. A failure
        // here leaves m_pid at -1, so Started() is false.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {BRISKO_BOARD_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of all, so that vector must stay unchanged until the
        // spawn is done. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, BRISKO_BOARD_PATH, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write ends must go, or read would not report end of file after the child
        // has ended.
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        // Lets Pump take what is there and return, instead of blocking until the child writes
        // more.
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        fcntl(m_err, F_SETFL, O_NONBLOCK);
    }
    ~BoardProcess()
    {
        // Kills and reaps only a child that Wait has not reaped. After that the pid may belong to
        // another process, so it must not be signalled.
        if (m_pid > 0 && m_run.status == -1) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    bool Started() const { return m_pid > 0; }

    // The first line on standard output, once it is complete.
    std::string FirstLine(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Stops at a newline, at end of file or at the deadline. Whatever came after the line
        // stays in m_run.out, so Wait still returns the complete output.
        while (m_run.out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{.fd = m_out, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 100) > 0 && !Pump(m_out, m_run.out))
                break;
        }
        const size_t nl = m_run.out.find('\n');
        return nl == std::string::npos ? std::string() : m_run.out.substr(0, nl);
    }

    void Signal(int sig) { kill(m_pid, sig); }

    // Waits for the exit, collecting the output; status -1 when it did not end in time.
    Outcome Wait(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Both pipes are emptied on each pass, so a child with much to say cannot block on a full
        // pipe while the test waits for its exit. The status is asked for without blocking, which
        // keeps the deadline in force.
        while (m_run.status == -1 && std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{.fd = m_out, .events = POLLIN, .revents = 0}, {.fd = m_err, .events = POLLIN, .revents = 0}};
            poll(p, 2, 20);
            Pump(m_out, m_run.out);
            Pump(m_err, m_run.err);
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_run.status = status;
        }
        // Takes what the child wrote between the last pass over the pipes and its exit.
        Pump(m_out, m_run.out);
        Pump(m_err, m_run.err);
        return m_run;
    }

private:
    // False means end of file. A read that fails because nothing is there yet gives -1 and counts
    // as still open.
    static bool Pump(int fd, std::string& into)
    {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, static_cast<size_t>(n));
        return n != 0;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    Outcome m_run;
};

class BoardProgram : public ::testing::Test {
protected:
    // A directory below the private one, so each test has its own aliases and can check what is
    // left in it.
    std::string PortDir() const { return m_dir.Path() + "/ports"; }
    TempDir m_dir;
};

TEST_F(BoardProgram, RegistersAnswersAndCleansUpOnSignals)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        BoardProcess board({"--port-dir", PortDir(), "--can", "1"});
        ASSERT_TRUE(board.Started());
        const std::string line = board.FirstLine();
        ASSERT_EQ(line.rfind("brisko-board: COM200 on /dev/pts/", 0), 0u) << line;
        const std::string alias = PortDir() + "/COM200";
        // The text after " on " names the pty, and the alias must be a symbolic link to that same
        // path.
        EXPECT_EQ(fs::read_symlink(alias).string(), line.substr(line.find(" on ") + 4));

        BoardLine tool(alias);
        ASSERT_TRUE(tool.IsOpen());
        ASSERT_TRUE(tool.SendFrame(ListRequest(0x10, {COMM_CAN_COUNT, VarId(IO_DIG_IN, 0)})));
        const auto frame = tool.ReadFrame();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->crcGood);
        // Class 0x00, sequence 0x10, type 0xEB and a count of 2, then the ids 15 and 9 in four
        // bytes each, then one value byte for each: 1 for the CAN count set by --can, 0 for the
        // input port. Sequence 0x10 also has to be doubled on the wire.
        EXPECT_EQ(frame->message, (Bytes{0x00, 0x10, 0xEB, 2, 15, 0, 0, 0, 9, 0, 0, 0, 1, 0}));

        board.Signal(sig);
        const Outcome run = board.Wait();
        ASSERT_NE(run.status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        // A clean end removes both the alias and the owner file beside it.
        EXPECT_FALSE(fs::is_symlink(alias));
        EXPECT_FALSE(fs::exists(alias + ".owner"));
    }
}

TEST_F(BoardProgram, TakesFaultOptions)
{
    BoardProcess board({"--port-dir", PortDir(), "--com", "42", "--error-every", "1", "--error-code", "0x0BAD"});
    const std::string line = board.FirstLine();
    ASSERT_EQ(line.rfind("brisko-board: COM42 on ", 0), 0u) << line;
    BoardLine tool(PortDir() + "/COM42");
    ASSERT_TRUE(tool.SendFrame(ListRequest(3, {RTC_TIME})));
    const auto frame = tool.ReadFrame();
    ASSERT_TRUE(frame);
    // With --error-every 1 the very first request is refused. Class 0x40 marks an error answer,
    // and code 0x0BAD goes out low byte first as 0xAD 0x0B.
    EXPECT_EQ(frame->message, (Bytes{0x40, 3, 0xEB, 0xAD, 0x0B}));
    board.Signal(SIGTERM);
    EXPECT_EQ(board.Wait().status, 0);
}

TEST_F(BoardProgram, ChurnChangesTheValuesFromReadToRead)
{
    BoardProcess board({"--port-dir", PortDir(), "--com", "43", "--churn"});
    ASSERT_EQ(board.FirstLine().rfind("brisko-board: COM43 on ", 0), 0u);
    BoardLine tool(PortDir() + "/COM43");
    std::vector<Bytes> answers;
    for (uint8_t sequence : {1, 2}) {
        ASSERT_TRUE(tool.SendFrame(ListRequest(sequence, {VarId(IO_DIG_IN, 0)})));
        const auto frame = tool.ReadFrame();
        ASSERT_TRUE(frame);
        answers.push_back(frame->message);
    }
    ASSERT_EQ(answers[0].size(), answers[1].size());
    // The answers differ in their sequence byte anyway, so only the last byte, the port value, is
    // compared. Churn flips all eight lines between two reads.
    EXPECT_EQ(answers[0].back() ^ answers[1].back(), 0xFF);
    board.Signal(SIGTERM);
    EXPECT_EQ(board.Wait().status, 0);
}

TEST_F(BoardProgram, HelpDescribesTheOptions)
{
    BoardProcess board({"--help"});
    const Outcome run = board.Wait();
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    for (const char* option : {"--port-dir", "--com", "--device", "--drop-every", "--drop-after", "--corrupt-every",
                               "--delay", "--error-every", "--noise", "--notices", "--pace", "--fail-comm",
                               "--short-error-every", "--short-write-every", "--short-list-every",
                               "--cut-value-every", "--unknown-id-every", "--log", "--version", "--churn", "Exit status"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    BoardProcess shortForm({"-h"});
    const Outcome same = shortForm.Wait();
    ASSERT_TRUE(WIFEXITED(same.status));
    EXPECT_EQ(WEXITSTATUS(same.status), 0);
    // The short form must print the same text, byte for byte.
    EXPECT_EQ(same.out, run.out);
}

TEST_F(BoardProgram, LogsTheFramesItTakesOnStandardError)
{
    BoardProcess board({"--port-dir", PortDir(), "--log", "--error-every", "2"});
    const std::string line = board.FirstLine();
    ASSERT_EQ(line.rfind("brisko-board: COM200 on ", 0), 0u) << line;
    BoardLine tool(PortDir() + "/COM200");
    ASSERT_TRUE(tool.SendFrame(ListRequest(7, {RTC_TIME})));
    // Waiting for each answer makes sure the board has dealt with the request before the next one
    // or the signal arrives.
    ASSERT_TRUE(tool.ReadFrame());
    ASSERT_TRUE(tool.SendFrame(ListRequest(8, {RTC_TIME})));
    ASSERT_TRUE(tool.ReadFrame());
    board.Signal(SIGTERM);
    const Outcome run = board.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, line + "\n") << "the log stays off standard output";
    // A length of 8 is class, sequence, type, count and one four-byte id, without the CRC. With
    // --error-every 2 the second request is the one refused, with the default code 0x00EE.
    const size_t first = run.err.find(" seq=7 type=0xEB len=8 answer\n");
    const size_t second = run.err.find(" seq=8 type=0xEB len=8 error=0x00EE\n");
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_NE(second, std::string::npos) << run.err;
    EXPECT_LT(first, second) << run.err;
}

TEST_F(BoardProgram, RejectsBadOptions)
{
    // Covers unknown and stray words, missing and malformed values, numbers just outside their
    // range, a list with one bad entry (1,9), and two options that exclude each other.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--delay", "soon"}, {"--delay"}, {"--com", "0"}, {"--com", "256"}, {"--fail-comm", "1,9"},
        {"--fail-twi", "4"}, {"--drop-every", "-1"}, {"--calibration", "32"}, {"stray"}, {"--com", "5", "--device", "/dev/null"},
        {"--can", "12x"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> all = {"--port-dir", PortDir()};
        // The arguments under test come last, so that a lone --delay really has nothing after it.
        all.insert(all.end(), args.begin(), args.end());
        BoardProcess board(all);
        const Outcome run = board.Wait();
        SCOPED_TRACE(args.front());
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << "a usage error, as in brisko-cli";
        EXPECT_NE(run.err.find("brisko-board: "), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // A refused start may leave the directory missing or empty, but no alias in it.
    EXPECT_FALSE(fs::exists(PortDir()) && !fs::is_empty(PortDir()));
}

// A line that cannot be set up ends with 2, as a port brisko-cli cannot open.
TEST_F(BoardProgram, ReportsAStartFailure)
{
    // The path lies in the test's own directory and does not exist, so opening it must fail; the
    // message has to name it.
    BoardProcess board({"--device", m_dir.Path() + "/nothing"});
    const Outcome run = board.Wait();
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
    EXPECT_NE(run.err.find("nothing"), std::string::npos) << run.err;
}

} // namespace
