// The window polling brisko-board (in its own process) on an unpaced line, on the offscreen
// platform: the CPU of this process with the main window alone, with the "Link monitor" open and
// with the "Plot" open at 10 minutes of 24 channels, each beside a bare 1 kHz wake-up loop; the
// time of one redraw of that plot; and with --soak S both windows open for S seconds with the
// resident memory sampled every interval.
#include "app/brisko_dlg.h"
#include "app/link_monitor.h"
#include "app/plot_view.h"
#include "app/plot_window.h"
#include "bench/support/board_process.h"
#include "bench/support/cpu.h"
#include "board/values.h"
#include "monitor/analog_history.h"
#include "stack/tap.h"
#include "platform/posix/port_paths.h"
#include "resources/resource_ids.h"
#include "resources/resources.h"
#include "tests/support/offscreen_screen.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef BRISKO_BOARD_PROGRAM
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif

namespace {

constexpr unsigned kCom = 234;
constexpr int kPlotSeconds = 600;
constexpr int kPlottedInputs = 24;
constexpr uint32_t kPollRateHz = 31; // the steady cycles a second of the unpaced line
// Growth of the resident set after the first sample that still counts as flat.
constexpr long kRssSlackKb = 1024;

// Runs the window's events for a while without spinning: the loop sleeps in its poll.
void RunEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figure {
    double percent = 0;
    double loop = 0;
};

// The CPU of this process but the loop's own thread, over `seconds` of the window's events.
Figure Measure(double seconds)
{
    bench::WakeLoop loop;
    const bench::ThreadTimes before = bench::ReadThreadTimes();
    const double t0 = bench::MonotonicSeconds();
    RunEvents(seconds);
    bench::ThreadTimes used = bench::Used(before, bench::ReadThreadTimes());
    const double wall = bench::MonotonicSeconds() - t0;
    used.erase(loop.Thread());
    return Figure{100.0 * bench::Total(used) / wall, loop.Stop()};
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Ten minutes of 24 inputs at the poll's rate, ending now: triangles of different periods.
void FillPlot(CPlotWindow& plot)
{
    AnalogHistory& history = plot.MutableHistory();
    const uint32_t now = plot.NowMs();
    const uint32_t count = uint32_t(kPlotSeconds) * kPollRateHz;
    for (int channel = 0; channel < kPlottedInputs; ++channel)
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t ms = now - uint32_t(uint64_t(count - i) * 1000 / kPollRateHz);
            const uint32_t period = 4000 + 500 * uint32_t(channel);
            const uint32_t phase = (i * 1000 / kPollRateHz) % period;
            const uint32_t rise = phase < period / 2 ? phase : period - phase;
            history.Add(channel, ms, uint16_t(rise * 65535 / (period / 2)));
        }
}

// A log's worth of answers of 20 analog inputs, as the poll brings them.
void FillLog(FrameLogModel& log)
{
    std::vector<TapFrame> frames(FrameLogModel::kCapacity);
    for (size_t i = 0; i < frames.size(); ++i) {
        TapFrame& f = frames[i];
        f.number = i + 1;
        f.micros = i * 5000;
        f.direction = TapDirection::kReceived;
        const uint8_t head[] = {0x00, uint8_t(i), 0xEB, 20};
        std::memcpy(f.bytes, head, sizeof head);
        f.length = sizeof head;
        for (int k = 0; k < 20; ++k) {
            PutLittleEndian(AnalogChannelId(k), 4, f.bytes + f.length);
            f.length += 4;
        }
        for (int k = 0; k < 20; ++k) {
            f.bytes[f.length++] = uint8_t(i + k);
            f.bytes[f.length++] = uint8_t(k);
        }
    }
    log.Append(frames);
}

double RedrawMs(CPlotView& view)
{
    constexpr int kRounds = 20;
    view.grab(); // the first paint sizes the buffers
    const double t0 = bench::MonotonicSeconds();
    for (int i = 0; i < kRounds; ++i)
        view.grab();
    return 1000.0 * (bench::MonotonicSeconds() - t0) / kRounds;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10, soak = 0, interval = 10;
    std::string boardProgram = BRISKO_BOARD_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--soak") && i + 1 < argc) {
            soak = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--interval") && i + 1 < argc) {
            interval = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--board") && i + 1 < argc) {
            boardProgram = argv[++i];
        } else {
            std::printf("usage: %s [--seconds S] [--soak S] [--interval S] [--board PATH]\n"
                        "  --seconds: each phase (default 10); --soak: both windows open this long, memory\n"
                        "  sampled every --interval seconds (default 10)\n",
                        argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 3600 || soak < 0 || soak > 86400 || !(interval > 0)) {
        std::fprintf(stderr, "seconds must be between 0 and 3600, soak between 0 and 86400\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::OffscreenScreen screen(1920, 1200);
    QApplication app(argc, argv);
    screen.Done();
    std::setlocale(LC_NUMERIC, "C");
    resources::Init();

    testsupport::TempDir dir("bench");
    bench::BoardProcess board;
    if (!dir.ok() || !board.Start(boardProgram, dir.Path(), kCom)) {
        std::printf("the board program (%s) did not start\n", boardProgram.c_str());
        return 1;
    }
    ActivePortPaths().portDir = dir.Path();
    auto dlg = std::make_unique<CBriskoDlg>();
    dlg->Build();
    dlg->OnInitDialog();
    dlg->show();
    dlg->SetItemText(ids::IDC_PORT, QStringLiteral("COM%1").arg(kCom));
    dlg->ConnectToggle();
    if (!dlg->Connected()) {
        std::printf("the window did not connect to the board\n");
        return 1;
    }
    RunEvents(3);

    // The plot made and filled beforehand, so that its phase draws a full ten minutes.
    dlg->ShowPlot();
    CPlotWindow& plot = *dlg->Plot();
    plot.SetSpanSeconds(kPlotSeconds);
    for (int channel = 0; channel < kPlottedInputs; ++channel)
        plot.SetTicked(channel, true);
    FillPlot(plot);
    plot.hide();
    // The monitor's log full beforehand, so that its phase pays for the oldest rows leaving.
    dlg->ShowLinkMonitor();
    dlg->LinkMonitor()->hide();
    FillLog(*dlg->LinkMonitor()->Log());
    RunEvents(1);

    std::printf("the window polling brisko-board, unpaced, on the offscreen platform (%.0f s a phase):\n", seconds);
    const Figure base1 = Measure(seconds);
    dlg->ShowLinkMonitor();
    const Figure monitor = Measure(seconds);
    const int logged = dlg->LinkMonitor()->Log()->rowCount();
    dlg->LinkMonitor()->hide();
    const Figure base2 = Measure(seconds);
    dlg->ShowPlot();
    const Figure plotted = Measure(seconds);
    const double redraw = RedrawMs(*plot.View());
    plot.hide();
    const Figure base3 = Measure(seconds);

    const auto line = [](const char* what, const Figure& f) {
        std::printf("  %-38s %s\n", what, bench::CpuText(f.percent, f.loop).c_str());
    };
    line("main window alone", base1);
    line("with the link monitor open", monitor);
    line("main window alone", base2);
    line("with the plot open, 10 min x 24 channels", plotted);
    line("main window alone", base3);
    const double monitorMore = monitor.percent - (base1.percent + base2.percent) / 2;
    const double plotMore = plotted.percent - (base2.percent + base3.percent) / 2;
    std::printf("  link monitor costs    %+.2f%% of one core more (aim under 1%%: %s); %d frames in its log\n",
                monitorMore, monitorMore < 1.0 ? "met" : "NOT met", logged);
    std::printf("  plot costs            %+.2f%% of one core more (aim under 2%%: %s)\n", plotMore,
                plotMore < 2.0 ? "met" : "NOT met");
    std::printf("  one redraw of the plot, 10 min x 24 channels, %dx%d pixels: %.2f ms\n", plot.View()->width(),
                plot.View()->height(), redraw);

    if (soak > 0) {
        dlg->ShowLinkMonitor();
        dlg->ShowPlot();
        std::printf("both windows open for %.0f s, resident memory every %.0f s:\n", soak, interval);
        long first = -1, highest = 0;
        for (double t = 0; t < soak; t += interval) {
            RunEvents(std::min(interval, soak - t));
            const long kb = ResidentKb();
            if (first < 0)
                first = kb;
            highest = std::max(highest, kb);
            std::printf("  %6.0f s  %ld kB  (%d frames in the log)\n", std::min(t + interval, soak), kb,
                        dlg->LinkMonitor()->Log()->rowCount());
            std::fflush(stdout);
        }
        std::printf("  resident memory %s: first sample %ld kB, highest %ld kB (flat: no growth beyond %ld kB)\n",
                    highest - first <= kRssSlackKb ? "flat" : "NOT flat", first, highest, kRssSlackKb);
    }
    dlg->ConnectToggle();
    dlg.reset();
    return 0;
}
