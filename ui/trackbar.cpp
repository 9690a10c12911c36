#include "ui/trackbar.h"

#include "ui/own_background.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace ui {

QRect Trackbar::HandleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void Trackbar::sliderChange(SliderChange change)
{
    // Range, steps and orientation changes repaint as always, and so does whatever else changes
    // the picture (size, state, style); a repaint already asked for shows the newest value anyway.
    if (change == SliderValueChange && !m_paintedHandle.isNull()) {
        m_painted.sliderPosition = sliderPosition();
        m_painted.sliderValue = value();
        if (style()->subControlRect(QStyle::CC_Slider, &m_painted, QStyle::SC_SliderHandle, this) == m_paintedHandle)
            return;
    }
    QSlider::sliderChange(change);
}

void Trackbar::paintEvent(QPaintEvent* event)
{
    initStyleOption(&m_painted);
    m_paintedHandle = style()->subControlRect(QStyle::CC_Slider, &m_painted, QStyle::SC_SliderHandle, this);
    if (!testAttribute(Qt::WA_OpaquePaintEvent)) {
        QSlider::paintEvent(event);
        return;
    }
    // The background and the slider in one painter (own_background.h), as the slider's own
    // paint draws it.
    QPainter p(this);
    FillOwnBackground(*this, p, event->region());
    QStyleOptionSlider option = m_painted;
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks)
        option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &p, this);
}

} // namespace ui
