// What a screen reader finds in the main window: a name for every control, the gates' cells
// as check boxes named by port and bit, and the channel names of a description file.
#include "tests/app/app_fixture.h"

#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

using namespace apptest;

namespace {

const std::u16string kExample = QStringLiteral(BRISKO_SOURCE_DIR "/descriptions/examples/board.xml").toStdU16String();

class WindowAccessTest : public WindowTest {
protected:
    static QString NameOf(QWidget* w)
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->text(QAccessible::Name) : QString();
    }
    static QString CellName(CDigGate* gate, int cell)
    {
        QAccessibleInterface* c = QAccessible::queryAccessibleInterface(gate)->child(cell);
        return c ? c->text(QAccessible::Name) : QString();
    }
};

TEST_F(WindowAccessTest, EveryControlHasAnAccessibleName)
{
    CBriskoDlg& dlg = OpenWindow();
    int controls = 0;
    int cells = 0;
    for (QWidget* w : dlg.Page()->findChildren<QWidget*>()) {
        // The port box's drop-down list is a window of its own, named when it opens.
        if (w->window() != &dlg)
            continue;
        SCOPED_TRACE(testing::Message() << w->metaObject()->className() << " " << dlg.IdOf(w) << " in "
                                        << dlg.IdOf(w->parentWidget()));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr);
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty());
        ++controls;
        // Parts without a widget of their own: the gates' cells.
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* child = iface->child(i);
            if (!child || child->object())
                continue;
            EXPECT_FALSE(child->text(QAccessible::Name).trimmed().isEmpty()) << "part " << i;
            ++cells;
        }
    }
    EXPECT_GE(controls, 175 + 8 * 2 + 1); // the template's, the spin controls' arrows, the port box's edit field
    EXPECT_EQ(cells, 12 * 8);
}

TEST_F(WindowAccessTest, NamesSayPortBitAndChannel)
{
    CBriskoDlg& dlg = OpenWindow();
    EXPECT_EQ(NameOf(dlg.OutputGate(2)), QStringLiteral("Digital output port 2"));
    EXPECT_EQ(CellName(dlg.OutputGate(2), 0), QStringLiteral("Digital output port 2, bit 7"));
    EXPECT_EQ(CellName(dlg.InputGate(5), 7), QStringLiteral("Digital input port 5, bit 0"));
    EXPECT_EQ(NameOf(dlg.AiBar(5)), QStringLiteral("AI5"));
    EXPECT_EQ(NameOf(Item(ids::IDC_AI_VALUE0 + 5)), QStringLiteral("AI5 reading: 0"));
    EXPECT_EQ(NameOf(dlg.AoSlider(3)), QStringLiteral("AO3"));
    EXPECT_EQ(NameOf(dlg.AoEdit(3)), QStringLiteral("AO3 value"));
    EXPECT_EQ(NameOf(dlg.AoSpin(3)->UpButton()), QStringLiteral("Increase AO3"));
    EXPECT_EQ(NameOf(dlg.AoSpin(3)->DownButton()), QStringLiteral("Decrease AO3"));
    EXPECT_EQ(NameOf(Item(ids::IDC_PORT)), QStringLiteral("Port"));
    EXPECT_EQ(NameOf(Item(ids::IDC_CALIBRATION)), QStringLiteral("Calibration value"));
    // The reading follows the value shown.
    dlg.SetItemText(ids::IDC_AI_VALUE0 + 5, QStringLiteral("3163"));
    EXPECT_EQ(NameOf(Item(ids::IDC_AI_VALUE0 + 5)), QStringLiteral("AI5 reading: 3163"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Item(ids::IDC_AI_VALUE0 + 5))->text(QAccessible::Value),
              QStringLiteral("3163"));

    dlg.LoadDescriptions(kExample);
    EXPECT_EQ(CellName(dlg.OutputGate(0), 7), QStringLiteral("Lamp"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg.OutputGate(0))->child(7)->text(QAccessible::Description),
              QStringLiteral("Digital output port 0, bit 0: Signal lamp"));
    EXPECT_EQ(NameOf(dlg.AiBar(0)), QStringLiteral("T1"));
    EXPECT_TRUE(dlg.AiBar(0)->accessibleDescription().endsWith(QStringLiteral("Temperature 1, coolant")));
    EXPECT_EQ(NameOf(Item(ids::IDC_AI_VALUE0)), QStringLiteral("T1 reading: ") + dlg.ItemText(ids::IDC_AI_VALUE0));
    EXPECT_EQ(NameOf(dlg.AoEdit(0)), QStringLiteral("Valve value"));
    EXPECT_EQ(NameOf(dlg.AoSpin(0)->UpButton()), QStringLiteral("Increase Valve"));

    // A file that leaves a caption blank leaves the fixed names.
    dlg.SetItemText(ids::IDC_AO_LABEL0 + 1, QStringLiteral(" :"));
    dlg.NameAnalogOutput(1);
    EXPECT_EQ(NameOf(dlg.AoEdit(1)), QStringLiteral("AO1 value"));
    dlg.OutputGate(1)->SetBitName(4, QStringLiteral(" "));
    EXPECT_EQ(CellName(dlg.OutputGate(1), 3), QStringLiteral("Digital output port 1, bit 4"));
}

} // namespace
