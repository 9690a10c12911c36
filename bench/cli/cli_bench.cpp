// brisko-cli watch polling brisko-board on an unpaced line, each in a process of its own, for a
// fixed time: the CPU of the whole watch process and of each of its threads, from
// /proc/<pid>/task, beside a bare 1 kHz wake-up loop in this process.
#include "bench/support/board_process.h"
#include "bench/support/cpu.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef BRISKO_BOARD_PROGRAM
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif
#ifndef BRISKO_CLI_PROGRAM
// execl does not search PATH, so a bare name like this one is looked up in the current directory.
#define BRISKO_CLI_PROGRAM "brisko-cli"
#endif

namespace {

constexpr unsigned kCom = 233;
// The first-run read and one steady cycle: from then on the watch polls as it always will.
constexpr uint64_t kWarmUpLines = 55 + 41;

// Counts the lines the watch prints, so the figures come from a watch that delivers.
struct LineCounter {
    explicit LineCounter(int fd) : fd(fd), thread([this] { Run(); }) {}
    // Joining waits for the end of the pipe, so the watch must have ended and this process must
    // have closed its own write end.
    ~LineCounter() { thread.join(); }
    void Run()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // 0 is the end of the pipe, reached once no process holds its write end.
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n')
                    lines.fetch_add(1, std::memory_order_relaxed);
        }
    }
    int fd;
    std::atomic<uint64_t> lines{0};
    // Declared last: members are initialised in this order, and the thread uses fd and lines as
    // soon as it starts.
    std::thread thread;
};

bool IsStackThread(const std::string& name)
{
    // The main thread bears the program's name, which has the same prefix, so it is excluded by
    // name.
    return name.rfind("brisko-", 0) == 0 && name != "brisko-cli";
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    std::string cli = BRISKO_CLI_PROGRAM, boardProgram = BRISKO_BOARD_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--seconds") || !std::strcmp(argv[i], "-s")) && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--cli") && i + 1 < argc) {
            cli = argv[++i];
        } else if (!std::strcmp(argv[i], "--board") && i + 1 < argc) {
            boardProgram = argv[++i];
        } else {
            std::printf("usage: %s [--seconds S] [--cli PATH] [--board PATH]   (default 10 s, the programs of this build)\n",
                        argv[0]);
            return 2;
        }
    }
    // atof gives 0 for text that is no number, which is refused here; written as a negation, the
    // test refuses NaN too.
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be between 0 and 3600\n");
        return 2;
    }
    testsupport::TempDir dir("bench");
    bench::BoardProcess board;
    if (!dir.ok() || !board.Start(boardProgram, dir.Path(), kCom)) {
        std::printf("the board program (%s) did not start\n", boardProgram.c_str());
        return 1;
    }

    int out[2];
    // Made after the board has started, so that the board's process does not inherit the write end
    // and hold the pipe open.
    if (pipe(out) != 0) {
        std::perror("pipe");
        return 1;
    }
    const std::string port = "COM" + std::to_string(kCom);
    const pid_t pid = fork();
    if (pid == 0) {
        // The watch's standard output becomes the pipe. Both original descriptors are then closed,
        // which leaves descriptor 1 as its only write end.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(cli.c_str(), cli.c_str(), "watch", port.c_str(), "--port-dir", dir.Path().c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves out the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise run or print twice.
        _exit(127);
    }
    // Without this the counter would never see the end of the pipe, and its destructor would wait
    // for ever.
    close(out[1]);
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    LineCounter counter(out[0]);
    const auto warmEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends at 96 lines, after 10 seconds, or when the watch exits: waitpid returns 0 only while it
    // still runs.
    while (counter.lines.load() < kWarmUpLines && std::chrono::steady_clock::now() < warmEnd &&
           waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Runs during the same span as the measurement, so both figures meet the same load on the
    // machine. It belongs to this process and so stays out of the watch's thread times.
    bench::WakeLoop loop;
    const uint64_t lines0 = counter.lines.load();
    const bench::ThreadTimes before = bench::ReadThreadTimes(pid);
    const double t0 = bench::MonotonicSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const bench::ThreadTimes used = bench::Used(before, bench::ReadThreadTimes(pid));
    // The time that really passed, since the sleep may overrun; the percentages and the line rate
    // divide by it.
    const double wall = bench::MonotonicSeconds() - t0;
    const uint64_t lines = counter.lines.load() - lines0;
    const double bare = loop.Stop();

    kill(pid, SIGTERM);
    int status = 0;
    // Collects the exit status for the check at the end. The watch has to answer SIGTERM by
    // exiting with 0; being killed by the signal fails WIFEXITED.
    waitpid(pid, &status, 0);

    double stack = 0;
    for (const auto& [tid, t] : used)
        if (IsStackThread(t.name))
            stack += t.seconds;
    // Percent of one core: 0.15 s of CPU over 10 s is 1.5%. Several busy threads together can pass
    // 100%.
    const double whole = 100.0 * bench::Total(used) / wall;
    const double stackPercent = 100.0 * stack / wall;
    std::printf("brisko-cli watch, unpaced, against brisko-board (%.1f s):\n", wall);
    std::printf("  values printed    %.1f per second\n", double(lines) / wall);
    std::printf("  whole process     %s\n                    %s\n", bench::CpuText(whole, bare).c_str(),
                bench::AimText(whole, bare, 1.5, 0.8).c_str());
    std::printf("  stack's threads   %s, aim under 1.0%% on a quiet machine: %s\n",
                bench::CpuText(stackPercent, bare).c_str(), stackPercent < 1.0 ? "met" : "NOT met");
    for (const auto& [tid, t] : used)
        std::printf("    %-15s %s\n", t.name.c_str(), bench::CpuText(100.0 * t.seconds / wall, bare).c_str());
    std::printf("  bare 1 kHz loop   %.3f%% of one core beside it\n", bare);
    // A watch that printed nothing in the measured span is reported too, as its low CPU would say
    // nothing. The report is text only: the program returns 0 here and when an aim is missed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lines == 0)
        std::printf("  the watch did not run cleanly (status %d, %llu values)\n", status,
                    static_cast<unsigned long long>(lines));
    return 0;
}
