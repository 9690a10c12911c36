// The main window on a screen of 800x600 logical pixels, smaller than the window (a 1600x1200
// screen at scale 2): it fits the screen, keeps its layout on a scrolled page, and every
// control can still be reached, "Exit" included, with the scroll bars and with the keyboard.
#include "tests/app/live_fixture.h"

#include "resources/main_dialog.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace livetest;

namespace {

class SmallScreenTest : public LiveTest {
protected:
    CBriskoDlg& Open()
    {
        CBriskoDlg& dlg = OpenWindow();
        dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        return dlg;
    }
    // The part of a control that the window shows, in the window's coordinates.
    QRect Shown(const QWidget* w) const
    {
        const QWidget* view = m_dlg->ScrollArea()->viewport();
        return QRect(w->mapTo(m_dlg.get(), QPoint(0, 0)), w->size())
               & QRect(view->mapTo(m_dlg.get(), QPoint(0, 0)), view->size()) & m_dlg->rect();
    }
    bool FullyShown(const QWidget* w) const { return Shown(w).size() == w->size(); }
};

TEST_F(SmallScreenTest, TheWindowFitsTheScreenWithItsLayoutOnAScrolledPage)
{
    CBriskoDlg& dlg = Open();
    const QRect screen = dlg.screen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(800, 600));
    ASSERT_NE(dlg.ScrollArea(), nullptr);
    EXPECT_TRUE(screen.contains(dlg.frameGeometry()));
    EXPECT_EQ(dlg.Page()->size(), dlg.MapDialogRect(0, 0, 596, 402).size());
    for (const ui::ControlTemplate& c : kMainDialogTemplate.controls) {
        if (c.id < 0 || c.cls == ui::ControlClass::ComboBox)
            continue;
        EXPECT_EQ(Item(c.id)->geometry(), dlg.MapDialogRect(c.x, c.y, c.w, c.h)) << c.id;
    }
    // The scroll bars reach every part of the page, and every control fits the view.
    const QWidget* view = dlg.ScrollArea()->viewport();
    EXPECT_EQ(dlg.ScrollArea()->horizontalScrollBar()->maximum(), dlg.Page()->width() - view->width());
    EXPECT_EQ(dlg.ScrollArea()->verticalScrollBar()->maximum(), dlg.Page()->height() - view->height());
    for (const ui::ControlTemplate& c : kMainDialogTemplate.controls) {
        if (c.id < 0)
            continue;
        EXPECT_TRUE(QRect(QPoint(), view->size()).contains(QRect(QPoint(), Item(c.id)->size()))) << c.id;
    }
}

TEST_F(SmallScreenTest, ExitIsReachedWithTheScrollBarsAndPressedWithTheMouse)
{
    CBriskoDlg& dlg = Open();
    QWidget* exit = Item(ids::IDCANCEL);
    EXPECT_FALSE(FullyShown(exit));
    // The operator moves both bars to their ends: "Exit" sits at the bottom right.
    for (QScrollBar* bar : {dlg.ScrollArea()->horizontalScrollBar(), dlg.ScrollArea()->verticalScrollBar()})
        bar->setValue(bar->maximum());
    ASSERT_TRUE(FullyShown(exit));
    QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, Qt::NoModifier, Shown(exit).center());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(SmallScreenTest, TheKeyboardBringsEveryControlItReachesIntoView)
{
    CBriskoDlg& dlg = Open();
    QWidget* first = dlg.focusWidget();
    ASSERT_EQ(first, Item(ids::IDC_CONNECT));
    int steps = 0;
    bool sawExit = false;
    do {
        QTest::keyClick(dlg.windowHandle(), Qt::Key_Tab);
        QWidget* now = dlg.focusWidget();
        EXPECT_TRUE(FullyShown(now)) << dlg.IdOf(now);
        sawExit = sawExit || now == Item(ids::IDCANCEL);
    } while (dlg.focusWidget() != first && ++steps < 200);
    EXPECT_TRUE(sawExit);
    EXPECT_TRUE(FullyShown(first));

    // Enter on the focused "Exit" ends the dialog.
    Item(ids::IDCANCEL)->setFocus();
    EXPECT_TRUE(FullyShown(Item(ids::IDCANCEL)));
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(SmallScreenTest, TheBoardIsDrivenAsOnALargeScreen)
{
    CBriskoDlg& dlg = Open();
    StartBoard(Options());
    SetPortText(QStringLiteral("COM%1").arg(m_board->ComNumber()));
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Connected() && m_board->Stats().answersSent >= 3; }));
    CDigGate* gate = dlg.OutputGate(5);
    gate->setFocus();
    EXPECT_TRUE(FullyShown(gate));
    QTest::keyClick(dlg.windowHandle(), Qt::Key_End);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(WaitUntil([&] { return LastWriteIs(VarId(IO_DIG_OUT, 5), 0x01) && gate->ShownByte() == 0x01; }));
}

} // namespace
