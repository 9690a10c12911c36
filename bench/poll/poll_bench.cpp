// The whole stack with its real tick and poll thread against brisko-board in a process of its
// own, so that this process's CPU time is the tool side alone. Prints requests and steady
// cycles per second, the latency from VarQueueWrite to the write confirmation, and CPU time,
// once on an unpaced line and once with the board keeping to 115200 baud.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board/catalogue.h"
#include "platform/com_ports.h"
#include "stack/core.h"
#include "stack/msg.h"
#include "stack/varex.h"

#ifndef BRISKO_BOARD_PROGRAM
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_lists{0};
std::atomic<uint64_t> g_cycles{0};
std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_failures{0};
std::atomic<int64_t> g_writeQueuedNs{0};
std::mutex g_latencyMutex;
std::vector<double> g_latenciesMs;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void OnList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t*, uint32_t)
{
    g_lists.fetch_add(1, std::memory_order_relaxed);
    // The steady cycle ends with TWI_TEST_STATE (and XBUS_LINES when that is polled).
    if (count >= 1 && count <= 2 && ids[0] == VarId(TWI_TEST_STATE))
        g_cycles.fetch_add(1, std::memory_order_relaxed);
}

void OnWritten(MsgLayer*, uint32_t)
{
    const int64_t queued = g_writeQueuedNs.exchange(0);
    if (queued) {
        std::lock_guard<std::mutex> lk(g_latencyMutex);
        g_latenciesMs.push_back(double(NowNs() - queued) / 1e6);
    }
    g_writes.fetch_add(1, std::memory_order_relaxed);
}

void OnFailure(MsgLayer*, BufferNode*) { g_failures.fetch_add(1, std::memory_order_relaxed); }

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU seconds per thread of this process, by thread id, with the thread's name.
std::map<std::string, std::pair<std::string, double>> ThreadCpu()
{
    std::map<std::string, std::pair<std::string, double>> out;
    const double hz = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = e.path().filename().string();
        std::ifstream statFile(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::atof(field.c_str());
            if (i == 15)
                stime = std::atof(field.c_str());
        }
        std::ifstream commFile(e.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        out[tid] = {comm, (utime + stime) / hz};
    }
    return out;
}

size_t FrameBytes(size_t message)
{
    return 2 + message + 2 + 2; // DLE SOH, message, CRC, DLE ETX (ignoring DLE doubling)
}

// Poll periods one steady cycle needs when every byte takes its time on a 115200 baud line:
// a request's answer is seen by the first poll after the last answer byte has arrived.
double PacedCycleBoundMs()
{
    const std::vector<std::vector<uint32_t>> batches = [] {
        const auto& ids = SteadyReadList();
        std::vector<std::vector<uint32_t>> out;
        for (size_t at = 0; at < ids.size(); at += kVarReadBatch)
            out.emplace_back(ids.begin() + long(at), ids.begin() + long(std::min(ids.size(), at + kVarReadBatch)));
        return out;
    }();
    double total = 0;
    for (const auto& b : batches) {
        size_t values = 0;
        for (uint32_t id : b)
            values += VarValueSize(VarNumber(id));
        const size_t bytes = FrameBytes(4 + 4 * b.size()) + FrameBytes(4 + 4 * b.size() + values);
        const double wireMs = double(bytes) * 1000.0 / 11520.0;
        total += (std::floor(wireMs / 10.0) + 1) * 10.0;
    }
    return total;
}

