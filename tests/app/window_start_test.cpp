// The program as scripts/run starts it: brisko --port COM<n> opens the window with the virtual
// board's port selected, though another port comes first in the list, and Enter connects.
#include "tests/app/app_fixture.h"

#include "app/brisko_app.h"
#include "tests/support/private_settings.h"
#include "tests/support/qt_tsan_suppressions.h"

#include <QTest>
#include <QTimer>

namespace {

// Runs in the program's event loop once it has started: the test's view of the window.
std::function<void()> g_onStart;

void ScheduleOnStart()
{
    if (g_onStart)
        QTimer::singleShot(0, qApp, g_onStart);
}

CBriskoDlg* ShownWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CBriskoDlg*>(w); dlg && dlg->isVisible())
            return dlg;
    return nullptr;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleOnStart)

namespace {

TEST(BriskoStart, ThePortOfTheCommandLineIsSelectedAndEnterConnects)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    apptest::PortTree tree;
    const testsupport::PrivateSettings settings;
    ASSERT_TRUE(tree.AddDummyAlias(1));
    std::unique_ptr<VirtualBoard> board = VirtualBoard::StartOnPty(apptest::BoardIn(tree));
    ASSERT_TRUE(board);
    const std::string port = "COM" + std::to_string(board->ComNumber());

    QString shown;
    bool connected = false;
    const auto end = apptest::Clock::now() + apptest::kDeadline;
    std::function<void()> step;
    bool pressed = false;
    // Polls the running program from its own event loop: the window, Enter, the board's answers, Exit.
    step = [&] {
        CBriskoDlg* dlg = ShownWindow();
        if (dlg && !pressed) {
            shown = dlg->ItemText(ids::IDC_PORT);
            QTest::keyClick(dlg, Qt::Key_Return);
            pressed = true;
        }
        connected = dlg && dlg->Connected() && board->Stats().answersSent >= 3;
        if (dlg && (connected || apptest::Clock::now() >= end)) {
            dlg->ItemAs<QAbstractButton>(ids::IDCANCEL)->click();
            return;
        }
        QTimer::singleShot(5, qApp, step);
    };
    g_onStart = step;

    std::vector<std::string> args = {"brisko", "--port", port};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(BriskoMain(int(args.size()), argv.data()), 0);
    g_onStart = nullptr;
    EXPECT_EQ(shown, QString::fromStdString(port));
    EXPECT_TRUE(connected);
}

} // namespace
