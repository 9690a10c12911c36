// The window under the operator's hands, on the virtual board: Enter and the one default
// button, the focus after a disconnect, Enter in the value boxes, Escape, and the output gates
// driven from the keyboard. Keys and clicks go in through the window, as the platform
// delivers them, to whatever has the focus.
#include "tests/app/live_fixture.h"

#include <QPushButton>
#include <QTest>

#include <set>
#include <vector>

using namespace livetest;

namespace {

// The helpers send input to the window handle rather than to a chosen widget, so the focus and the
// default button decide who gets a key. That routing is what the tests check, so they call
// Activate() before the first Press().
class WindowKeysTest : public LiveTest {
protected:
    void Activate()
    {
        m_dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_dlg->windowHandle(), key, modifiers);
    }
    void MouseClick(QWidget* w)
    {
        // The event goes to the window, so the centre of the widget has to be given in window
        // coordinates.
        QTest::mouseClick(m_dlg->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          w->mapTo(m_dlg.get(), w->rect().center()));
    }
    QPushButton* Button(int id) const { return ItemAs<QPushButton>(id); }
    // The push buttons that Enter would press as the default.
    std::vector<int> Defaults() const
    {
        // The tests compare the whole list with a single id, which proves both that this button is
        // the default and that no other one is. In a QDialog an autoDefault button would take the
        // default over when it gets the focus.
        std::vector<int> ids;
        for (QPushButton* b : m_dlg->Page()->findChildren<QPushButton*>())
            if (b->isDefault())
                ids.push_back(m_dlg->IdOf(b));
        return ids;
    }
    // The flag alone says only that the window believes in the link; three answers sent show that
    // the board is really being polled.
    bool WaitConnected() { return WaitUntil([&] { return m_dlg->Connected() && m_board->Stats().answersSent >= 3; }); }
};

TEST_F(WindowKeysTest, EnterAfterADisconnectByMouseConnectsAgain)
{
    OpenWindow();
    StartBoard(Options());
    Activate();
    // The port is typed in by its number, since the board starts only after the window has opened.
    SetPortText(QStringLiteral("COM%1").arg(m_board->ComNumber()));
    MouseClick(Button(ids::IDC_CONNECT));
    ASSERT_TRUE(WaitConnected());
    MouseClick(Button(ids::IDC_CONNECT));
    // Checked without waiting: the disconnect has to be complete when the click returns.
    ASSERT_FALSE(m_dlg->Connected());
    // Disabling the pressed button let the focus go on to "Exit"; it is back on "Connect".
    EXPECT_EQ(m_dlg->focusWidget(), Item(ids::IDC_CONNECT));
    EXPECT_EQ(Defaults(), std::vector<int>{ids::IDC_CONNECT});

    Press(Qt::Key_Return);
    EXPECT_TRUE(WaitConnected());
    // With the focus left on "Exit", Enter would have closed the window here instead of
    // connecting.
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_EQ(m_boxes.Count(), 0);
}

TEST_F(WindowKeysTest, OnlyConnectIsTheDefaultWhereverTheFocusGoes)
{
    OpenWindow();
    Activate();
    QWidget* first = m_dlg->focusWidget();
    ASSERT_NE(first, nullptr);
    int steps = 0;
    // Each stop is checked before Tab leaves it, so the first one is covered too. A ring of 30
    // stops ends with steps at 29, because the counter does not move on the Tab that returns to
    // the start.
    do {
        SCOPED_TRACE(m_dlg->IdOf(m_dlg->focusWidget()));
        EXPECT_EQ(Defaults(), std::vector<int>{ids::IDC_CONNECT});
        Press(Qt::Key_Tab);
    } while (m_dlg->focusWidget() != first && ++steps < 200);
    // The lower bound catches a focus that hardly moves. A walk that never gets back to its start
    // ends at 200 and fails the upper one.
    EXPECT_GT(steps, 20);
    EXPECT_LT(steps, 200);
}

