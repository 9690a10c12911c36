/*
 * Starts the communication, TWI and Xbus tests and shows their state on the button groups. The
 * On... handlers queue the selection for the board and a read of the matching state, and tell
 * m_incoming which test is chosen. The Show... methods go the other way: they take a panel
 * description and set which buttons are enabled and which one is checked, all through CheckOnly.
 */
#include "app/brisko_dlg.h"

#include "board/catalogue.h"
#include "resources/resource_ids.h"
#include "stack/varex.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include <initializer_list>

namespace {

// Comm buttons in the order of the values they write: 0 "No test", 1-2 CAN, 3-6 UART, 7 kvLink2.
constexpr int kCommButtons[8] = {ids::IDC_COMM_NONE,      ids::IDC_COMM_CAN0,      ids::IDC_COMM_CAN1,
                                 ids::IDC_COMM_UART0,     ids::IDC_COMM_UART0 + 1, ids::IDC_COMM_UART0 + 2,
                                 ids::IDC_COMM_UART0 + 3, ids::IDC_COMM_KVLINK2};
// In the order of the values OnTwiTest takes, so that TwiTestPanel::checked is an index here: 0
// for no test, 1 to 4 for the devices.
constexpr int kTwiButtons[5] = {ids::IDC_TWI_NONE, ids::IDC_TWI_DEVICE0, ids::IDC_TWI_DEVICE0 + 1,
                                ids::IDC_TWI_DEVICE0 + 2, ids::IDC_TWI_DEVICE0 + 3};
// The Xbus tests count from 1, so test n stands at index n - 1.
constexpr int kXbusButtons[3] = {ids::IDC_XBUS_NONE, ids::IDC_XBUS_ADDR, ids::IDC_XBUS_DATA};

void WriteByte(uint32_t id, uint8_t value)
{
    VarQueueWrite(1, &value, id);
}

void Enable(const ui::Dialog& dlg, int id, bool enable)
{
    // An id without a widget is passed over, so callers need not check.
    if (QWidget* w = dlg.Item(id))
        w->setEnabled(enable);
}

void Show(const ui::Dialog& dlg, int id, bool show)
{
    if (QWidget* w = dlg.Item(id))
        w->setVisible(show);
}

// Checks buttons[checked] and unchecks the rest; a checked index outside the list unchecks all.
void CheckOnly(const ui::Dialog& dlg, const int* buttons, int count, int checked)
{
    // A group that must hold one checked button could not show "none checked"; let it go meanwhile.
    QButtonGroup* group = nullptr;
    bool exclusive = false;
    for (int i = 0; i < count && !group; ++i)
        if (auto* b = dlg.ItemAs<QAbstractButton>(buttons[i]))
            group = b->group();
    // The first button that belongs to a group decides for the whole list; the group's setting is
    // kept and put back at the end.
    if (group) {
        exclusive = group->exclusive();
        group->setExclusive(false);
    }
    for (int i = 0; i < count; ++i) {
        auto* b = dlg.ItemAs<QAbstractButton>(buttons[i]);
        if (!b)
            continue;
        // Buttons can also exclude their siblings without a group, which would likewise hold on to
        // the last checked one. That is switched off around the change of each button.
        const bool autoExclusive = b->autoExclusive();
        b->setAutoExclusive(false);
        // Qt sends toggled for this when the state changes, but not clicked.
        b->setChecked(i == checked);
        b->setAutoExclusive(autoExclusive);
    }
    if (group)
        group->setExclusive(exclusive);
}

} // namespace

void CBriskoDlg::OnCommTest(int value)
{
    // 0, "No test", is queued ahead of a new choice too, so the board leaves the old test before
    // it gets the next. Choosing 0 ends here, and the state text stays as it was.
    WriteByte(COMM_TEST_SELECT, 0);
    if (value == 0)
        return;
    // m_incoming learns the choice before the write and the read are queued, so it already knows
    // the test when the state comes in.
    m_incoming.SelectCommTest(uint8_t(value));
    WriteByte(COMM_TEST_SELECT, uint8_t(value));
    VarQueueRead(COMM_TEST_STATE);
    SetItemText(ids::IDC_COMM_STATE, QStringLiteral("Pending"));
}

