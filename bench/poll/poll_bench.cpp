// The whole stack with its real tick and poll thread against brisko-board in a process of its
// own, so that this process's CPU time is the tool side alone. Prints requests and steady
// cycles per second against what the poll period and the line allow, the latency from
// VarQueueWrite to the write confirmation, and the CPU of the stack's threads, once on an
// unpaced line and once with the board keeping to 115200 baud.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/board_process.h"
#include "bench/support/cpu.h"
#include "tests/support/temp_dir.h"
#include "board/catalogue.h"
#include "platform/posix/port_paths.h"
#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/msg.h"
#include "stack/varex.h"

#ifndef BRISKO_BOARD_PROGRAM
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// 115200 baud 8N1: ten bit times a byte, as the paced board rounds it.
constexpr double kByteSeconds = 1.0 / 11520;
constexpr double kAim = 0.97;

std::atomic<uint64_t> g_polls{0};
std::atomic<uint64_t> g_lists{0};
std::atomic<uint64_t> g_cycles{0};
std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_failures{0};
std::atomic<int64_t> g_writeQueuedNs{0};
std::mutex g_mutex;
std::vector<double> g_latenciesMs;
// Line seconds of each answered request, its request and answer frames with DLE doubled.
std::vector<double> g_lineSeconds;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void CountedPoll()
{
    g_polls.fetch_add(1, std::memory_order_relaxed);
    AppPoll();
}

// Bytes of a frame on the line: DLE SOH, the body and its CRC with every DLE doubled, DLE ETX.
size_t WireBytes(const std::vector<uint8_t>& body, bool withCrc)
{
    std::vector<uint8_t> all = body;
    if (withCrc) {
        const uint16_t crc = Crc16(body.size(), kCrcInitial, body.data(), kCrcPolynomial, kCrcReflect);
        all.push_back(uint8_t(crc));
        all.push_back(uint8_t(crc >> 8));
    }
    return 4 + all.size() + size_t(std::count(all.begin(), all.end(), DLE));
}

