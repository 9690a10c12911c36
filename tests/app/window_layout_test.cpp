// The main window as the operator first meets it: every control of the template in place, the
// initial texts and states, the port box, the keys, the About box and the teardown.
#include "tests/app/app_fixture.h"

#include "app/brisko_app.h"
#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"
#include "resources/main_dialog.h"
#include "stack/core.h"
#include "ui/tooltips.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

using namespace apptest;

namespace {

// A control without a caption gives an empty string, which compares equal to the text of a widget
// that shows none.
QString Caption(const ui::ControlTemplate& c)
{
    return c.caption ? QString::fromUtf16(c.caption) : QString();
}

// The eight edits have consecutive ids, and the upper bound is exclusive. They need telling apart
// because they start with "0" whatever caption the template gives them.
bool IsAnalogOutputEdit(int id)
{
    return id >= ids::IDC_AO_EDIT0 && id < ids::IDC_AO_EDIT0 + 8;
}

// Adds nothing of its own; the name only groups the tests, and the window, port tree and box
// catcher come from the base fixture.
class WindowLayoutTest : public WindowTest {};

TEST_F(WindowLayoutTest, EveryTemplateControlIsPlacedWithItsCaptionAndState)
{
    CBriskoDlg& dlg = OpenWindow();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Brisko"));
    // The template measures in dialog units, so sizes and positions go through MapDialogRect
    // before they are compared with pixels.
    EXPECT_EQ(dlg.size(), dlg.MapDialogRect(0, 0, 596, 402).size());
    int checked = 0;
    for (const ui::ControlTemplate& c : kMainDialogTemplate.controls) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " " << Caption(c).toStdString());
        QWidget* w = nullptr;
        // Controls with an id are looked up by it. Group boxes without one can be found only by
        // their title, and other controls without an id are skipped.
        if (c.id >= 0) {
            w = dlg.Item(c.id);
        } else if (c.cls == ui::ControlClass::GroupBox) {
            for (QGroupBox* g : dlg.findChildren<QGroupBox*>())
                if (g->title() == Caption(c))
                    w = g;
        } else {
            continue;
        }
        ASSERT_NE(w, nullptr);
        ++checked;

        const QRect r = dlg.MapDialogRect(c.x, c.y, c.w, c.h);
        // For a combo box only the position and width are compared; its height is left out.
        if (c.cls == ui::ControlClass::ComboBox) {
            EXPECT_EQ(w->geometry().topLeft(), r.topLeft());
            EXPECT_EQ(w->width(), r.width());
        } else {
            EXPECT_EQ(w->geometry(), r);
        }

        const QString caption = IsAnalogOutputEdit(c.id) ? QStringLiteral("0") : Caption(c);
        switch (c.cls) {
        case ui::ControlClass::PushButton:
        case ui::ControlClass::RadioButton:
        case ui::ControlClass::CheckBox:
            EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->text(), caption);
            break;
        case ui::ControlClass::Static:
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), caption);
            break;
        case ui::ControlClass::Edit:
            EXPECT_EQ(qobject_cast<QLineEdit*>(w)->text(), caption);
            break;
        case ui::ControlClass::GroupBox:
            EXPECT_EQ(qobject_cast<QGroupBox*>(w)->title(), caption);
            break;
        case ui::ControlClass::Custom:
            // Here the cast itself is the check: a custom control has to be a CDigGate.
            EXPECT_NE(qobject_cast<CDigGate*>(w), nullptr);
            break;
        default:
            break;
        }

        // These two start hidden. isVisibleTo asks whether the widget would show with the dialog,
        // so it tells a control hidden by itself from one whose window is not up.
        const bool indicator = c.id == ids::IDC_XBUS_A || c.id == ids::IDC_XBUS_B;
        EXPECT_EQ(w->isEnabled(), !(c.styles & ui::Disabled));
        EXPECT_EQ(w->isVisibleTo(&dlg), !indicator);
    }
    // The exact total keeps the loop from passing by skipping controls. It has to change whenever
    // a control that is checked here is added to the template or removed.
    EXPECT_EQ(checked, 175);
}

