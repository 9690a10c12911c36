// Renders the main window, connected to a virtual board and showing live values, into a PNG;
// with --monitor and --plot also the "Link monitor" and the "Plot" window after some seconds.
//   brisko_screenshot OUT.png [DESCRIPTIONS.xml] [--monitor MONITOR.png] [--plot PLOT.png]
// Run it on the offscreen platform with a screen that holds the window (scripts/screenshot
// gives it one); QT_SCALE_FACTOR=2 renders at device pixel ratio 2.
#include "app/brisko_dlg.h"
#include "app/link_monitor.h"
#include "app/plot_view.h"
#include "app/plot_window.h"
#include "controls/dig_gate.h"
#include "descriptions/description_loader.h"
#include "platform/posix/port_paths.h"
#include "resources/resource_ids.h"
#include "resources/resources.h"
#include "sim/virtual_board.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdlib.h>
#include <string>
#include <thread>

namespace {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool Save(const QPixmap& shot, const QString& path)
{
    if (!shot.save(path, "PNG")) {
        std::fprintf(stderr, "brisko_screenshot: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("brisko_screenshot: %s (%dx%d pixels, device pixel ratio %g)\n", path.toLocal8Bit().constData(),
                shot.width(), shot.height(), shot.devicePixelRatio());
    return true;
}

bool Save(QWidget& widget, const QString& path)
{
    QCoreApplication::processEvents();
    return Save(widget.grab(), path);
}

// Values still on their way would make the picture differ from run to run: the window is taken
// once two grabs a few read cycles apart agree.
bool SaveSettled(QWidget& widget, const QString& path)
{
    QPixmap shot = widget.grab();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        WaitUntil([] { return false; }, std::chrono::milliseconds(300));
        const QPixmap next = widget.grab();
        const bool settled = next.toImage() == shot.toImage();
        shot = next;
        if (settled)
            break;
        if (std::chrono::steady_clock::now() >= giveUp) {
            std::fprintf(stderr, "brisko_screenshot: the window kept changing; the picture shows its last state\n");
            break;
        }
    }
    return Save(shot, path);
}

// Runs the window's events for a while, as the operator would watch it.
void Watch(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds(1));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString out, descriptions, monitorOut, plotOut;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--monitor") && i + 1 < args.size())
            monitorOut = args[++i];
        else if (args[i] == QStringLiteral("--plot") && i + 1 < args.size())
            plotOut = args[++i];
        else if (out.isEmpty())
            out = args[i];
        else if (descriptions.isEmpty())
            descriptions = args[i];
        else
            out.clear(), i = args.size();
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: brisko_screenshot OUT.png [DESCRIPTIONS.xml] [--monitor MONITOR.png] [--plot PLOT.png]\n");
        return 2;
    }
    std::setlocale(LC_NUMERIC, "C");
    resources::Init();
    QApplication::setWindowIcon(resources::AppIcon());

    char tmpl[] = "/tmp/brisko-screenshot-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        std::perror("brisko_screenshot: mkdtemp");
        return 1;
    }
    ActivePortPaths().portDir = dir;
    // The connection it makes is no operator's: what the window remembers stays in the run's directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(dir));
    BoardOptions options;
    options.portDir = dir;
    options.comNumber = 3;
    // The board's time stands still, a few seconds after power-on, so its clock and its analog
    // waveforms show the same values in every run.
    auto clock = std::make_shared<ManualBoardClock>();
    options.clock = clock;
    options.rtcStart = 1797000000;
    std::string error;
    auto board = VirtualBoard::StartOnPty(options, &error);
    clock->Advance(std::chrono::milliseconds(4321));
    if (!board) {
        std::fprintf(stderr, "brisko_screenshot: virtual board: %s\n", error.c_str());
        std::filesystem::remove_all(dir);
        return 1;
    }

    int status = 0;
    {
        CBriskoDlg dlg;
        dlg.Build();
        dlg.OnInitDialog();
        dlg.show();
        if (!descriptions.isEmpty()) {
            try {
                dlg.LoadDescriptions(descriptions.toStdU16String());
            } catch (const DescriptionError& e) {
                std::fprintf(stderr, "brisko_screenshot: %s: %s (%s)\n", descriptions.toLocal8Bit().constData(),
                             QString::fromUtf16(e.message).toLocal8Bit().constData(),
                             QString::fromStdU16String(e.detail).toLocal8Bit().constData());
            }
        }
        // The plot records from its first opening: open before connecting, so it has it all.
        if (!plotOut.isEmpty()) {
            dlg.ShowPlot();
            CPlotWindow* plot = dlg.Plot();
            plot->SetSpanSeconds(10);
            for (int channel : {0, 8, 9, 10, 12})
                plot->SetTicked(channel, true);
            plot->hide();
        }
        dlg.SetItemText(ids::IDC_PORT, QStringLiteral("COM3"));
        dlg.ConnectToggle();
        if (!dlg.Connected()) {
            std::fprintf(stderr, "brisko_screenshot: could not connect to the virtual board\n");
            status = 1;
        } else {
            const int outputs[8] = {65535, 49152, 32768, 16384, 8192, 4096, 1024, 0};
            for (int k = 0; k < 8; ++k)
                if (QLineEdit* edit = dlg.AoEdit(k))
                    edit->setText(QString::number(outputs[k]));
            // A pattern on the digital outputs, clicked as the operator would; the inputs read it back.
            const uint8_t pattern[6] = {0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F};
            for (int p = 0; p < 6; ++p) {
                CDigGate* gate = dlg.OutputGate(p);
                for (int cell = 0; gate && cell < CDigGate::CellCount; ++cell)
                    if (pattern[p] & (0x80 >> cell))
                        QTest::mouseClick(gate, Qt::LeftButton, Qt::NoModifier, gate->CellRect(cell).center());
            }
            // The clicks took the focus into the last gate; the picture shows the window as it opens.
            if (QWidget* connect = dlg.Item(ids::IDC_CONNECT))
                connect->setFocus();
            // The analog outputs come back on inputs 0-7 once the writes went out and were read back.
            const bool live = WaitUntil([&] { return dlg.InputGate(5)->ShownByte() == pattern[5]
                                                     && dlg.ItemText(ids::IDC_AI_VALUE0) != QStringLiteral("0")
                                                     && dlg.ItemText(ids::IDC_AI_VALUE0 + 12) != QStringLiteral("0")
                                                     && dlg.ItemText(ids::IDC_RTC_TIME) != QStringLiteral(" 0:00"); },
                                        std::chrono::seconds(10));
            if (!live)
                std::fprintf(stderr, "brisko_screenshot: no live values arrived; the picture shows what there is\n");
            if (!SaveSettled(dlg, out))
                status = 1;
            if (!monitorOut.isEmpty()) {
                dlg.ShowLinkMonitor();
                // An output set while the monitor looks, so the log shows a write among the reads.
                if (QLineEdit* edit = dlg.AoEdit(3))
                    edit->setText(QStringLiteral("12345"));
                Watch(std::chrono::milliseconds(1500));
                if (!Save(*dlg.LinkMonitor(), monitorOut))
                    status = 1;
                dlg.LinkMonitor()->hide();
            }
            if (!plotOut.isEmpty()) {
                // Analog output 0 steps (input 0 reads it back) while the waveforms run, then the plot
                // is read at a time.
                for (int k = 1; k <= 4; ++k) {
                    if (QLineEdit* edit = dlg.AoEdit(0))
                        edit->setText(QString::number(12000 * k));
                    Watch(std::chrono::milliseconds(2000));
                }
                CPlotWindow* plot = dlg.Plot();
                plot->show();
                plot->SetPaused(true);
                plot->SetFit(true);
                plot->View()->SetCursor(plot->View()->EndMs() - 3000);
                if (!Save(*plot, plotOut))
                    status = 1;
            }
            dlg.ConnectToggle();
        }
    }
    board->Stop();
    std::filesystem::remove_all(dir);
    return status;
}
