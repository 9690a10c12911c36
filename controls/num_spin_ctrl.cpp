/*
 * Steps a number that is kept as text in a buddy line edit. A press on an arrow button, or an Up
 * or Down key in the control or its buddy, goes through Held, which turns the time held into a
 * number of steps for StepBy. StepBy reads the buddy's text, adds the steps, clamps or wraps at
 * the limits, writes the text back and emits deltaPos. An integer position runs alongside for the
 * owner but does not feed back into the value. The last function lets a dialog build the control
 * from its template.
 */
#include "controls/num_spin_ctrl.h"

#include "ui/dialog.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The leading decimal number of a text: blanks, sign, digits with a point, an exponent.
// No hexadecimal, infinity or NaN forms; a value beyond the double range saturates.
double ParseLeadingNumber(const QString& text)
{
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && IsBlank(s[i]))
        ++i;
    // Takes only the ASCII characters accepted below, so the conversion at the end sees nothing
    // but a plain decimal number.
    std::string num;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        num += static_cast<char>(s[i++]);
    bool digits = false;
    while (i < n && IsDigit(s[i])) {
        num += static_cast<char>(s[i++]);
        digits = true;
    }
    if (i < n && s[i] == u'.') {
        num += '.';
        ++i;
        while (i < n && IsDigit(s[i])) {
            num += static_cast<char>(s[i++]);
            digits = true;
        }
    }
    // A lone sign or point is no number: "-" and "." both give 0.
    if (!digits)
        return 0.0;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        // Looks ahead with its own index and text, so an exponent without digits is dropped: "5e+"
        // reads as 5.
        qsizetype j = i + 1;
        std::string exp = "e";
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            exp += static_cast<char>(s[j++]);
        if (j < n && IsDigit(s[j])) {
            while (j < n && IsDigit(s[j]))
                exp += static_cast<char>(s[j++]);
            num += exp;
        }
    }
    // The C locale fixes the point as decimal sign; under a locale with a decimal comma, strtod
    // would read "1.5" as 1. It is created once and kept, with plain strtod as the fallback if
    // creation fails.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    double v = cLocale ? strtod_l(num.c_str(), nullptr, cLocale) : std::strtod(num.c_str(), nullptr);
    if (std::isinf(v))
        v = std::copysign(DBL_MAX, v);
    return v;
}

// One part in 1e9 of the larger of the two numbers, but at least 1e-9, so rounding errors don't
// count as passing a limit. At a limit of 100 it is about 1e-7, and 100.00000005 still passes as
// 100.
double Tolerance(double value, double limit)
{
    return std::max(std::fabs(std::max(value, limit)) * 1e-9, 1e-9);
}

} // namespace

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    // A held button repeats its press: the first step comes as it goes down, more while held.
    for (QToolButton* b : {m_up, m_down})
        b->installEventFilter(this);
    // Auto-repeat emits pressed again without a new mouse press, so m_pressedAt keeps the time of
    // the first one and the held time grows.
    connect(m_up, &QToolButton::pressed, this, [this] { Held(1, m_pressedAt); });
    connect(m_down, &QToolButton::pressed, this, [this] { Held(-1, m_pressedAt); });
    ApplyRangeStep();
}

CNumSpinCtrl::~CNumSpinCtrl()
{
    // The QPointer reads null if the line edit was destroyed first.
    if (m_buddy)
        m_buddy->removeEventFilter(this);
}

void CNumSpinCtrl::SetBuddy(QLineEdit* buddy)
{
    if (m_buddy)
        m_buddy->removeEventFilter(this);
    m_buddy = buddy;
    if (m_buddy)
        m_buddy->installEventFilter(this);
}

QLineEdit* CNumSpinCtrl::Buddy() const
{
    return m_buddy.data();
}

void CNumSpinCtrl::SetRangeStep(double lower, double upper, double step)
{
    m_lower = lower;
    m_upper = upper;
    m_step = step;
    ApplyRangeStep();
}

void CNumSpinCtrl::ApplyRangeStep()
{
    // A zero step would divide by zero; the old positions and range stay in effect.
    if (m_step == 0.0)
        return;
    const double d = std::fabs((m_upper - m_lower) / m_step);
    // The fraction is cut off: 0 to 10 by 3 gives 3 positions. The cap is tested before the cast,
    // as a huge quotient would not fit an int.
    m_positions = d <= MaxPositions ? static_cast<int>(d) : MaxPositions;
    m_rangeHigh = m_positions;
    SyncPosition(ReadValue());
}

double CNumSpinCtrl::ReadValue() const
{
    return m_buddy ? ParseLeadingNumber(m_buddy->text()) : 0.0;
}

void CNumSpinCtrl::ShowValue(double value)
{
    if (!m_buddy)
        return;
    const QString text = FormatNumber(value);
    // Writing the text notifies even when it stays the same, as the owner's change handling expects.
    if (m_buddy->text() == text)
        emit m_buddy->textChanged(text);
    else
        m_buddy->setText(text);
}

