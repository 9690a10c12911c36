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
constexpr int kTwiButtons[5] = {ids::IDC_TWI_NONE, ids::IDC_TWI_DEVICE0, ids::IDC_TWI_DEVICE0 + 1,
                                ids::IDC_TWI_DEVICE0 + 2, ids::IDC_TWI_DEVICE0 + 3};
constexpr int kXbusButtons[3] = {ids::IDC_XBUS_NONE, ids::IDC_XBUS_ADDR, ids::IDC_XBUS_DATA};

void WriteByte(uint32_t id, uint8_t value)
{
    VarQueueWrite(1, &value, id);
}

void Enable(const ui::Dialog& dlg, int id, bool enable)
{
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
    if (group) {
        exclusive = group->exclusive();
        group->setExclusive(false);
    }
    for (int i = 0; i < count; ++i) {
        auto* b = dlg.ItemAs<QAbstractButton>(buttons[i]);
        if (!b)
            continue;
        const bool autoExclusive = b->autoExclusive();
        b->setAutoExclusive(false);
        b->setChecked(i == checked);
        b->setAutoExclusive(autoExclusive);
    }
    if (group)
        group->setExclusive(exclusive);
}

} // namespace

void CBriskoDlg::OnCommTest(int value)
{
    WriteByte(COMM_TEST_SELECT, 0);
    if (value == 0)
        return;
    m_commTestSelection.store(uint8_t(value), std::memory_order_relaxed);
    WriteByte(COMM_TEST_SELECT, uint8_t(value));
    VarQueueRead(COMM_TEST_STATE);
    SetItemText(ids::IDC_COMM_STATE, QStringLiteral("Pending"));
}

void CBriskoDlg::OnTwiTest(int value)
{
    WriteByte(TWI_TEST_SELECT, 0);
    if (value == 0)
        return;
    m_twiTestSelection.store(uint8_t(value), std::memory_order_relaxed);
    WriteByte(TWI_TEST_SELECT, uint8_t(value));
    VarQueueRead(TWI_TEST_STATE);
    SetItemText(ids::IDC_TWI_STATE, QStringLiteral("Pending"));
}

void CBriskoDlg::OnXbusTest(int value)
{
    switch (value) {
    case 1:
        WriteByte(XBUS_TEST, 1);
        VarQueueRead(XBUS_TEST);
        m_xbusMode.store(1, std::memory_order_relaxed);
        XbusLinesPoll.store(0, std::memory_order_relaxed);
        Enable(*this, ids::IDC_XBUS_A, false);
        Enable(*this, ids::IDC_XBUS_B, false);
        Show(*this, ids::IDC_XBUS_A, false);
        Show(*this, ids::IDC_XBUS_B, false);
        break;
    case 2:
        WriteByte(XBUS_TEST, 2);
        VarQueueRead(XBUS_TEST);
        VarQueueRead(XBUS_LINES);
        XbusLinesPoll.store(1, std::memory_order_relaxed);
        m_xbusMode.store(2, std::memory_order_relaxed);
        Show(*this, ids::IDC_XBUS_A, true);
        Show(*this, ids::IDC_XBUS_B, true);
        break;
    case 3:
        WriteByte(XBUS_TEST, 3);
        VarQueueRead(XBUS_TEST);
        XbusLinesPoll.store(0, std::memory_order_relaxed);
        Enable(*this, ids::IDC_XBUS_A, false);
        Enable(*this, ids::IDC_XBUS_B, false);
        m_xbusMode.store(3, std::memory_order_relaxed);
        Show(*this, ids::IDC_XBUS_A, false);
        Show(*this, ids::IDC_XBUS_B, false);
        break;
    default:
        break;
    }
}

void CBriskoDlg::EnableCommTests()
{
    const int32_t can = m_canCount.load(std::memory_order_relaxed);
    const int32_t uart = m_uartCount.load(std::memory_order_relaxed);
    Enable(*this, ids::IDC_COMM_CAN0, can >= 1);
    Enable(*this, ids::IDC_COMM_CAN1, can >= 2);
    Enable(*this, ids::IDC_COMM_KVLINK2, m_linkPresent.load(std::memory_order_relaxed) != 0);
    for (int n = 0; n < 4; ++n)
        Enable(*this, ids::IDC_COMM_UART0 + n, uart >= n + 1);
    const uint8_t s = m_commTestSelection.load(std::memory_order_relaxed);
    CheckOnly(*this, kCommButtons, 8, s <= 7 ? s : -1);
}

void CBriskoDlg::EnableTwiTests()
{
    const int32_t devices = m_twiDeviceCount.load(std::memory_order_relaxed);
    for (int k = 0; k < 4; ++k)
        Enable(*this, ids::IDC_TWI_DEVICE0 + k, devices >= k + 1);
    const uint8_t t = m_twiTestSelection.load(std::memory_order_relaxed);
    CheckOnly(*this, kTwiButtons, 5, t <= 4 ? t : -1);
}

void CBriskoDlg::DisableCommTests()
{
    for (int id : {ids::IDC_COMM_CAN0, ids::IDC_COMM_CAN1, ids::IDC_COMM_UART0, ids::IDC_COMM_UART0 + 1,
                   ids::IDC_COMM_UART0 + 2, ids::IDC_COMM_UART0 + 3, ids::IDC_COMM_KVLINK2})
        Enable(*this, id, false);
}

void CBriskoDlg::InitXbusPanel(uint8_t x)
{
    if (x == 0) {
        Enable(*this, ids::IDC_XBUS_ADDR, false);
        Enable(*this, ids::IDC_XBUS_DATA, false);
        CheckOnly(*this, kXbusButtons, 3, 0);
        return;
    }
    Enable(*this, ids::IDC_XBUS_ADDR, true);
    Enable(*this, ids::IDC_XBUS_DATA, true);
    CheckOnly(*this, kXbusButtons, 3, x <= 3 ? x - 1 : -1);
    if (x == 2) {
        Show(*this, ids::IDC_XBUS_A, true);
        Show(*this, ids::IDC_XBUS_B, true);
        m_xbusMode.store(2, std::memory_order_relaxed);
    } else {
        Show(*this, ids::IDC_XBUS_A, false);
        Show(*this, ids::IDC_XBUS_B, false);
        m_xbusMode.store(x == 3 ? 3 : 1, std::memory_order_relaxed);
    }
}
