#pragma once
// Shared fixtures of the main-window tests: the real window on the offscreen platform, a fake
// port tree behind the driver's port paths, the virtual board on a real pty, a wait that keeps
// the event loop running, and a catcher that reads and closes every message box and sub-dialog.
#include "app/brisko_dlg.h"
#include "platform/posix/port_paths.h"
#include "resources/resource_ids.h"
#include "sim/virtual_board.h"
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEvent>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDeadline{10000};

// Runs the UI thread's events with short waits until done() holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = Clock::now() + deadline;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

// The names of this process's threads, for the message of a failed count.
inline std::string ThreadNames()
{
    std::string names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char comm[64] = {};
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                if (std::fgets(comm, sizeof comm, f))
                    comm[std::strcspn(comm, "\n")] = 0;
                std::fclose(f);
            }
            names += std::string(names.empty() ? "" : ", ") + comm;
        }
        closedir(d);
    }
    return names;
}

using testsupport::DescriptorCount;
using testsupport::ThreadCount;
using testsupport::TempDir;

// The driver's and the port list's view of the machine, pointed at empty private trees: no real
// serial port shows, and COM aliases live in a port directory of this test alone.
class PortTree {
public:
    PortTree()
        : m_saved(ActivePortPaths())
    {
        ActivePortPaths() = PortPaths{.devRoot = m_dev.Path(), .sysRoot = m_sys.Path(), .portDir = m_ports.Path()};
    }
    ~PortTree() { ActivePortPaths() = m_saved; }
    PortTree(const PortTree&) = delete;
    PortTree& operator=(const PortTree&) = delete;

    const std::string& PortDir() const { return m_ports.Path(); }
    const std::string& DevRoot() const { return m_dev.Path(); }

    // A fixed-rule device of the tree, e.g. "ttyUSB0" (COM33), as hot-plug makes one: its sysfs
    // entry, then its node, here a link to a real character device such as a board's pty.
    bool AddDevice(const std::string& name, const std::string& target)
    {
        std::error_code ec;
        std::filesystem::create_directories(m_sys.Path() + "/class/tty/" + name + "/device", ec);
        return !ec && symlink(target.c_str(), (m_dev.Path() + "/" + name).c_str()) == 0;
    }
    // The node goes, as when the adapter is pulled.
    bool RemoveDevice(const std::string& name) { return unlink((m_dev.Path() + "/" + name).c_str()) == 0; }

    // COM<n> as an alias to a plain file: listed (its target exists) but never opened as a port.
    bool AddDummyAlias(unsigned n)
    {
        const std::string target = m_dev.Path() + "/dummy" + std::to_string(n);
        if (FILE* f = std::fopen(target.c_str(), "w"))
            std::fclose(f);
        const std::string alias = m_ports.Path() + "/COM" + std::to_string(n);
        return symlink(target.c_str(), alias.c_str()) == 0;
    }

private:
    PortPaths m_saved;
    TempDir m_dev{"dev"};
    TempDir m_sys{"sys"};
    TempDir m_ports{"ports"};
};

// What a caught dialog showed.
struct CaughtBox {
    QString title;
    QString text;
    QString detail; // informative text, else detailed text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool isMessageBox = false;
    QString className;
};

// Watches every dialog that a window shows (message boxes, the About box, file dialogs), records
// what it said and closes it at once from inside its own modal loop. Top-level windows without
// a parent (the main window itself) are left alone.
class BoxCatcher : public QObject {
public:
    BoxCatcher() { qApp->installEventFilter(this); }
    ~BoxCatcher() override { qApp->removeEventFilter(this); }

    // Called on the UI thread with each dialog as it shows, before it is closed; a test may
    // act on the window here (the dialog's modal loop is running).
    std::function<void(QDialog*)> onShow;
    // False: leave the dialogs open (the test closes them itself).
    bool autoClose = true;

    std::vector<CaughtBox> Boxes() const { return m_boxes; }
    int Count() const { return int(m_boxes.size()); }
    int CountText(const QString& text) const
    {
        int n = 0;
        for (const CaughtBox& b : m_boxes)
            n += b.text == text;
        return n;
    }
    CaughtBox Last() const { return m_boxes.empty() ? CaughtBox{} : m_boxes.back(); }
    void Clear() { m_boxes.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->parentWidget() || !dialog->isWindow())
            return false;
        CaughtBox box;
        box.title = dialog->windowTitle();
        box.className = QString::fromLatin1(dialog->metaObject()->className());
        if (auto* mb = qobject_cast<QMessageBox*>(dialog)) {
            box.isMessageBox = true;
            box.text = mb->text();
            box.detail = mb->informativeText().isEmpty() ? mb->detailedText() : mb->informativeText();
            box.icon = mb->icon();
        }
        m_boxes.push_back(box);
        if (onShow)
            onShow(dialog);
        if (autoClose) {
            QPointer<QDialog> target(dialog);
            QMetaObject::invokeMethod(
                dialog,
                [target] {
                    if (target)
                        target->done(QDialog::Rejected);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::vector<CaughtBox> m_boxes;
};

// The item of that text in the window's context menu, triggered; false when the menu lacks it.
inline bool ChooseFromContextMenu(QWidget& window, const QString& text)
{
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(300, 200), window.mapToGlobal(QPoint(300, 200)));
    QApplication::sendEvent(&window, &click);
    QMenu* menu = nullptr;
    if (!WaitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }))
        return false;
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == text)
            chosen = a;
    menu->close();
    if (!chosen)
        return false;
    chosen->trigger();
    return true;
}

