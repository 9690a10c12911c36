// The real window connected to brisko-board (in a process of its own) for a fixed time: the CPU
// of each of the window's threads and microseconds of UI thread per incoming value, with the
// window open but not connected, connected to the board's waveforms, and connected to a board
// whose every polled value changes at every read. Runs on the offscreen platform and under an X
// server (the one in DISPLAY, else an Xvfb of its own), each in a child process of its own.
#include "app/brisko_app.h"
#include "app/brisko_dlg.h"
#include "bench/support/board_process.h"
#include "bench/support/cpu.h"
#include "dispatch/incoming.h"
#include "platform/posix/port_paths.h"
#include "resources/resource_ids.h"
#include "sim/board_model.h"
#include "stack/msg.h"
#include "stack/varex.h"
#include "tests/support/offscreen_screen.h"
#include "tests/support/paint_counter.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef BRISKO_BOARD_PROGRAM
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif

namespace {

constexpr unsigned kCom = 234;
// The first-run read and one steady cycle: from then on the window polls as it always will.
constexpr uint64_t kWarmUpValues = kFirstRunReads + kSteadyReads;

std::atomic<uint64_t> g_values{0};
MsgAppHooks g_window;

// The window's own hooks, behind a count of the values they hand over.
void CountValue(MsgLayer* rec, uint32_t id, const uint8_t* value)
{
    g_values.fetch_add(1, std::memory_order_relaxed);
    g_window.value(rec, id, value);
}

void CountList(MsgLayer* rec, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t length)
{
    g_values.fetch_add(count, std::memory_order_relaxed);
    g_window.list(rec, count, ids, values, length);
}

// Runs the UI thread's event loop for a while, as the window's own loop would.
void RunEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds, looking every 20 ms; false after `seconds`.
template <class Done>
bool RunEventsUntil(Done done, double seconds)
{
    const double end = bench::MonotonicSeconds() + seconds;
    while (!done()) {
        if (bench::MonotonicSeconds() >= end)
            return false;
        RunEvents(0.02);
    }
    return true;
}

struct Figures {
    double wall = 0;
    double loop = 0;
    double whole = 0, ui = 0, poll = 0, reader = 0, writer = 0, tick = 0, other = 0;
    double xServer = -1; // the X server's process, when this run started it
    std::vector<std::pair<std::string, double>> others;
    uint64_t values = 0;
};

Figures Measure(double seconds, pid_t xServer)
{
    Figures f;
    bench::WakeLoop loop;
    const uint64_t values0 = g_values.load();
    const bench::ThreadTimes before = bench::ReadThreadTimes();
    const bench::ThreadTimes xBefore = xServer > 0 ? bench::ReadThreadTimes(xServer) : bench::ThreadTimes{};
    const double t0 = bench::MonotonicSeconds();
    RunEvents(seconds);
    const bench::ThreadTimes used = bench::Used(before, bench::ReadThreadTimes());
    const bench::ThreadTimes xUsed = xServer > 0 ? bench::Used(xBefore, bench::ReadThreadTimes(xServer)) : bench::ThreadTimes{};
    f.wall = bench::MonotonicSeconds() - t0;
    f.values = g_values.load() - values0;
    f.loop = loop.Stop();
    const pid_t self = getpid();
    auto percent = [&](double s) { return 100.0 * s / f.wall; };
    for (const auto& [tid, t] : used) {
        if (tid == loop.Thread())
            continue;
        const double p = percent(t.seconds);
        f.whole += p;
        if (tid == self)
            f.ui += p;
        else if (t.name == "brisko-poll")
            f.poll += p;
        else if (t.name == "brisko-reader")
            f.reader += p;
        else if (t.name == "brisko-writer")
            f.writer += p;
        else if (t.name == "brisko-tick")
            f.tick += p;
        else {
            f.other += p;
            f.others.emplace_back(t.name, p);
        }
    }
    if (xServer > 0)
        f.xServer = percent(bench::Total(xUsed));
    return f;
}

void Print(const char* title, const Figures& f, double wholeAim, double multipleAim, double uiAim)
{
    const double loop = f.loop;
    std::printf("  %s (%.1f s):\n", title, f.wall);
    std::printf("    whole process   %s\n", bench::CpuText(f.whole, loop).c_str());
    if (wholeAim > 0)
        std::printf("                    %s\n", bench::AimText(f.whole, loop, wholeAim, multipleAim).c_str());
    std::printf("    UI thread       %s", bench::CpuText(f.ui, loop).c_str());
    if (uiAim > 0)
        std::printf(", aim under %.1f%% on a quiet machine: %s", uiAim, f.ui < uiAim ? "met" : "NOT met");
    std::printf("\n");
    if (f.values > 0) {
        const double perValue = f.ui / 100.0 * f.wall / double(f.values) * 1e6;
        std::printf("                    %.1f us per incoming value (%.0f values/s)\n", perValue,
                    double(f.values) / f.wall);
    }
    std::printf("    poll            %s\n", bench::CpuText(f.poll, loop).c_str());
    std::printf("    reader          %s\n", bench::CpuText(f.reader, loop).c_str());
    std::printf("    writer          %s\n", bench::CpuText(f.writer, loop).c_str());
    std::printf("    tick            %s\n", bench::CpuText(f.tick, loop).c_str());
    std::printf("    other           %s\n", bench::CpuText(f.other, loop).c_str());
    for (const auto& [name, p] : f.others)
        std::printf("      %-15s %s\n", name.c_str(), bench::CpuText(p, loop).c_str());
    if (f.xServer >= 0)
        std::printf("    X server        %s (its own process, not counted above)\n", bench::CpuText(f.xServer, loop).c_str());
    std::printf("    bare 1 kHz loop %.3f%% of one core beside it\n", loop);
    std::fflush(stdout);
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The UI thread's own work for one steady poll cycle, without the stack and its wake-ups: the
// board model's values for the steady reads, in the stack's batches, given to the window's
// dispatcher directly, each batch painted as the event loop would paint it. Microseconds of
// UI thread per cycle and per value, the best of five rounds.
// Not inlined, so that a profiler can be told to count this function alone.
[[gnu::noinline]] void MeasureDirect(CBriskoDlg& dlg, bool churn, int rounds = 5)
{
    constexpr int kCycles = 200;
    // The measured poll cycle: three lists a little over 10 ms apart.
    constexpr std::chrono::microseconds kCycle{32300};
    ManualBoardClock clock;
    BoardOptions options;
    options.churn = churn;
    BoardModel model(clock, options);
    const auto& steady = SteadyReadList();
    auto cycle = [&] {
        for (size_t first = 0; first < steady.size(); first += kVarReadBatch) {
            const size_t n = std::min<size_t>(kVarReadBatch, steady.size() - first);
            std::vector<uint8_t> values;
            for (size_t i = 0; i < n; ++i)
                model.Read(steady[first + i], values);
            dlg.Incoming().ApplyVarList(uint32_t(n), steady.data() + first, values.data(), values.size());
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        clock.Advance(kCycle);
    };
    for (int i = 0; i < 20; ++i)
        cycle();
    // The best of the rounds: the window's own work, with as little of the machine's as can be.
    double perCycle = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kCycles; ++i)
            cycle();
        perCycle = std::min(perCycle, (ThreadCpuSeconds() - t0) / kCycles * 1e6);
    }
    // What was painted, counted apart from the timed rounds: a filter on every event costs time.
    int painted = 0;
    {
        testsupport::PaintCounter paints;
        for (int i = 0; i < kCycles; ++i)
            cycle();
        painted = paints.Total();
    }
    std::printf("    %-37s %7.1f us of UI thread per cycle, %.1f us per value; %.1f controls painted per cycle\n",
                churn ? "every value changing on every poll" : "the board's waveforms", perCycle,
                perCycle / double(steady.size()), double(painted) / kCycles);
    // The window awaits its first XBUS value and capabilities again, as after a disconnect.
    dlg.Incoming().ConnectionClosed();
}

// One platform, in this process: the window idle, then connected to each kind of board.
int RunWindow(int argc, char** argv, const std::string& platform, double seconds, const std::string& boardProgram,
              pid_t xServer, const std::string& direct)
{
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    testsupport::TempDir dir("bench");
    if (!dir.ok()) {
        std::perror("mkdtemp");
        return 1;
    }
    ActivePortPaths().portDir = dir.Path();
    // The offscreen platform's own screen is smaller than the window, which would then scroll
    // and leave controls unseen and unpainted: a desktop's screen, as the X server's.
    testsupport::OffscreenScreen screen(1920, 1200);
    CBriskoApp app(argc, argv);
    screen.Done();
    std::printf("the window on the %s platform%s:\n", QGuiApplication::platformName().toUtf8().constData(),
                platform == "xcb" ? (" (DISPLAY " + std::string(getenv("DISPLAY") ? getenv("DISPLAY") : "") + ")").c_str()
                                  : "");
    auto dlg = std::make_unique<CBriskoDlg>();
    dlg->Build();
    dlg->OnInitDialog();
    dlg->show();
    // The first paint and whatever the platform does once at start are not the idle window.
    RunEvents(1.0);
    if (!direct.empty()) {
        std::printf("  a steady poll cycle's values given to the window directly, without the stack:\n");
        MeasureDirect(*dlg, direct == "churn", 1);
        return 0;
    }
    Print("open, not connected", Measure(seconds, xServer), 0.1, 0.1, 0);
    std::printf("  a steady poll cycle's values given to the window directly, without the stack:\n");
    MeasureDirect(*dlg, false);
    MeasureDirect(*dlg, true);

    struct Board {
        const char* title;
        std::vector<std::string> options;
        bool aims;
    };
    const Board boards[] = {
        {"connected and polling, the board's waveforms", {}, true},
        {"connected and polling, every value changing on every poll", {"--churn"}, false},
    };
    int status = 0;
    for (const Board& b : boards) {
        bench::BoardProcess board;
        if (!board.Start(boardProgram, dir.Path(), kCom, b.options)) {
            std::printf("  the board program (%s) did not start\n", boardProgram.c_str());
            return 1;
        }
        dlg->SetItemText(ids::IDC_PORT, QStringLiteral("COM%1").arg(kCom));
        dlg->ConnectToggle();
        if (!dlg->Connected()) {
            std::printf("  the window did not connect to COM%u\n", kCom);
            return 1;
        }
        g_window = IncomingDispatchHooks();
        MsgInstallHooks(TheMsgLayer(), {.value = CountValue, .list = CountList});
        const uint64_t start = g_values.load();
        if (!RunEventsUntil([&] { return g_values.load() - start >= kWarmUpValues; }, 10)) {
            std::printf("  no values from the board\n");
            status = 1;
        }
        RunEvents(1.0);
        const Figures f = Measure(seconds, xServer);
        Print(b.title, f, b.aims ? 3.0 : 0, b.aims ? 2.0 : 0, b.aims ? 1.5 : 0);
        if (!dlg->Connected()) {
            std::printf("    the connection ended during the run\n");
            status = 1;
        } else {
            dlg->ConnectToggle();
        }
    }
    dlg.reset();
    return status;
}

void StopOwnX(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a free display and puts that display in DISPLAY: its pid, or -1 (said).
pid_t StartOwnX()
{
    const auto failed = [] {
        std::printf("no X server: DISPLAY is not set and Xvfb did not start\n");
        return pid_t(-1);
    };
    int fds[2];
    if (pipe(fds) != 0)
        return failed();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return failed();
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        StopOwnX(pid);
        return failed();
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

int RunChild(const char* self, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    std::string boardProgram = BRISKO_BOARD_PROGRAM, platform;
    pid_t xServer = 0;
    std::string direct;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--seconds") || !std::strcmp(argv[i], "-s")) && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--board") && i + 1 < argc) {
            boardProgram = argv[++i];
        } else if (!std::strcmp(argv[i], "--platform") && i + 1 < argc) {
            platform = argv[++i];
        } else if (!std::strcmp(argv[i], "--direct") && i + 1 < argc) {
            direct = argv[++i];
        } else if (!std::strcmp(argv[i], "--x-server-pid") && i + 1 < argc) {
            xServer = pid_t(std::atol(argv[++i]));
        } else {
            std::printf("usage: %s [--seconds S] [--board PATH] [--platform offscreen|xcb [--direct waves|churn]]\n"
                        "  (default 10 s a run, the board of this build, both platforms: xcb on DISPLAY or an Xvfb of its own;\n"
                        "   --direct: only the window's own work for 200 cycles of values given to it directly, as under valgrind)\n",
                        argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be between 0 and 3600\n");
        return 2;
    }
    if (!platform.empty() && platform != "offscreen" && platform != "xcb") {
        std::fprintf(stderr, "platform must be offscreen or xcb\n");
        return 2;
    }
    const char* display = getenv("DISPLAY");
    const bool haveX = display && *display;
    if (!platform.empty()) {
        int qtArgc = 1;
        if (platform == "offscreen" || haveX)
            return RunWindow(qtArgc, argv, platform, seconds, boardProgram, xServer, direct);
        // Asked for X without one: an Xvfb of its own, as when both platforms run.
        const pid_t xvfb = StartOwnX();
        if (xvfb < 0)
            return 1;
        const int status = RunWindow(qtArgc, argv, platform, seconds, boardProgram, xvfb, direct);
        StopOwnX(xvfb);
        return status;
    }

    const std::string secondsText = std::to_string(seconds);
    std::vector<std::string> common = {"--seconds", secondsText, "--board", boardProgram};
    std::vector<std::string> offscreen = common;
    offscreen.insert(offscreen.end(), {"--platform", "offscreen"});
    int status = RunChild(argv[0], offscreen);

    std::vector<std::string> xcb = common;
    xcb.insert(xcb.end(), {"--platform", "xcb"});
    if (haveX) {
        status |= RunChild(argv[0], xcb);
    } else {
        const pid_t xvfb = StartOwnX();
        if (xvfb < 0)
            return status;
        xcb.insert(xcb.end(), {"--x-server-pid", std::to_string(xvfb)});
        status |= RunChild(argv[0], xcb);
        StopOwnX(xvfb);
    }
    return status;
}
