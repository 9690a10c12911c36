// The application object as the program uses it: it owns the QApplication, sets the numeric
// locale and the names QSettings and a desktop entry go by, and InitInstance runs the window
// modally until it closes, then returns false.
#include "app/brisko_app.h"
#include "app/brisko_dlg.h"
#include "resources/resource_ids.h"
#include "tests/support/private_settings.h"
#include "tests/support/qt_tsan_suppressions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

CBriskoApp* g_app = nullptr;

CBriskoDlg* OpenMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CBriskoDlg*>(w); dlg && dlg->isVisible())
            return dlg;
    return nullptr;
}

TEST(BriskoApp, NumbersAndNameAreSetUp)
{
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(CBriskoApp::AppName(), QStringLiteral("window_app_test"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Brisko"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Brisko"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("org.brisko.Brisko"));
}

TEST(BriskoApp, InitInstanceRunsTheWindowUntilExit)
{
    bool sawWindow = false;
    bool sawCore = false;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            CBriskoDlg* dlg = OpenMainWindow();
            sawWindow = dlg != nullptr;
            sawCore = g_mainWindow.load() == dlg;
            if (dlg)
                dlg->ItemAs<QAbstractButton>(ids::IDCANCEL)->click();
        },
        Qt::QueuedConnection);
    ASSERT_NE(g_app, nullptr);
    EXPECT_FALSE(g_app->InitInstance());
    EXPECT_TRUE(sawWindow);
    EXPECT_TRUE(sawCore);
    EXPECT_EQ(OpenMainWindow(), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A user's locale, which Qt takes over as it starts; numbers must go back to "C" all the same.
    qputenv("LC_ALL", "C.UTF-8");
    const testsupport::PrivateSettings settings;
    CBriskoApp app(argc, argv);
    g_app = &app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