// Qt keeps its MIME database open for the rest of the process once a file dialog has used it;
// opened before a leak check is made, it is no leak of the test that first shows the dialog.
struct ProcessCaches {
    ProcessCaches() { QMimeDatabase().mimeTypeForFile(QStringLiteral("board.xml"), QMimeDatabase::MatchExtension); }
};

// A window rendered at a device pixel ratio, as a screen of that scale shows it.
inline QImage RenderAt(QWidget& window, qreal ratio)
{
    QImage picture((QSizeF(window.size()) * ratio).toSize(), QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::red);
    window.render(&picture);
    return picture;
}

// The device pixels a rectangle covers at a ratio, its edges rounded to the nearest.
inline QRect DevicePixels(const QRect& r, qreal ratio)
{
    return QRect(QPoint(qRound(r.left() * ratio), qRound(r.top() * ratio)),
                 QPoint(qRound((r.left() + r.width()) * ratio) - 1, qRound((r.top() + r.height()) * ratio) - 1));
}

inline BoardOptions BoardIn(const PortTree& tree, unsigned comNumber = 0)
{
    BoardOptions o;
    o.portDir = tree.PortDir();
    o.comNumber = comNumber;
    o.selfTestTime = 300ms;
    return o;
}

// The main window built, initialised and shown without a modal loop, with the fake port tree
// in place and a box catcher; the board is started on demand. The test fails when the window
// and the board leave a thread or a descriptor behind.
class WindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_dlg.reset();
        m_board.reset();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }

    // Builds the window the way DoModal does, but shows it without blocking.
    CBriskoDlg& OpenWindow()
    {
        m_dlg = std::make_unique<CBriskoDlg>();
        m_dlg->Build();
        m_dlg->OnInitDialog();
        m_dlg->show();
        return *m_dlg;
    }

    VirtualBoard& StartBoard(const BoardOptions& options)
    {
        std::string error;
        m_board = VirtualBoard::StartOnPty(options, &error);
        if (!m_board)
            ADD_FAILURE() << "virtual board: " << error;
        return *m_board;
    }
    VirtualBoard& StartBoard(unsigned comNumber = 0) { return StartBoard(BoardIn(m_ports, comNumber)); }

    // Waits for the board's counts while the UI thread keeps serving the hooks' calls (the
    // board's own WaitFor would block them, and with them the poll thread).
    bool BoardSees(const std::function<bool(const BoardStats&)>& pred, std::chrono::milliseconds deadline = kDeadline)
    {
        return WaitUntil([&] { return pred(m_board->Stats()); }, deadline);
    }

    QWidget* Item(int id) const { return m_dlg->Item(id); }
    template <class T> T* ItemAs(int id) const { return m_dlg->ItemAs<T>(id); }
    void Click(int id)
    {
        auto* b = ItemAs<QAbstractButton>(id);
        ASSERT_NE(b, nullptr) << "no button " << id;
        b->click();
    }
    void SetPortText(const QString& text) { m_dlg->SetItemText(ids::IDC_PORT, text); }

    // Right-clicks the window; its context menu, open, or none.
    QMenu* OpenContextMenu()
    {
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(300, 200), m_dlg->mapToGlobal(QPoint(300, 200)));
        QApplication::sendEvent(m_dlg.get(), &click);
        QMenu* menu = nullptr;
        WaitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; });
        return menu;
    }
    static QAction* MenuEntry(const QMenu* menu, const QString& text)
    {
        for (QAction* a : menu ? menu->actions() : QList<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // Connects to the running board through the port box and "Connect"; true once connected and
    // the first values have arrived.
    bool ConnectToBoard()
    {
        SetPortText(QStringLiteral("COM%1").arg(m_board->ComNumber()));
        Click(ids::IDC_CONNECT);
        return m_dlg->Connected()
               && BoardSees([](const BoardStats& s) { return s.answersSent >= 3; });
    }

    PortTree m_ports;
    BoxCatcher m_boxes;
    std::unique_ptr<VirtualBoard> m_board;
    std::unique_ptr<CBriskoDlg> m_dlg;
    ProcessCaches m_caches;
    testsupport::LeakCheck m_leaks;
};

} // namespace apptest
