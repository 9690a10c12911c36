// The window as the view of the incoming values: each call of the dispatcher lands on the
// controls it names. The test panels' part is in panels.cpp.
#include "app/brisko_dlg.h"

#include "controls/dig_gate.h"
#include "resources/resource_ids.h"
#include "ui/ui_thread.h"

#include <QLabel>
#include <QSlider>

namespace {

constexpr int kPorts = 6;

QString Text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString Text(std::u16string_view s)
{
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// The board sends the same text at nearly every poll: the control is set, and repaints, only
// when its text changes.
void ShowText(ui::Dialog& dlg, int id, const QString& text)
{
    if (dlg.ItemText(id) != text)
        dlg.SetItemText(id, text);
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

void CBriskoDlg::Call(const std::function<void()>& fn)
{
    ui::CallOnUiThread([&] {
        fn();
        BoardAnswered();
    });
}

void CBriskoDlg::ShowInputPort(int port, uint8_t bits)
{
    if (port >= 0 && port < kPorts)
        ShowPort(m_inGates[port], bits);
}

void CBriskoDlg::ShowOutputPort(int port, uint8_t bits)
{
    if (port >= 0 && port < kPorts)
        ShowPort(m_outGates[port], bits);
}

void CBriskoDlg::ConfirmOutputPort(int port)
{
    if (port >= 0 && port < kPorts && m_outGates[port])
        m_outGates[port]->ConfirmPending();
}

void CBriskoDlg::ShowAnalogInput(int channel, int32_t raw, int32_t shown)
{
    if (channel < 0 || channel >= kAnalogInputs)
        return;
    // The bar repaints only when its handle moves on screen (ui::Trackbar), the reading only
    // when its text changes.
    if (QSlider* bar = m_aiBars[channel])
        bar->setValue(raw);
    if (QLabel* reading = m_aiValues[channel]) {
        const QString text = QString::number(shown);
        if (reading->text() != text)
            reading->setText(text);
    }
}

void CBriskoDlg::ShowAnalogOutput(int channel, int32_t position, int32_t shown)
{
    if (QSlider* slider = AoSlider(channel))
        slider->setValue(position);
    SetAoText(channel, QString::number(shown));
}

void CBriskoDlg::ShowClock(std::string_view text, bool settable)
{
    if (QWidget* button = Item(ids::IDC_SET_RTC))
        button->setEnabled(settable);
    ShowText(*this, ids::IDC_RTC_TIME, Text(text));
}

void CBriskoDlg::ShowCalibration(std::string_view text)
{
    ShowText(*this, ids::IDC_CALIBRATION, Text(text));
}

void CBriskoDlg::ShowCommTestState(std::u16string_view text)
{
    ShowText(*this, ids::IDC_COMM_STATE, Text(text));
}

void CBriskoDlg::ShowTwiTestState(std::u16string_view text)
{
    ShowText(*this, ids::IDC_TWI_STATE, Text(text));
}

void CBriskoDlg::ShowXbusState(std::u16string_view text)
{
    ShowText(*this, ids::IDC_XBUS_STATE, Text(text));
}

void CBriskoDlg::ShowXbusLines(bool a, bool b)
{
    if (QWidget* w = Item(ids::IDC_XBUS_A))
        w->setEnabled(a);
    if (QWidget* w = Item(ids::IDC_XBUS_B))
        w->setEnabled(b);
}
