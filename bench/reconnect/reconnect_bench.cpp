// The window waiting to reconnect, on the offscreen platform: the CPU of this whole process
// (the window, its core and, during an attempt, the stack's threads) while "Reconnect
// automatically" tries the lost port every second, beside a bare 1 kHz wake-up loop. Two
// cases: the port is gone (brisko-board ended, its alias with it), and the port is there but
// the board does not answer (brisko-board --drop-after 0), so that every attempt opens the
// port and polls through the resends. brisko-board runs in a process of its own.
#include "app/brisko_dlg.h"
#include "bench/support/board_process.h"
#include "bench/support/cpu.h"
#include "platform/posix/port_paths.h"
#include "resources/resource_ids.h"
#include "stack/link.h"
#include "tests/support/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#ifndef BRISKO_BOARD_PROGRAM
#define BRISKO_BOARD_PROGRAM "brisko-board"
#endif

namespace {

constexpr unsigned kCom = 234;

// Answers "Communication failure" with OK as soon as it shows, as the operator would.
class BoxAnswerer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                QTimer::singleShot(0, box, [b = QPointer<QMessageBox>(box)] {
                    if (b)
                        b->done(QMessageBox::Ok);
                });
        return false;
    }
};

// Runs the event loop until done() holds, looking every 10 ms, or the limit passes.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// CPU seconds of the whole process, threads that have ended included.
double ProcessSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The event loop alone for `seconds`: no polling of our own adds to the figure. Each attempt's
// threads end within the measurement, so the process's own count is taken, less the loop's.
void MeasureWaiting(double seconds, const char* what)
{
    bench::WakeLoop bare;
    const uint64_t written = LinkCountersRead().bytesWritten;
    const bench::ThreadTimes before = bench::ReadThreadTimes();
    const double cpu0 = ProcessSeconds();
    const double t0 = bench::MonotonicSeconds();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long>(seconds * 1000)), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
    const double cpu = ProcessSeconds() - cpu0;
    const double wall = bench::MonotonicSeconds() - t0;
    const bench::ThreadTimes used = bench::Used(before, bench::ReadThreadTimes());
    const auto own = [&](pid_t tid) {
        const auto it = used.find(tid);
        return it == used.end() ? 0.0 : it->second.seconds;
    };
    const double loopPercent = bare.Stop();
    const double percent = 100.0 * (cpu - own(bare.Thread())) / wall;
    const double ui = 100.0 * own(getpid()) / wall;
    // The two counts are kept to different resolutions: a difference below zero is none.
    const double others = std::max(0.0, percent - ui);
    std::printf("waiting to reconnect, %s (%.1f s):\n", what, wall);
    std::printf("  whole process     %s\n                    %s\n", bench::CpuText(percent, loopPercent).c_str(),
                bench::AimText(percent, loopPercent, 0.5, 0.5).c_str());
    std::printf("    UI thread       %s\n", bench::CpuText(ui, loopPercent).c_str());
    std::printf("    all others      %s (the attempts' poll, reader and writer threads among them)\n",
                bench::CpuText(others, loopPercent).c_str());
    std::printf("  bytes the attempts sent  %llu\n",
                static_cast<unsigned long long>(LinkCountersRead().bytesWritten - written));
    std::printf("  bare 1 kHz loop   %.3f%% of one core beside it\n", loopPercent);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    std::string boardProgram = BRISKO_BOARD_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--seconds") || !std::strcmp(argv[i], "-s")) && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--board") && i + 1 < argc) {
            boardProgram = argv[++i];
        } else {
            std::printf("usage: %s [--seconds S] [--board PATH]   (default 10 s for each case, this build's board)\n",
                        argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be between 0 and 3600\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    testsupport::TempDir dir("bench");
    if (!dir.ok())
        return 1;
    ActivePortPaths().portDir = dir.Path();
    // The window's settings of this run stay in its own directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
    BoxAnswerer answerer;
    app.installEventFilter(&answerer);

    auto board = std::make_unique<bench::BoardProcess>();
    if (!board->Start(boardProgram, dir.Path(), kCom)) {
        std::printf("the board program (%s) did not start\n", boardProgram.c_str());
        return 1;
    }
    CBriskoDlg dlg;
    dlg.Build();
    dlg.OnInitDialog();
    dlg.show();
    dlg.ReconnectAction()->setChecked(true);
    dlg.SetItemText(ids::IDC_PORT, QStringLiteral("COM%1").arg(kCom));
    dlg.ConnectToggle();
    if (!RunUntil([&] { return dlg.Connected() && !dlg.InputsLookStale() && dlg.CapabilityMask() != 0; }, std::chrono::seconds(10))) {
        std::printf("the window did not connect to the board\n");
        return 1;
    }

    // The board ends and takes its alias along: every attempt fails at the open.
    board.reset();
    if (!RunUntil([&] { return dlg.Reconnecting() && !dlg.Connected(); }, std::chrono::seconds(10))) {
        std::printf("the window did not start waiting to reconnect\n");
        return 1;
    }
    MeasureWaiting(seconds, "the port gone");

    // The port is back, the board silent: every attempt opens it and polls through the resends.
    board = std::make_unique<bench::BoardProcess>();
    if (!board->Start(boardProgram, dir.Path(), kCom, {"--drop-after", "0"})) {
        std::printf("the board program (%s) did not start again\n", boardProgram.c_str());
        return 1;
    }
    MeasureWaiting(seconds, "the board silent");
    if (!dlg.Reconnecting())
        std::printf("  the window stopped waiting to reconnect\n");
    dlg.ConnectToggle();
    return 0;
}
