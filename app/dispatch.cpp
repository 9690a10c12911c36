#include "app/brisko_dlg.h"

#include "board/catalogue.h"
#include "board/values.h"
#include "controls/dig_gate.h"
#include "resources/resource_ids.h"
#include "stack/varex.h"

#include <QLineEdit>
#include <QSlider>

#include <algorithm>

namespace {

// The capability variables: once all six have arrived the test panels are enabled.
constexpr uint32_t kCapCan = 0x01;
constexpr uint32_t kCapUart = 0x02;
constexpr uint32_t kCapCommSelect = 0x04;
constexpr uint32_t kCapLink = 0x08;
constexpr uint32_t kCapTwiSelect = 0x10;
constexpr uint32_t kCapTwiCount = 0x20;
constexpr uint32_t kCapAll = 0x3F;
constexpr uint32_t kCapPanelsEnabled = 0x40;

QString StateText(std::u16string_view s)
{
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

void ShowPort(CDigGate* gate, uint8_t b)
{
    if (!gate)
        return;
    for (int cell = 7; cell >= 0; --cell) {
        gate->SetCell(unsigned(cell), b & 1);
        b >>= 1;
    }
}

} // namespace

QString RtcTimeText(uint32_t t)
{
    return QString::fromStdString(ClockText(t));
}

void CBriskoDlg::ApplyVarValue(uint32_t id, const uint8_t* value, size_t available)
{
    const uint16_t number = VarNumber(id);
    const uint8_t index = VarIndex(id);
    const uint8_t size = VarValueSize(number);
    // A value cut short, or one for a channel that has no control, is not shown at all.
    const bool usable = size > 0 && value && available >= size && index < VarChannelCount(number);
    if (usable) {
        const uint32_t v = LittleEndian(value, size);
        const uint8_t byte = uint8_t(v);
        switch (number) {
        case IO_DIG_IN:
            ShowPort(m_inGates[index], byte);
            break;
        case IO_DIG_OUT:
            ShowPort(m_outGates[index], byte);
            break;
        case IO_ANALOG_IN:
            if (QSlider* bar = AiBar(index))
                bar->setValue(int(v));
            SetItemText(ids::IDC_AI_VALUE0 + index, QString::number(int32_t(v) / std::max(1, AIDivide())));
            break;
        case IO_ANALOG_OUT: {
            const int32_t divide = std::max(1, AODivide());
            const int32_t position = v == 0xFFFF ? 65536 : int32_t(v);
            if (QSlider* slider = AoSlider(index))
                slider->setValue(position);
            SetAoText(index, QString::number(position / divide));
            break;
        }
        case RTC_TIME:
            if (QWidget* button = Item(ids::IDC_SET_RTC))
                button->setEnabled(v != 0);
            SetItemText(ids::IDC_RTC_TIME, RtcTimeText(v));
            break;
        case COMM_UART_COUNT:
            m_uartCount.store(byte, std::memory_order_relaxed);
            m_capabilityMask.fetch_or(kCapUart, std::memory_order_relaxed);
            break;
        case COMM_CAN_COUNT:
            m_canCount.store(byte, std::memory_order_relaxed);
            m_capabilityMask.fetch_or(kCapCan, std::memory_order_relaxed);
            break;
        case COMM_TEST_STATE:
            SetItemText(ids::IDC_COMM_STATE, StateText(TestStateText(byte)));
            break;
        case COMM_TEST_SELECT:
            m_commTestSelection.store(byte, std::memory_order_relaxed);
            m_capabilityMask.fetch_or(kCapCommSelect, std::memory_order_relaxed);
            break;
        case XBUS_TEST:
            if (!m_xbusPanelInitialised.load(std::memory_order_relaxed)) {
                InitXbusPanel(byte);
                m_xbusPanelInitialised.store(true, std::memory_order_relaxed);
            }
            SetItemText(ids::IDC_XBUS_STATE, StateText(XbusStateText(byte)));
            XbusLinesPoll.store(byte == 2 ? 1 : 0, std::memory_order_relaxed);
            break;
        case XBUS_LINES:
            if (XbusMode() == 2) {
                if (QWidget* a = Item(ids::IDC_XBUS_A))
                    a->setEnabled(byte & 0x01);
                if (QWidget* b = Item(ids::IDC_XBUS_B))
                    b->setEnabled(byte & 0x02);
            }
            break;
        case COMM_LINK_PRESENT:
            m_linkPresent.store(byte, std::memory_order_relaxed);
            m_capabilityMask.fetch_or(kCapLink, std::memory_order_relaxed);
            break;
        case CALIBRATION:
            SetItemText(ids::IDC_CALIBRATION, QStringLiteral("0x%1").arg((v >> 21) & 0x1F, 0, 16));
            break;
        case TWI_TEST_SELECT:
            m_twiTestSelection.store(byte, std::memory_order_relaxed);
            m_capabilityMask.fetch_or(kCapTwiSelect, std::memory_order_relaxed);
            break;
        case TWI_DEVICE_COUNT:
            m_twiDeviceCount.store(byte, std::memory_order_relaxed);
            m_capabilityMask.fetch_or(kCapTwiCount, std::memory_order_relaxed);
            break;
        case TWI_TEST_STATE:
            SetItemText(ids::IDC_TWI_STATE, StateText(TestStateText(byte)));
            break;
        default:
            break;
        }
    }
    uint32_t complete = kCapAll;
    if (m_capabilityMask.compare_exchange_strong(complete, kCapPanelsEnabled, std::memory_order_relaxed)) {
        EnableCommTests();
        EnableTwiTests();
    }
}

uint32_t CBriskoDlg::ApplyVarList(uint32_t count, const uint32_t* ids, const uint8_t* values, size_t valuesLength)
{
    if (!ids)
        return 0;
    if (!values)
        valuesLength = 0;
    size_t at = 0;
    uint32_t applied = 0;
    for (; applied < count; ++applied) {
        const size_t size = VarValueSize(VarNumber(ids[applied]));
        // The rest of the list lies beyond the bytes that came: nothing of it is trusted.
        if (size > valuesLength - at)
            break;
        ApplyVarValue(ids[applied], values ? values + at : nullptr, valuesLength - at);
        at += size;
    }
    return applied;
}

void CBriskoDlg::ConfirmVarWrite(uint32_t id)
{
    const uint8_t index = VarIndex(id);
    if (VarNumber(id) == IO_DIG_OUT && index < 6 && m_outGates[index])
        m_outGates[index]->ConfirmPending();
}