TEST_F(WindowLayoutTest, InitialTextsChecksAndRanges)
{
    CBriskoDlg& dlg = OpenWindow();
    // The leading space is part of the expected text.
    EXPECT_EQ(dlg.ItemText(ids::IDC_RTC_TIME), QStringLiteral(" 0:00"));
    for (int id : {ids::IDC_COMM_STATE, ids::IDC_XBUS_STATE, ids::IDC_TWI_STATE})
        EXPECT_EQ(dlg.ItemText(id), QStringLiteral("Not running")) << id;
    EXPECT_EQ(dlg.ItemText(ids::IDC_CONNECT), QStringLiteral("Connect"));
    EXPECT_TRUE(ItemAs<QPushButton>(ids::IDC_CONNECT)->isDefault());
    EXPECT_TRUE(ItemAs<QAbstractButton>(ids::IDC_COMM_NONE)->isChecked());
    EXPECT_TRUE(ItemAs<QAbstractButton>(ids::IDC_TWI_NONE)->isChecked());
    // Unlike the other two panels, this one does not start on its "none" choice; XbusMode() is
    // accordingly expected to be 1 below.
    EXPECT_FALSE(ItemAs<QAbstractButton>(ids::IDC_XBUS_NONE)->isChecked());
    EXPECT_FALSE(Item(ids::IDC_XBUS_A)->isVisibleTo(&dlg));
    EXPECT_FALSE(Item(ids::IDC_XBUS_B)->isVisibleTo(&dlg));

    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(dlg.ItemText(ids::IDC_AO_LABEL0 + k), QStringLiteral("AO%1:").arg(k));
        ASSERT_NE(dlg.AoSlider(k), nullptr);
        EXPECT_EQ(dlg.AoSlider(k)->minimum(), 0);
        // Outputs run to 65536 inclusive, one more than the 65535 at which the input bars end.
        EXPECT_EQ(dlg.AoSlider(k)->maximum(), 65536);
        EXPECT_EQ(dlg.AoSlider(k)->value(), 0);
        ASSERT_NE(dlg.AoEdit(k), nullptr);
        EXPECT_EQ(dlg.AoEdit(k)->text(), QStringLiteral("0"));
        ASSERT_NE(dlg.AoSpin(k), nullptr);
        EXPECT_EQ(dlg.AoSpin(k)->Buddy(), dlg.AoEdit(k));
        EXPECT_EQ(dlg.AoSpin(k)->Positions(), 1024);
        EXPECT_EQ(dlg.AoSpin(k)->Lower(), 0.0);
        EXPECT_EQ(dlg.AoSpin(k)->Upper(), 65536.0);
        // The step follows from the range and the positions: 65536 / 1024 = 64.
        EXPECT_EQ(dlg.AoSpin(k)->Step(), 64.0);
    }
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(dlg.ItemText(ids::IDC_AI_LABEL0 + k), QStringLiteral("AI%1:").arg(k));
        EXPECT_EQ(dlg.ItemText(ids::IDC_AI_VALUE0 + k), QStringLiteral("0"));
        ASSERT_NE(dlg.AiBar(k), nullptr);
        EXPECT_EQ(dlg.AiBar(k)->minimum(), 0);
        EXPECT_EQ(dlg.AiBar(k)->maximum(), 65535);
        EXPECT_EQ(dlg.AiBar(k)->value(), 0);
    }
    // An index just past the end or below zero has to give null instead of reaching outside the
    // controls.
    EXPECT_EQ(dlg.AoSpin(8), nullptr);
    EXPECT_EQ(dlg.AoSlider(-1), nullptr);
    EXPECT_EQ(dlg.AiBar(24), nullptr);

    for (int p = 0; p < 6; ++p) {
        ASSERT_NE(dlg.InputGate(p), nullptr);
        // Lookup by id and lookup by port number must lead to the same widget, which ties the id
        // table to the port order.
        EXPECT_EQ(dlg.Item(ids::kInputGates[p]), dlg.InputGate(p));
        EXPECT_FALSE(dlg.InputGate(p)->Clickable());
        ASSERT_NE(dlg.OutputGate(p), nullptr);
        EXPECT_EQ(dlg.Item(ids::kOutputGates[p]), dlg.OutputGate(p));
        EXPECT_TRUE(dlg.OutputGate(p)->Clickable());
        EXPECT_EQ(dlg.InputGate(p)->ShownByte(), 0);
        EXPECT_EQ(dlg.OutputGate(p)->ShownByte(), 0);
    }

    ASSERT_NE(dlg.ToolTipControl(), nullptr);
    EXPECT_EQ(dlg.ToolTipControl()->Count(), 0);
    EXPECT_EQ(dlg.AIDivide(), 1);
    EXPECT_EQ(dlg.AODivide(), 1);
    EXPECT_EQ(dlg.CapabilityMask(), 0u);
    EXPECT_EQ(dlg.XbusMode(), 1);
    EXPECT_FALSE(dlg.Connected());
    // The global pointer is set while the window lives; the teardown test checks that it goes back
    // to null.
    EXPECT_EQ(g_mainWindow.load(), &dlg);
    EXPECT_FALSE(dlg.windowIcon().isNull());
}