// The request is still in the transmit node, its CRC appended; the answer is rebuilt from what
// the hook was given, as the board sends it.
void NoteLineTime(MsgLayer* rec, const std::vector<uint8_t>& answer)
{
    const BufferNode& tx = rec->tx.node;
    const size_t request = WireBytes(std::vector<uint8_t>(tx.data, tx.data + tx.length), false);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_lineSeconds.push_back(double(request + WireBytes(answer, true)) * kByteSeconds);
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void OnList(MsgLayer* rec, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t valuesLength)
{
    std::vector<uint8_t> answer{CLASS_ANSWER, rec->tx.node.data[1], MSG_VAR_LIST, uint8_t(count)};
    for (uint32_t i = 0; i < count; ++i)
        PutLe32(answer, ids[i]);
    answer.insert(answer.end(), values, values + valuesLength);
    NoteLineTime(rec, answer);
    g_lists.fetch_add(1, std::memory_order_relaxed);
    // The steady cycle ends with TWI_TEST_STATE (and XBUS_LINES when that is polled).
    if (count >= 1 && count <= 2 && ids[0] == VarId(TWI_TEST_STATE))
        g_cycles.fetch_add(1, std::memory_order_relaxed);
}

void OnWritten(MsgLayer* rec, uint32_t id)
{
    std::vector<uint8_t> answer{CLASS_ANSWER, rec->tx.node.data[1], MSG_VAR_WRITE};
    PutLe32(answer, id);
    NoteLineTime(rec, answer);
    const int64_t queued = g_writeQueuedNs.exchange(0);
    if (queued) {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_latenciesMs.push_back(double(NowNs() - queued) / 1e6);
    }
    g_writes.fetch_add(1, std::memory_order_relaxed);
}

void OnFailure(MsgLayer*, BufferNode*) { g_failures.fetch_add(1, std::memory_order_relaxed); }

std::string AimWord(double ratio) { return ratio >= kAim ? "met" : "NOT met"; }

void Run(const char* label, bool pace, double seconds, const std::string& dir, unsigned com)
{
    bench::BoardProcess board;
    if (!board.Start(BRISKO_BOARD_PROGRAM, dir, com, pace ? std::vector<std::string>{"--pace"} : std::vector<std::string>{})) {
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

    std::atomic<bool> pollEnded{false};
    PollStopClear();
    std::thread poll([&] {
        PollThreadMain();
        pollEnded = true;
    });
    // Warm-up: the first-run list is read before measuring.
    while (g_cycles.load() < 1 && !g_failures.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_latenciesMs.clear();
        g_lineSeconds.clear();
    }

    bench::WakeLoop loop;
    const uint64_t polls0 = g_polls, lists0 = g_lists, cycles0 = g_cycles, writes0 = g_writes;
    const bench::ThreadTimes threads0 = bench::ReadThreadTimes();
    const double t0 = bench::MonotonicSeconds();
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    uint8_t value = 0;
    auto nextWrite = Clock::now();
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
    const double wall = bench::MonotonicSeconds() - t0;
    const bench::ThreadTimes used = bench::Used(threads0, bench::ReadThreadTimes());
    const double bare = loop.Stop();
    const uint64_t polls = g_polls - polls0, lists = g_lists - lists0, cycles = g_cycles - cycles0,
                   writes = g_writes - writes0;
    std::vector<double> lat, line;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        lat = g_latenciesMs;
        line = g_lineSeconds;
    }

    VarExchangeClose();
    while (!pollEnded) {
        PollStopSet();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    poll.join();

    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(p * double(lat.size())))]; };

    // The pause follows the poll's work, so a period is a little over 10 ms. Each request
    // needs the polls until the first one after its answer has arrived: one on an unpaced
    // line, and as many as its frames' line time calls for at 115200 baud.
    const double period = polls ? wall / double(polls) : 0.01;
    double boundSeconds = 0;
    for (const double s : line)
        boundSeconds += (pace ? std::floor(s / period) + 1 : 1) * period;
    const double requests = double(lists + writes);
    const double reqRate = requests / wall;
    const double reqBound = boundSeconds > 0 ? double(line.size()) / boundSeconds : 0;
    const double cycleBound = boundSeconds > 0 ? double(cycles) * double(line.size()) / requests / boundSeconds : 0;
    const double share = reqBound > 0 ? reqRate / reqBound : 0;
    double lineMean = 0;
    for (const double s : line)
        lineMean += s;
    lineMean = line.empty() ? 0 : lineMean / double(line.size());

    std::printf("%s (%.1f s):\n", label, wall);
    std::printf("  poll period       %7.3f ms (%llu polls)\n", period * 1e3, static_cast<unsigned long long>(polls));
    if (pace)
        std::printf("  line time         %7.2f ms per request on average, request and answer, DLE doubled\n",
                    lineMean * 1e3);
    std::printf("  requests/s        %7.2f   bound %.2f (%s); %.1f%% of it, aim at least %.0f%%: %s\n", reqRate,
                reqBound, pace ? "the polls each request's bytes need at 11520 B/s" : "one request per poll period",
                100 * share, 100 * kAim, AimWord(share).c_str());
    std::printf("  steady cycles/s   %7.2f   bound %.2f (%.2f writes per cycle); %.1f%% of it\n", double(cycles) / wall,
                cycleBound, cycles ? double(writes) / double(cycles) : 0.0,
                cycleBound > 0 ? 100 * double(cycles) / wall / cycleBound : 0.0);
    std::printf("  write latency     median %.1f ms, p99 %.1f ms, max %.1f ms (%zu writes)\n", pct(0.5), pct(0.99),
                lat.empty() ? 0.0 : lat.back(), lat.size());
    // The bench's own threads (queuing writes, timing, the loop) are not the tool's work.
    const pid_t self = getpid();
    double tool = 0;
    std::string breakdown;
    for (const auto& [tid, t] : used) {
        if (tid == self || tid == loop.Thread())
            continue;
        tool += t.seconds;
        char item[96];
        std::snprintf(item, sizeof item, "\n    %-18s %s", t.name.c_str(),
                      bench::CpuText(100.0 * t.seconds / wall, bare).c_str());
        breakdown += item;
    }
    std::printf("  stack's threads   %s%s\n", bench::CpuText(100.0 * tool / wall, bare).c_str(), breakdown.c_str());
    std::printf("  bare 1 kHz loop   %.3f%% of one core beside it\n", bare);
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
    testsupport::TempDir dir("bench");
    if (!dir.ok()) {
        std::perror("mkdtemp");
        return 1;
    }
    ActivePortPaths().portDir = dir.Path();
    CoreStart();
    PollSlotSet(&CountedPoll);
    Run("unpaced line", false, seconds, dir.Path(), 231);
    Run("paced at 115200 baud", true, seconds, dir.Path(), 232);
    TickStop();
    CoreResetHooks();
    return 0;
}
