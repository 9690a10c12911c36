/*
 * Sends what the operator sets to the board: analog outputs, digital output ports and the clock.
 * The maximum and minimum buttons and the slider do not write themselves: they set the text of the
 * edit box through SetAoText, and OnAoEditChange turns that text into the raw value, moves the
 * slider and queues the write. Digital gates and the clock queue their bytes directly.
 */
#include "app/brisko_dlg.h"

#include "board/catalogue.h"
#include "board/values.h"
#include "controls/dig_gate.h"
#include "resources/resource_ids.h"
#include "stack/core.h"
#include "stack/varex.h"

#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <climits>

namespace {

constexpr int kAoCount = 8;
constexpr int64_t kSliderMax = 65536;
constexpr uint32_t kRtcFixedTime = 0x495CB040; // 2009-01-01 12:00:00

bool IsBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Reads text as atoi does, with 32-bit limits: blanks, one sign, digits up to the first other character.
int32_t ReadInt32(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i].unicode()))
        ++i;
    bool negative = false;
    // One sign at most: in "--5" the second one ends the number before a digit is read, which
    // gives 0.
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t magnitude = 0;
    // Held at 2^31, so any number of digits fits in 64 bits and -2147483648 can still be reached;
    // the clamp below brings a positive 2^31 down to 2147483647.
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i].unicode() - u'0'), int64_t(INT32_MAX) + 1);
    const int64_t value = negative ? -magnitude : magnitude;
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

void CBriskoDlg::SetAoText(int k, const QString& text)
{
    QLineEdit* edit = AoEdit(k);
    if (!edit)
        return;
    // Every text set here is a change of the box, the same text again too, so its write always follows.
    if (edit->text() == text)
        OnAoEditChange(k);
    else
        edit->setText(text);
}

void CBriskoDlg::OnAoEditChange(int k)
{
    QLineEdit* edit = AoEdit(k);
    if (!edit)
        return;
    // The box holds the value divided by the divide: 100 typed with a divide of 256 is 25600 raw.
    // The product is made in 64 bits because two 32-bit factors can overflow.
    const int64_t p = int64_t(ReadInt32(edit->text())) * std::max(1, AODivide());
    if (QSlider* slider = AoSlider(k))
        slider->setValue(int(std::clamp<int64_t>(p, 0, kSliderMax)));
    // The slider's top, 65536, is one more than 16 bits hold; it goes out as 65535 where a plain
    // cast would give 0.
    const uint16_t raw = p >= kSliderMax ? 0xFFFF : uint16_t(p);
    uint8_t bytes[2];
    PutLittleEndian(raw, sizeof bytes, bytes);
    // m_incoming hears of the new value only when the write was queued.
    if (VarQueueWrite(sizeof bytes, bytes, VarId(IO_ANALOG_OUT, uint32_t(k))))
        m_incoming.OperatorSet(VarId(IO_ANALOG_OUT, uint32_t(k)), raw);
}

void CBriskoDlg::OnAoMax(int k)
{
    // With a divide of 100 this sets 655, which is written as 65500.
    SetAoText(k, QString::number(int32_t(kSliderMax) / std::max(1, AODivide())));
}

void CBriskoDlg::OnAoMin(int k)
{
    SetAoText(k, QStringLiteral("0"));
}

void CBriskoDlg::OnAoSlider(int k)
{
    if (k < 0 || k >= kAoCount)
        return;
    // The division drops the rest: slider 1000 with a divide of 300 gives the text 3, which stands
    // for 900.
    if (QSlider* slider = AoSlider(k))
        SetAoText(k, QString::number(slider->value() / std::max(1, AODivide())));
}

void CBriskoDlg::OnAoDeltaPos(int)
{
    // The spin control has already stepped the edit box; its change wrote the value.
}

void CBriskoDlg::OnDigOutRequest(CDigGate* gate, uint8_t bits)
{
    for (int p = 0; p < 6; ++p) {
        // Testing gate first keeps a null gate from matching an empty place in m_outGates.
        if (gate && m_outGates[p] == gate) {
            VarQueueWrite(1, &bits, VarId(IO_DIG_OUT, uint32_t(p)));
            return;
        }
    }
}

void OnDigOutRequest(CDigGate* gate, uint8_t bits)
{
    // Without a main window the request is dropped.
    if (CBriskoDlg* w = g_mainWindow.load())
        w->OnDigOutRequest(gate, bits);
}

void CBriskoDlg::OnInvertPort(int p)
{
    if (p >= 0 && p < 6 && m_outGates[p])
        m_outGates[p]->Invert();
}

void CBriskoDlg::OnSetRtc()
{
    // Successive calls alternate between the local time and the fixed one; the flag turns whether
    // or not the write is queued.
    const uint32_t t = m_rtcFlag ? LocalTimeSeconds() : kRtcFixedTime;
    m_rtcFlag = !m_rtcFlag;
    uint8_t bytes[4];
    PutLittleEndian(t, sizeof bytes, bytes);
    VarQueueWrite(sizeof bytes, bytes, VarId(RTC_TIME));
}