TEST_F(WindowLayoutTest, FocusStartsOnConnect)
{
    CBriskoDlg& dlg = OpenWindow();
    EXPECT_EQ(dlg.focusWidget(), Item(ids::IDC_CONNECT));
}

TEST_F(WindowLayoutTest, PortBoxListsThePortTreeInTextOrderWithTips)
{
    // Added out of order on purpose, and before the window opens, so the order in the box cannot
    // come from the order of creation. Sorting as text puts COM10 before COM2, because '1' is less
    // than '2'.
    for (unsigned n : {2u, 10u, 1u})
        ASSERT_TRUE(m_ports.AddDummyAlias(n));
    CBriskoDlg& dlg = OpenWindow();
    auto* box = ItemAs<QComboBox>(ids::IDC_PORT);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("COM1"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("COM10"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("COM2"));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(dlg.ItemText(ids::IDC_PORT), QStringLiteral("COM1"));
    // Entry 1 is COM10, so its tip has to name the device behind that alias, dummy10.
    const QString tip = box->itemData(1, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(m_ports.DevRoot() + "/dummy10"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("alias"))) << tip.toStdString();
}

TEST_F(WindowLayoutTest, EmptyPortTreeLeavesTheBoxEmpty)
{
    CBriskoDlg& dlg = OpenWindow();
    EXPECT_EQ(ItemAs<QComboBox>(ids::IDC_PORT)->count(), 0);
    // With no port to select, the text is empty too and no placeholder is shown.
    EXPECT_EQ(dlg.ItemText(ids::IDC_PORT), QString());
}

TEST_F(WindowLayoutTest, EnterPressesConnect)
{
    // The alias gives the box a port to try, but connecting to it fails, and the resulting message
    // box is the sign that "Connect" was pressed.
    ASSERT_TRUE(m_ports.AddDummyAlias(4));
    CBriskoDlg& dlg = OpenWindow();
    // From a check box, which leaves Enter to the dialog and so to its default button.
    auto* invert = ItemAs<QAbstractButton>(ids::kInvertBoxes[2]);
    invert->setFocus();
    QTest::keyClick(invert, Qt::Key_Return);
    ASSERT_EQ(m_boxes.Count(), 1);
    EXPECT_EQ(m_boxes.Last().text, QStringLiteral("Connection failure!"));
    EXPECT_FALSE(dlg.Connected());
    // A failed connection must leave the window open for another try.
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(WindowLayoutTest, EnterInThePortBoxPressesConnect)
{
    CBriskoDlg& dlg = OpenWindow();
    auto* box = ItemAs<QComboBox>(ids::IDC_PORT);
    box->setFocus();
    // No port is listed, so the number can only come from the typed text.
    QTest::keyClicks(box->lineEdit(), QStringLiteral("COM77"));
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(m_boxes.Count(), 1);
    EXPECT_EQ(m_boxes.Last().text, QStringLiteral("Connection failure!"));
    // The detail has to name the device that was tried for COM77, which shows that the typed text
    // was used.
    EXPECT_TRUE(dlg.LastConnectDetail().contains(QStringLiteral("ttyACM12"))) << dlg.LastConnectDetail().toStdString();
    // By default an editable QComboBox adds the typed text to its list on Enter; that must not
    // happen here.
    EXPECT_EQ(box->count(), 0);
}

TEST_F(WindowLayoutTest, EscapeEndsTheDialog)
{
    CBriskoDlg& dlg = OpenWindow();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // Escape closes at once, without a box asking for confirmation.
    EXPECT_EQ(m_boxes.Count(), 0);
}

TEST_F(WindowLayoutTest, ExitEndsTheModalLoop)
{
    // Built directly and not through OpenWindow(), because DoModal() has to show the window
    // itself.
    m_dlg = std::make_unique<CBriskoDlg>();
    CBriskoDlg* dlg = m_dlg.get();
    bool shown = false;
    // DoModal() blocks until the dialog ends, so the click is queued beforehand and runs once the
    // modal loop handles events. Visibility is noted inside the call, since the dialog is hidden
    // again when DoModal() returns.
    QMetaObject::invokeMethod(
        dlg,
        [dlg, &shown] {
            shown = dlg->isVisible();
            dlg->ItemAs<QAbstractButton>(ids::IDCANCEL)->click();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(dlg->DoModal(), QDialog::Rejected);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(WindowLayoutTest, TheCloseBoxIsTheCancelCommand)
{
    CBriskoDlg& dlg = OpenWindow();
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    // Closing the window gives the same result as Escape and "Exit", so callers see one way of
    // leaving.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(WindowLayoutTest, ContextMenuOpensTheAboutBox)
{
    CBriskoDlg& dlg = OpenWindow();
    QMenu* menu = OpenContextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* about = MenuEntry(menu, QStringLiteral("&About Brisko..."));
    ASSERT_NE(about, nullptr);

    QStringList labels;
    // Set before the action is triggered, because the box is open only during that call; its
    // labels are copied out while they still exist.
    m_boxes.onShow = [&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            labels << l->text();
        EXPECT_TRUE(d->isModal());
    };
    menu->close();
    about->trigger();
    // An ASSERT, because Last() below needs a recorded box.
    ASSERT_EQ(m_boxes.Count(), 1);
    EXPECT_EQ(m_boxes.Last().title, QStringLiteral("About Brisko"));
    EXPECT_TRUE(labels.contains(QStringLiteral("Brisko, Version 1.0")));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(WindowLayoutTest, TeardownStopsTheTickAndLeavesNoThread)
{
    OpenWindow();
    // The first window is only a warm-up: threads that libraries start once and keep are then
    // already in the baseline and do not count as left behind by the second window.
    m_dlg.reset();
    const int before = ThreadCount();
    OpenWindow();
    // Checked while the window is open, so that the later check shows a real change and not a
    // state that held all along.
    EXPECT_FALSE(TickThreadEnded());
    EXPECT_GT(ThreadCount(), before);
    m_dlg.reset();
    EXPECT_TRUE(TickThreadEnded());
    // The total is polled because other threads may take a moment longer to go, whereas the tick
    // thread must have ended as soon as the window is destroyed.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; })) << ThreadCount() << " threads, " << before
                                                                     << " before";
    EXPECT_EQ(g_mainWindow.load(), nullptr);
}

TEST(AppName, IsTheExecutablesNameWithoutExtension)
{
    const QString name = CBriskoApp::AppName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    // completeBaseName() drops only the last suffix, so a file called "a.b.exe" would give "a.b".
    EXPECT_EQ(name, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

} // namespace