void CBriskoDlg::OnTwiTest(int value)
{
    // The same order as in OnCommTest: deselect, tell m_incoming, select, then ask for the state.
    WriteByte(TWI_TEST_SELECT, 0);
    if (value == 0)
        return;
    m_incoming.SelectTwiTest(uint8_t(value));
    WriteByte(TWI_TEST_SELECT, uint8_t(value));
    VarQueueRead(TWI_TEST_STATE);
    SetItemText(ids::IDC_TWI_STATE, QStringLiteral("Pending"));
}

void CBriskoDlg::OnXbusTest(int value)
{
    // Mode 2 is the one that uses the A and B indicators, so it also reads XBUS_LINES and shows
    // them; modes 1 and 3 disable and hide them. Other values change nothing.
    switch (value) {
    case 1:
        WriteByte(XBUS_TEST, 1);
        VarQueueRead(XBUS_TEST);
        m_incoming.SetXbusMode(1);
        Enable(*this, ids::IDC_XBUS_A, false);
        Enable(*this, ids::IDC_XBUS_B, false);
        Show(*this, ids::IDC_XBUS_A, false);
        Show(*this, ids::IDC_XBUS_B, false);
        break;
    case 2:
        WriteByte(XBUS_TEST, 2);
        VarQueueRead(XBUS_TEST);
        VarQueueRead(XBUS_LINES);
        m_incoming.SetXbusMode(2);
        Show(*this, ids::IDC_XBUS_A, true);
        Show(*this, ids::IDC_XBUS_B, true);
        break;
    case 3:
        WriteByte(XBUS_TEST, 3);
        VarQueueRead(XBUS_TEST);
        m_incoming.SetXbusMode(3);
        Enable(*this, ids::IDC_XBUS_A, false);
        Enable(*this, ids::IDC_XBUS_B, false);
        Show(*this, ids::IDC_XBUS_A, false);
        Show(*this, ids::IDC_XBUS_B, false);
        break;
    default:
        break;
    }
}

void CBriskoDlg::ShowCommTests(const CommTestPanel& panel)
{
    Enable(*this, ids::IDC_COMM_CAN0, panel.can[0]);
    Enable(*this, ids::IDC_COMM_CAN1, panel.can[1]);
    Enable(*this, ids::IDC_COMM_KVLINK2, panel.link);
    for (int n = 0; n < 4; ++n)
        Enable(*this, ids::IDC_COMM_UART0 + n, panel.uart[n]);
    // A value outside 0 to 7 leaves no button checked.
    CheckOnly(*this, kCommButtons, 8, panel.checked);
}

void CBriskoDlg::ShowTwiTests(const TwiTestPanel& panel)
{
    for (int k = 0; k < 4; ++k)
        Enable(*this, ids::IDC_TWI_DEVICE0 + k, panel.device[k]);
    CheckOnly(*this, kTwiButtons, 5, panel.checked);
}

void CBriskoDlg::DisableCommTests()
{
    // The "No test" button is not in the list and keeps its state.
    for (int id : {ids::IDC_COMM_CAN0, ids::IDC_COMM_CAN1, ids::IDC_COMM_UART0, ids::IDC_COMM_UART0 + 1,
                   ids::IDC_COMM_UART0 + 2, ids::IDC_COMM_UART0 + 3, ids::IDC_COMM_KVLINK2})
        Enable(*this, id, false);
}

void CBriskoDlg::ShowXbusPanel(const XbusPanel& panel)
{
    Enable(*this, ids::IDC_XBUS_ADDR, panel.testsEnabled);
    Enable(*this, ids::IDC_XBUS_DATA, panel.testsEnabled);
    // From the count of 1 to the index: 2 checks the middle button, and 0 becomes -1, which
    // unchecks all three.
    CheckOnly(*this, kXbusButtons, 3, panel.checked - 1);
    // kKeep leaves the indicators as the last mode or panel set them.
    if (panel.indicators == XbusPanel::Indicators::kKeep)
        return;
    const bool show = panel.indicators == XbusPanel::Indicators::kShow;
    Show(*this, ids::IDC_XBUS_A, show);
    Show(*this, ids::IDC_XBUS_B, show);
}
