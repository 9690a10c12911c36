// Renders the main window, connected to a virtual board and showing live values, into a PNG.
//   brisko_screenshot OUT.png [DESCRIPTIONS.xml]
// Run it on the offscreen platform with a screen that holds the window (scripts/screenshot
// gives it one); QT_SCALE_FACTOR=2 renders at device pixel ratio 2.
#include "app/brisko_dlg.h"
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: brisko_screenshot OUT.png [DESCRIPTIONS.xml]\n");
        return 2;
    }
    QApplication app(argc, argv);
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
    options.rtcStart = 1797000000; // a fixed clock, so the picture does not change from run to run
    std::string error;
    auto board = VirtualBoard::StartOnPty(options, &error);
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
        if (argc == 3) {
            try {
                dlg.LoadDescriptions(QString::fromLocal8Bit(argv[2]).toStdU16String());
            } catch (const DescriptionError& e) {
                std::fprintf(stderr, "brisko_screenshot: %s: %s (%s)\n", argv[2],
                             QString::fromUtf16(e.message).toLocal8Bit().constData(),
                             QString::fromStdU16String(e.detail).toLocal8Bit().constData());
            }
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
            QCoreApplication::processEvents();
            const QPixmap shot = dlg.grab();
            if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
                std::fprintf(stderr, "brisko_screenshot: cannot write %s\n", argv[1]);
                status = 1;
            } else {
                std::printf("brisko_screenshot: %s (%dx%d pixels, device pixel ratio %g)\n", argv[1],
                            shot.width(), shot.height(), shot.devicePixelRatio());
            }
            dlg.ConnectToggle();
        }
    }
    board->Stop();
    std::filesystem::remove_all(dir);
    return status;
}