TEST_F(WindowKeysTest, EnterOnAFocusedButtonPressesThatButton)
{
    OpenWindow();
    Activate();
    for (int k : {0, 5}) {
        SCOPED_TRACE(k);
        // "Connect" stays the default button, yet the focused button must take Enter first. Both
        // the main key (Key_Return) and the keypad key (Key_Enter) are tried.
        Button(ids::IDC_AO_MAX0 + k)->setFocus();
        Press(Qt::Key_Return);
        EXPECT_EQ(Edit(k)->text(), QStringLiteral("65536"));
        Button(ids::IDC_AO_MIN0 + k)->setFocus();
        Press(Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(Edit(k)->text(), QStringLiteral("0"));
    }
    Button(ids::IDC_LOAD_DESCRIPTIONS)->setFocus();
    Press(Qt::Key_Return);
    // Exactly one box also shows that none of the earlier Enters went to "Connect", where a failed
    // attempt would have brought up a box of its own.
    ASSERT_EQ(m_boxes.Count(), 1);
    EXPECT_EQ(m_boxes.Last().className, QStringLiteral("QFileDialog"));
    EXPECT_FALSE(m_dlg->Connected());

    // This comes last because it closes the window.
    Button(ids::IDCANCEL)->setFocus();
    Press(Qt::Key_Return);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
}

TEST_F(WindowKeysTest, EnterInTheValueBoxesLeavesTheBoardConnected)
{
    Connect();
    ASSERT_TRUE(WaitFirstRun());
    Activate();
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        MouseClick(Edit(k));
        ASSERT_EQ(m_dlg->focusWidget(), Edit(k));
        Edit(k)->selectAll();
        // Each box gets its own value, for example 1333 for k = 3 and 1777 for k = 7, so a write
        // that lands on the wrong output cannot pass for the right one.
        const QString typed = QString::number(1000 + 111 * k);
        QTest::keyClicks(Edit(k), typed);
        Press(Qt::Key_Return);
        Press(Qt::Key_Enter, Qt::KeypadModifier);
        // While connected, the default button reads "Disconnect", so an Enter that got through to
        // it would drop the link.
        ASSERT_TRUE(m_dlg->Connected());
        EXPECT_EQ(Edit(k)->text(), typed);
        EXPECT_TRUE(WaitUntil([&] { return LastWriteIs(VarId(IO_ANALOG_OUT, uint32_t(k)), 1000 + 111 * k); }));
    }
    MouseClick(Item(ids::IDC_CALIBRATION));
    ASSERT_EQ(m_dlg->focusWidget(), Item(ids::IDC_CALIBRATION));
    Press(Qt::Key_Return);
    EXPECT_TRUE(m_dlg->Connected());
    // Counted after the key press, so only later answers matter: from 40, the board has to reach
    // at least 46. This shows traffic still flowing, not just a flag still set.
    const uint64_t answers = m_board->Stats().answersSent;
    EXPECT_TRUE(BoardSees([&](const BoardStats& s) { return s.answersSent > answers + 5; }));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_CONNECT), QStringLiteral("Disconnect"));
    EXPECT_EQ(m_boxes.Count(), 0);
}

TEST_F(WindowKeysTest, EscapeInAValueBoxStillEndsTheDialog)
{
    Connect();
    Activate();
    MouseClick(Edit(3));
    ASSERT_EQ(m_dlg->focusWidget(), Edit(3));
    Press(Qt::Key_Escape);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
    // Closing by Escape must also end the connection, and by the time the key press returns.
    EXPECT_FALSE(m_dlg->Connected());
}

TEST_F(WindowKeysTest, TabReachesAnOutputGateWhoseKeysWriteTheBoard)
{
    Connect();
    ASSERT_TRUE(WaitFirstRun());
    Activate();
    ASSERT_EQ(m_dlg->focusWidget(), Item(ids::IDC_CONNECT));
    // Stops at the first gate of either kind, so the check below also proves that no input gate
    // comes earlier in the tab order. The limit of 10 ends the search if no gate is reached.
    for (int i = 0; i < 10 && !qobject_cast<CDigGate*>(m_dlg->focusWidget()); ++i)
        Press(Qt::Key_Tab);
    CDigGate* gate = m_dlg->OutputGate(0);
    ASSERT_EQ(m_dlg->focusWidget(), gate);
    EXPECT_EQ(gate->FocusCell(), 0);

    // Each entry is a key and the cell expected after it. The steps build on one another and leave
    // the focus on cell 2, which the Space below relies on.
    const struct {
        Qt::Key key;
        int cell;
    } moves[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 3}, {Qt::Key_Left, 2},
                 {Qt::Key_End, 7},   {Qt::Key_Home, 0},  {Qt::Key_Right, 1}, {Qt::Key_Right, 2}};
    for (const auto& m : moves) {
        Press(m.key);
        EXPECT_EQ(gate->FocusCell(), m.cell);
    }
    // Moving between cells must not write anything; only Space does.
    EXPECT_TRUE(WritesTo(VarId(IO_DIG_OUT, 0)).empty());
    Press(Qt::Key_Space);
    // Cell 0 is the highest bit, so cell 2 is bit 7 - 2 = 5, which is 0x20.
    EXPECT_EQ(gate->PendingByte(), 0x20);
    ASSERT_TRUE(WaitUntil([&] { return LastWriteIs(VarId(IO_DIG_OUT, 0), 0x20); }));
    // Confirmed by the board, and read back through its wiring on input port 0.
    EXPECT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0x20 && m_dlg->InputGate(0)->ShownByte() == 0x20; }));

    // The next stop is the port's "Invert", whose Space inverts what the gate asked for.
    Press(Qt::Key_Tab);
    ASSERT_EQ(m_dlg->focusWidget(), Item(ids::kInvertBoxes[0]));
    Press(Qt::Key_Space);
    // All eight bits flip: 0x20 becomes 0xFF - 0x20 = 0xDF.
    EXPECT_TRUE(WaitUntil([&] { return LastWriteIs(VarId(IO_DIG_OUT, 0), 0xDF); }));
}

TEST_F(WindowKeysTest, TabStopsAtEveryOutputGateAndNeverAtAnInputGate)
{
    OpenWindow();
    Activate();
    std::set<QWidget*> visited;
    QWidget* first = m_dlg->focusWidget();
    int steps = 0;
    do {
        // Recorded before Tab is pressed, so the starting widget is in the set as well.
        visited.insert(m_dlg->focusWidget());
        Press(Qt::Key_Tab);
    } while (m_dlg->focusWidget() != first && ++steps < 200);
    for (int p = 0; p < 6; ++p) {
        EXPECT_TRUE(visited.count(m_dlg->OutputGate(p))) << p;
        EXPECT_FALSE(visited.count(m_dlg->InputGate(p))) << p;
        // NoFocus rules out focus by mouse click too, which the Tab walk alone would not show.
        EXPECT_EQ(m_dlg->InputGate(p)->focusPolicy(), Qt::NoFocus) << p;
    }
}

} // namespace
