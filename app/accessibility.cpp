// What a screen reader says for the main window's controls: names and descriptions for every
// control without a caption of its own, following the channel names of a description file.
#include "app/brisko_dlg.h"

#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"
#include "resources/resource_ids.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

namespace {

constexpr int kAoCount = 8;
constexpr int kAiCount = 24;
// Marks the analog input value labels, whose accessible name carries the reading.
constexpr const char* kReadingProperty = "brisko_reading";

// A value label reads as its name and the value it shows ("T1 reading: 3163"): the shown text
// alone says nothing of what it measures, and a set name would hide the value.
class ReadingAccessible : public QAccessibleWidget {
public:
    explicit ReadingAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        const QString shown = static_cast<const QLabel*>(widget())->text();
        if (t == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? shown : widget()->accessibleName() + QStringLiteral(": ") + shown;
        if (t == QAccessible::Value)
            return shown;
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* ReadingFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QLabel") && object && object->property(kReadingProperty).toBool())
        return new ReadingAccessible(static_cast<QLabel*>(object));
    return nullptr;
}

void Name(QWidget* w, const QString& name, const QString& description)
{
    if (!w)
        return;
    if (!name.isNull())
        w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

QString WithTip(const QString& description, const QString& tip)
{
    return tip.isEmpty() ? description : description + QStringLiteral(". ") + tip;
}

} // namespace

void CBriskoDlg::NameControls()
{
    static const bool readings = (QAccessible::installFactory(ReadingFactory), true);
    (void)readings;

    for (int p = 0; p < 6; ++p) {
        Name(m_inGates[p], QStringLiteral("Digital input port %1").arg(p),
             QStringLiteral("The eight lines of input port %1 as the board reads them, bit 7 on the left").arg(p));
        Name(m_outGates[p], QStringLiteral("Digital output port %1").arg(p),
             QStringLiteral("The eight lines of output port %1, bit 7 on the left. Left, Right, Home and End choose "
                            "a line; Space switches it")
                 .arg(p));
        Name(Item(ids::kInvertBoxes[p]), QString(), QStringLiteral("Inverts every line of output port %1").arg(p));
    }
    for (int k = 0; k < kAoCount; ++k)
        NameAnalogOutput(k);
    for (int k = 0; k < kAiCount; ++k)
        NameAnalogInput(k);

    if (auto* box = ItemAs<QComboBox>(ids::IDC_PORT)) {
        const QString tip = QStringLiteral("The serial port of the board, as COM and its number");
        Name(box, QStringLiteral("Port"), tip);
        Name(box->lineEdit(), QStringLiteral("Port"), tip);
    }
    Name(Item(ids::IDC_CALIBRATION), QStringLiteral("Calibration value"), QStringLiteral("The board's calibration value"));
    Name(Item(ids::IDC_RTC_TIME), QString(), QStringLiteral("The board's clock"));
    Name(Item(ids::IDC_COMM_STATE), QString(), QStringLiteral("State of the comm test"));
    Name(Item(ids::IDC_XBUS_STATE), QString(), QStringLiteral("State of the XBUS test"));
    Name(Item(ids::IDC_TWI_STATE), QString(), QStringLiteral("State of the TWI test"));
    Name(Item(ids::IDC_XBUS_A), QStringLiteral("XBUS line A"), QStringLiteral("Enabled while line A is high"));
    Name(Item(ids::IDC_XBUS_B), QStringLiteral("XBUS line B"), QStringLiteral("Enabled while line B is high"));
}

namespace {

// A channel's name as its caption shows it, without the colon: "AO0", or "Valve" from a file;
// the fixed name when a file left the caption empty.
QString ChannelName(const CBriskoDlg& dlg, int labelId, const QString& fixed)
{
    QString name = dlg.ItemText(labelId).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    name = name.trimmed();
    return name.isEmpty() ? fixed : name;
}

} // namespace

void CBriskoDlg::NameAnalogOutput(int k, const QString& tip)
{
    if (k < 0 || k >= kAoCount)
        return;
    const QString channel = ChannelName(*this, ids::IDC_AO_LABEL0 + k, QStringLiteral("AO%1").arg(k));
    Name(AoSlider(k), channel, WithTip(QStringLiteral("Sets analog output %1; the arrow keys move it").arg(k), tip));
    Name(AoEdit(k), channel + QStringLiteral(" value"),
         WithTip(QStringLiteral("Analog output %1; every change is written to the board").arg(k), tip));
    if (CNumSpinCtrl* spin = AoSpin(k)) {
        Name(spin, channel + QStringLiteral(" step"), QStringLiteral("Steps analog output %1 up or down").arg(k));
        Name(spin->UpButton(), QStringLiteral("Increase ") + channel, QString());
        Name(spin->DownButton(), QStringLiteral("Decrease ") + channel, QString());
    }
    Name(Item(ids::IDC_AO_MIN0 + k), QString(), QStringLiteral("Sets %1 to 0").arg(channel));
    Name(Item(ids::IDC_AO_MAX0 + k), QString(), QStringLiteral("Sets %1 to its largest value").arg(channel));
}

void CBriskoDlg::NameAnalogInput(int k, const QString& tip)
{
    if (k < 0 || k >= kAiCount)
        return;
    const QString channel = ChannelName(*this, ids::IDC_AI_LABEL0 + k, QStringLiteral("AI%1").arg(k));
    Name(AiBar(k), channel, WithTip(QStringLiteral("Analog input %1 as the board reads it").arg(k), tip));
    if (QWidget* value = Item(ids::IDC_AI_VALUE0 + k)) {
        if (!value->property(kReadingProperty).toBool()) {
            value->setProperty(kReadingProperty, true);
            // Qt made the label's interface when its first text was set; dropped, it is made again as a reading's.
            if (QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(value))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(plain));
        }
        Name(value, channel + QStringLiteral(" reading"), WithTip(QStringLiteral("The value of analog input %1").arg(k), tip));
    }
}