struct Board {
    pid_t pid = -1;
    ~Board()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool StartBoard(Board& board, const std::string& dir, unsigned com, bool pace)
{
    const std::string comText = std::to_string(com);
    board.pid = fork();
    if (board.pid == 0) {
        std::vector<const char*> args{BRISKO_BOARD_PROGRAM, "--port-dir", dir.c_str(), "--com", comText.c_str()};
        if (pace)
            args.push_back("--pace");
        args.push_back(nullptr);
        execv(args[0], const_cast<char* const*>(args.data()));
        execvp("brisko-board", const_cast<char* const*>(args.data()));
        _exit(127);
    }
    const std::string alias = dir + "/COM" + comText;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        struct stat st{};
        if (stat(alias.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            return true;
        if (waitpid(board.pid, nullptr, WNOHANG) == board.pid) {
            board.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Run(const char* label, bool pace, double seconds, const std::string& dir, unsigned com)
{
    Board board;
    if (!StartBoard(board, dir, com, pace)) {
        std::printf("%s: the board program (%s) did not start\n", label, BRISKO_BOARD_PROGRAM);
        return;
    }
    if (!VarExchangeOpen(static_cast<uint8_t>(com))) {
        std::printf("%s: the stack did not open on COM%u\n", label, com);
        return;
    }
    MsgInstallHooks(TheMsgLayer(), {.written = OnWritten, .list = OnList, .error = EmptyHook, .failure = OnFailure});
    g_lists = g_cycles = g_writes = g_failures = 0;
    g_writeQueuedNs = 0;
    g_latenciesMs.clear();

    std::atomic<bool> pollEnded{false};
    PollStopClear();
    std::thread poll([&] {
        PollThreadMain();
        pollEnded = true;
    });
    // Warm-up: the first-run list is read before measuring.
    while (g_cycles.load() < 1 && !g_failures.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const uint64_t lists0 = g_lists, cycles0 = g_cycles, writes0 = g_writes;
    const double cpu0 = CpuSeconds();
    const auto threads0 = ThreadCpu();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    uint8_t value = 0;
    auto nextWrite = t0;
    while (Clock::now() < end) {
        // One write at a time, about five a second, as an operator clicking a gate would.
        if (Clock::now() >= nextWrite && g_writeQueuedNs.load() == 0) {
            ++value;
            g_writeQueuedNs = NowNs();
            VarQueueWrite(1, &value, VarId(IO_DIG_OUT, value % 6));
            nextWrite = Clock::now() + std::chrono::milliseconds(200);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const auto threads1 = ThreadCpu();
    const uint64_t lists = g_lists - lists0, cycles = g_cycles - cycles0, writes = g_writes - writes0;

    VarExchangeClose();
    while (!pollEnded) {
        PollStopSet();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    poll.join();

    std::vector<double> lat;
    {
        std::lock_guard<std::mutex> lk(g_latencyMutex);
        lat = g_latenciesMs;
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(p * double(lat.size())))]; };

    const double reqRate = double(lists + writes) / wall;
    const double cycleRate = double(cycles) / wall;
    const double reqBound = 100.0;
    // Per cycle: three list requests, plus the writes that went in between.
    const double cycleBound = pace ? 1000.0 / PacedCycleBoundMs() : reqBound / 3.0;
    const double writesPerCycle = cycles ? double(writes) / double(cycles) : 0;
    // A write's short frames need one poll period on either line.
    const double cycleBoundWithWrites =
        pace ? 1000.0 / (PacedCycleBoundMs() + 10.0 * writesPerCycle) : reqBound / (3.0 + writesPerCycle);
    std::printf("%s (%.1f s):\n", label, wall);
    if (pace)
        std::printf("  requests/s        %7.1f   bound %.1f (lists: 3 per %.0f ms on the wire; design: 100)\n", reqRate,
                    3000.0 / PacedCycleBoundMs(), PacedCycleBoundMs());
    else
        std::printf("  requests/s        %7.1f   bound %.1f (one request per 10 ms poll)\n", reqRate, reqBound);
    std::printf("  steady cycles/s   %7.2f   bound %.2f (%s)\n", cycleRate, cycleBoundWithWrites,
                pace ? "poll periods each request's bytes need at 11520 B/s, writes included"
                     : "3 list requests plus the writes between");
    (void)cycleBound;
    if (pace)
        std::printf("                              = %.0f ms per cycle on the wire, without writes\n", PacedCycleBoundMs());
    std::printf("  write latency     median %.1f ms, p99 %.1f ms, max %.1f ms (%zu writes)\n", pct(0.5), pct(0.99),
                lat.empty() ? 0.0 : lat.back(), lat.size());
    // The bench's own main thread (queuing writes, timing) is not the tool's work.
    const std::string self = std::to_string(getpid());
    double tool = 0;
    std::string breakdown;
    for (const auto& [tid, named] : threads1) {
        const auto before = threads0.find(tid);
        const double used = named.second - (before == threads0.end() ? 0.0 : before->second.second);
        if (tid == self)
            continue;
        tool += used;
        char item[80];
        std::snprintf(item, sizeof item, " %s %.2f%%", named.first == "poll_bench" ? "driver" : named.first.c_str(),
                      100.0 * used / wall);
        breakdown += item;
    }
    std::printf("  tool CPU          %.2f %% of one core (process %.2f %%; by thread:%s)\n", 100.0 * tool / wall,
                100.0 * cpu / wall, breakdown.c_str());
    std::printf("  link failures     %llu\n", static_cast<unsigned long long>(g_failures.load()));
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--seconds") || !std::strcmp(argv[i], "-s")) && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::printf("usage: %s [--seconds N]   (default 10 per run)\n", argv[0]);
            return 2;
        }
    }
    if (seconds <= 0)
        seconds = 10;
    char tmpl[] = "/tmp/brisko-pollbench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    ActivePortPaths().portDir = dir;
    CoreStart();
    Run("unpaced line", false, seconds, dir, 231);
    Run("paced at 115200 baud", true, seconds, dir, 232);
    TickStop();
    CoreResetHooks();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
