/*
 * Chooses by the palette brush of a widget's background role whether the control fills its own
 * background, and does that fill.
 */
#include "ui/own_background.h"

#include <QBrush>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace ui {

namespace {

bool PlainColour(const QBrush& brush)
{
    return brush.style() == Qt::SolidPattern;
}

} // namespace

void TakeOverBackground(QWidget& w)
{
    if (w.autoFillBackground() && PlainColour(w.palette().brush(w.backgroundRole())))
        w.setAttribute(Qt::WA_OpaquePaintEvent);
}

void FillOwnBackground(QWidget& w, QPainter& p, const QRegion& region)
{
    const QBrush fill = w.palette().brush(w.backgroundRole());
    for (const QRect& r : region)
        p.fillRect(r, fill);
    // The fill above covers this paint; update() queues another, before which Qt fills again.
    if (!PlainColour(fill)) {
        w.setAttribute(Qt::WA_OpaquePaintEvent, false);
        w.update();
    }
}

} // namespace ui
