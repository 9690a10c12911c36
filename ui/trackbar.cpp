#include "ui/trackbar.h"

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
    QSlider::paintEvent(event);
}

} // namespace ui
