// brisko-cli watch against brisko-board with its faults switched on, for a long time: samples the
// CLI's resident memory, open descriptors and threads every interval and says whether they stayed
// flat. Both run as processes of their own, as an operator would run them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef BRISKO_BOARD_PROGRAM
// Fallback for a build that defines no program path; the string becomes argv[0] of the spawned
// board.
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif
#ifndef BRISKO_CLI_PROGRAM
#define BRISKO_CLI_PROGRAM "brisko-cli"
#endif

// POSIX leaves this declaration to the program. Start passes it on, so both children run with the
// bench's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Every fault the board has, at rates the message layer's resends ride out.
const std::vector<std::string> kFaults = {"--drop-every", "9",  "--corrupt-every", "7", "--error-every", "13",
                                          "--delay",      "2",  "--noise",         "12", "--notices",    "40"};
// Growth of the resident set after the warm-up sample that still counts as flat: allocator and
// stdio buffers settle in the first minutes, a leak keeps growing.
constexpr long kRssSlackKb = 512;

// Owns one spawned process and the read ends of its stdout and stderr pipes. A pid above zero
// means a process not yet waited for; Stop resets it to -1, so calling Stop again, or destroying
// the object afterwards, does nothing to a process.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;

    // args[0] is the path of the program to run. Returns true only when the spawn succeeded.
    bool Start(const std::vector<std::string>& args)
    {
        int o[2], e[2];
        // Close-on-exec keeps a child from holding pipe ends it does not need, such as the CLI
        // those of the board. The adddup2 copies on 1 and 2 lack the flag and so survive the exec.
        if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, o[1], 1);
        posix_spawn_file_actions_adddup2(&actions, e[1], 2);
        // posix_spawn wants writable char pointers, so the arguments are copied. The copies must
        // not be changed or resized once argv points into them.
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write ends: while it held them, read would never report
        // the end of the stream after the child has gone.
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
        // Drain reads until nothing is left, so a blocking descriptor would stall the sampling
        // there.
        fcntl(out, F_SETFL, O_NONBLOCK);
        fcntl(err, F_SETFL, O_NONBLOCK);
        // After a failed spawn the content of pid is unspecified; resetting it keeps Stop from
        // signalling some other process.
        if (rc != 0)
            pid = -1;
        return pid > 0;
    }

    // Ends the child with SIGTERM (SIGKILL when it does not end) and returns its wait status.
    int Stop()
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        // A child that has already ended is reaped here without a signal, so its own exit status
        // is what the caller gets.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        kill(pid, SIGTERM);
        // 500 polls 10 ms apart give the child about 5 s to end before SIGKILL.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            poll(nullptr, 0, 10);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    ~Child()
    {
        Stop();
        for (int fd : {out, err})
            if (fd >= 0)
                close(fd);
    }
};

// Reads what is there; counts the lines. False at the end of the stream.
bool Drain(int fd, std::string& partial, uint64_t& lines, std::string* keep = nullptr)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return false;
        // An empty pipe or an interrupted read leaves the stream open and the caller tries again
        // later; other errors count as its end.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        partial.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
            ++lines;
            // The limit is tested before appending, so the line that crosses 4096 bytes is still
            // kept whole.
            if (keep && keep->size() < 4096)
                keep->append(partial, start, nl + 1 - start);
        }
        partial.erase(0, start);
    }
}

struct Sample {
    double seconds;
    long rssKb;
    size_t fds;
    long threads;
    uint64_t values;
    uint64_t errors;
};