void CNumSpinCtrl::SyncPosition(double value)
{
    // Equal limits would make the division below 0 / 0.
    if (m_lower == m_upper)
        return;
    double p;
    if (value < m_lower)
        p = 0;
    else if (value > m_upper)
        p = m_positions;
    else
        p = (value - m_lower) / (m_upper - m_lower) * m_positions + 0.5;
    // Negated so that NaN, which fails every ordered comparison, also becomes 0 before the cast to
    // int.
    if (!(p >= 0))
        p = 0;
    p = std::min(p, static_cast<double>(m_positions));
    // The position travels in 16 bits and the control keeps it inside its range.
    const int pos = static_cast<int16_t>(static_cast<int>(p) & 0xFFFF);
    m_pos = std::clamp(pos, 0, m_rangeHigh);
}

QString CNumSpinCtrl::FormatNumber(double value)
{
    char buf[64];
    // Six significant digits: 1234567 becomes "1.23457e+06", and the next step starts from that
    // rounded text.
    std::snprintf(buf, sizeof buf, "%g", value);
    return QString::fromLatin1(buf);
}

void CNumSpinCtrl::StepBy(int delta)
{
    // The buddy's text is the value; the control's own position plays no part.
    double value = ReadValue() + delta * m_step;
    // Only the limit in the direction of travel is tested. With an upper limit of 10 and a step of
    // 4, going up from 8 gives 12, which becomes 10, or the lower limit when wrapping; the excess
    // is not carried over.
    if (delta < 0) {
        if (m_lower - value > Tolerance(value, m_lower))
            value = m_wrap ? m_upper : m_lower;
    } else {
        if (value - m_upper > Tolerance(value, m_upper))
            value = m_wrap ? m_lower : m_upper;
    }
    ShowValue(value);
    // Read after ShowValue, because a handler of the text change may have moved the position.
    // m_pos is written only after the signal, so a directly connected slot still sees the old
    // position.
    const int before = m_pos;
    emit deltaPos(before, delta);
    int next = before + delta;
    if (next > m_rangeHigh)
        next = m_wrap ? 0 : m_rangeHigh;
    else if (next < 0)
        next = m_wrap ? m_rangeHigh : 0;
    m_pos = next;
}

void CNumSpinCtrl::SetAccel(std::vector<Accel> accel)
{
    // HeldIncrement lets the last matching entry win, so the entries must be in rising order of
    // time.
    std::sort(accel.begin(), accel.end(), [](const Accel& a, const Accel& b) { return a.seconds < b.seconds; });
    m_accel = std::move(accel);
}

int CNumSpinCtrl::HeldIncrement(int64_t heldMs) const
{
    // With the default table 2500 ms gives 5 and 6000 ms gives 20. An empty table gives 1, and
    // entries with an increment of 0 or less are passed over.
    int increment = 1;
    for (const Accel& a : m_accel)
        if (heldMs >= int64_t(a.seconds) * 1000 && a.increment > 0)
            increment = a.increment;
    return increment;
}

void CNumSpinCtrl::SetClock(std::function<int64_t()> now)
{
    m_now = std::move(now);
}

int64_t CNumSpinCtrl::Now() const
{
    if (m_now)
        return m_now();
    // One clock for all controls, started on first use; only differences between its readings
    // matter.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

void CNumSpinCtrl::Held(int direction, int64_t since)
{
    StepBy(direction * HeldIncrement(Now() - since));
}

QSize CNumSpinCtrl::sizeHint() const
{
    return QSize(17, 22);
}

void CNumSpinCtrl::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: a height of 23 splits into 11 and 12.
    m_down->setGeometry(0, half, width(), height() - half);
}

void CNumSpinCtrl::keyPressEvent(QKeyEvent* event)
{
    if (m_arrowKeys && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        // Repeats keep the time of the first press, from which Held measures.
        if (!event->isAutoRepeat())
            m_keyAt = Now();
        Held(event->key() == Qt::Key_Up ? 1 : -1, m_keyAt);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CNumSpinCtrl::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: a buddy being destroyed still sends events, and is no line edit by then.
    if (event->type() == QEvent::KeyPress && m_arrowKeys && isEnabled() && watched == m_buddy.data()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            if (!key->isAutoRepeat())
                m_keyAt = Now();
            Held(key->key() == Qt::Key_Up ? 1 : -1, m_keyAt);
            // Keeps the key from the line edit. A button press below is only timed and passes on
            // to the button.
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress && (watched == m_up || watched == m_down))
        m_pressedAt = Now();
    return QWidget::eventFilter(watched, event);
}

void RegisterNumSpinClass(ui::Dialog& dialog)
{
    dialog.RegisterCustomClass(ui::kUpDownClass, [&dialog](const ui::ControlTemplate& c, QWidget* parent) -> QWidget* {
        auto* spin = new CNumSpinCtrl(parent);
        spin->SetWrap(c.styles & ui::Wrap);
        spin->SetArrowKeys(c.styles & ui::ArrowKeys);
        // Copied because the connected lambda outlives the template reference.
        const int id = c.id;
        QObject::connect(spin, &CNumSpinCtrl::deltaPos, &dialog,
                         [&dialog, id] { dialog.Dispatch(ui::Notification::DeltaPos, id); });
        return spin;
    });
}