// Gives -1 when the process or the field is not there. For "VmRSS:   5120 kB" atol skips the
// blanks and stops at the unit, giving 5120.
long StatusField(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// The directory handle used for counting belongs to the bench, so it does not appear in the
// child's count. An error ends the count early.
size_t OpenDescriptors(pid_t pid)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: soak_bench [--seconds S] [--interval S]\n"
                         "  --seconds S    how long the CLI watches the faulty board (default 120)\n"
                         "  --interval S   seconds between two samples (default 10)\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 120;
    double interval = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--seconds" || a == "--interval") && i + 1 < argc) {
            char* end = nullptr;
            const double v = std::strtod(argv[++i], &end);
            // Written as !(v > 0) so that NaN is refused along with zero and negatives; an empty
            // argument parses as 0 and is refused too.
            if (*end != '\0' || !(v > 0))
                Usage();
            (a == "--seconds" ? seconds : interval) = v;
        } else {
            Usage();
        }
    }

    char dirTemplate[] = "/tmp/brisko-soak-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    std::vector<std::string> boardArgs = {BRISKO_BOARD_PROGRAM, "--port-dir", dir};
    boardArgs.insert(boardArgs.end(), kFaults.begin(), kFaults.end());
    Child board;
    if (!board.Start(boardArgs)) {
        std::printf("the board program (%s) did not start\n", BRISKO_BOARD_PROGRAM);
        return 1;
    }
    std::string boardLine;
    uint64_t boardLines = 0;
    const auto boardDeadline = Clock::now() + std::chrono::seconds(10);
    while (boardLines == 0 && Clock::now() < boardDeadline) {
        pollfd p{board.out, POLLIN, 0};
        poll(&p, 1, 100);
        std::string partial;
        boardLine.clear();
        if (!Drain(board.out, partial, boardLines, &boardLine))
            break;
    }
    // "brisko-board: COM<n> on /dev/pts/N"
    const size_t com = boardLine.find("COM");
    const size_t on = boardLine.find(" on ");
    if (boardLines == 0 || com == std::string::npos || on == std::string::npos) {
        std::printf("the board did not register a COM number: %s\n", boardLine.c_str());
        return 1;
    }
    // In "brisko-board: COM7 on /dev/pts/3" com is 14 and on is 18, so the port is the 4
    // characters "COM7".
    const std::string port = boardLine.substr(com, on - com);

    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
    Child cli;
    // The CLI is told the duration and ends by itself; the sampling loop has no time limit of its
    // own.
    if (!cli.Start({BRISKO_CLI_PROGRAM, "--port-dir", dir, "watch", port, "--seconds", secondsText})) {
        std::printf("the CLI (%s) did not start\n", BRISKO_CLI_PROGRAM);
        return 1;
    }
    std::printf("soak: brisko-cli watch %s for %.0f s against brisko-board", port.c_str(), seconds);
    for (const std::string& f : kFaults)
        std::printf(" %s", f.c_str());
    std::printf("\n%8s %10s %5s %8s %12s %8s\n", "seconds", "RSS kB", "fds", "threads", "values", "errors");
    std::fflush(stdout);

    const auto start = Clock::now();
    std::vector<Sample> samples;
    std::string outPartial, errPartial, errText;
    uint64_t values = 0, errors = 0;
    bool outOpen = true, errOpen = true;
    auto nextSample = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    for (;;) {
        const auto now = Clock::now();
        if (now >= nextSample) {
            const Sample s{std::chrono::duration<double>(now - start).count(), StatusField(cli.pid, "VmRSS"),
                           OpenDescriptors(cli.pid), StatusField(cli.pid, "Threads"), values, errors};
            // An ended CLI stays a zombie until Stop reaps it, so its pid cannot be reused
            // meanwhile; its status file no longer has a VmRSS line, which gives -1.
            if (s.rssKb < 0)
                break; // the CLI has ended
            samples.push_back(s);
            std::printf("%8.0f %10ld %5zu %8ld %12llu %8llu\n", s.seconds, s.rssKb, s.fds, s.threads,
                        static_cast<unsigned long long>(s.values), static_cast<unsigned long long>(s.errors));
            std::fflush(stdout);
            // Advancing from the planned time, not from now, keeps a late sample from shifting the
            // later ones.
            nextSample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
        }
        if (!outOpen && !errOpen)
            break;
        // poll ignores negative descriptors. A closed stream left in the set would report a
        // hang-up at once each time and make the loop spin.
        pollfd fds[2] = {{outOpen ? cli.out : -1, POLLIN, 0}, {errOpen ? cli.err : -1, POLLIN, 0}};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSample - Clock::now()).count();
        // Clamped because a negative timeout would wait forever when a sample is overdue.
        poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
        if (outOpen)
            outOpen = Drain(cli.out, outPartial, values);
        if (errOpen)
            errOpen = Drain(cli.err, errPartial, errors, &errText);
    }
    // The CLI is stopped first, so it does not lose its board while still running.
    const int status = cli.Stop();
    board.Stop();

    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("values %llu (%.0f/s), error answers reported %llu, CLI exit status %d\n",
                static_cast<unsigned long long>(values), values / ran, static_cast<unsigned long long>(errors),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // With two samples the base would only be compared with itself.
    if (samples.size() < 3) {
        std::printf("too few samples to judge (run longer than three intervals)\n");
        return 1;
    }
    // The first sample is the warm-up; from the second on nothing may grow.
    const Sample& base = samples[1];
    long rssMax = base.rssKb;
    bool fdsFlat = true, threadsFlat = true;
    for (size_t i = 1; i < samples.size(); ++i) {
        rssMax = std::max(rssMax, samples[i].rssKb);
        // Descriptors and threads must equal the base in each later sample, so a drop fails as
        // well; for memory only growth counts.
        fdsFlat &= samples[i].fds == base.fds;
        threadsFlat &= samples[i].threads == base.threads;
    }
    // From a base of 5000 kB a peak of 5512 is still flat, 5513 is not.
    const bool rssFlat = rssMax - base.rssKb <= kRssSlackKb;
    std::printf("RSS %s: %ld kB at %.0f s, at most %ld kB after (slack %ld kB)\n", rssFlat ? "flat" : "GREW",
                base.rssKb, base.seconds, rssMax, kRssSlackKb);
    std::printf("descriptors %s: %zu\n", fdsFlat ? "flat" : "CHANGED", base.fds);
    std::printf("threads %s: %ld\n", threadsFlat ? "flat" : "CHANGED", base.threads);
    const bool cleanExit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!cleanExit)
        std::printf("the CLI did not end cleanly; its errors:\n%s", errText.c_str());
    std::printf("%s\n", rssFlat && fdsFlat && threadsFlat && cleanExit ? "soak: stayed flat" : "soak: NOT flat");
    return rssFlat && fdsFlat && threadsFlat && cleanExit ? 0 : 1;
}
