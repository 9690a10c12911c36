#pragma once
// Painting on whole device pixels. At a fractional device pixel ratio (1.25, 1.5, 1.75) a
// one-pixel line in logical coordinates covers one or two device pixels depending on where it
// falls, and a fill ends between pixels. Snapping every edge to the nearest device pixel gives
// lines exactly one device pixel wide and fills that end where the lines begin.
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QTransform>

namespace ui {

class DevicePixels {
public:
    // Takes the painter's mapping to the device it really paints on (a window's backing store,
    // a grabbed pixmap or an image), offset of the widget in it included.
    explicit DevicePixels(const QPainter& painter)
    {
        const QTransform t = painter.deviceTransform();
        // A rotated or sheared painter has no pixel grid to snap to; logical pixels stand in.
        if (t.type() <= QTransform::TxScale && t.m11() > 0 && t.m22() > 0) {
            m_sx = t.m11();
            m_sy = t.m22();
            m_dx = t.dx();
            m_dy = t.dy();
        }
    }

    qreal Ratio() const { return m_sx; }

    // The device pixels a logical rectangle covers, each edge rounded to the nearest pixel
    // boundary with qRound, as the raster engine rounds the edges of an aliased fill.
    QRect Snap(const QRectF& logical) const
    {
        const int left = qRound(logical.left() * m_sx + m_dx);
        const int top = qRound(logical.top() * m_sy + m_dy);
        const int right = qRound(logical.right() * m_sx + m_dx);
        const int bottom = qRound(logical.bottom() * m_sy + m_dy);
        return QRect(left, top, right - left, bottom - top);
    }

    // A device rectangle in the painter's logical coordinates; its edges fall on pixel
    // boundaries, half a pixel from every pixel centre, so a fill covers exactly those pixels.
    QRectF ToLogical(const QRect& device) const
    {
        return QRectF((device.left() - m_dx) / m_sx, (device.top() - m_dy) / m_sy, device.width() / m_sx,
                      device.height() / m_sy);
    }

    void Fill(QPainter& painter, const QRect& device, const QColor& colour) const
    {
        if (!device.isEmpty())
            painter.fillRect(ToLogical(device), colour);
    }

    // A closed frame of one device pixel inside the rectangle.
    void Frame(QPainter& painter, const QRect& device, const QColor& colour) const
    {
        if (device.isEmpty())
            return;
        const int l = device.left(), t = device.top(), w = device.width(), h = device.height();
        Fill(painter, QRect(l, t, w, 1), colour);
        Fill(painter, QRect(l, t + h - 1, w, 1), colour);
        Fill(painter, QRect(l, t + 1, 1, h - 2), colour);
        Fill(painter, QRect(l + w - 1, t + 1, 1, h - 2), colour);
    }

    // A dotted frame of one device pixel inside the rectangle: every other pixel, starting at
    // the corner, as the platform's focus rectangle is drawn.
    void DottedFrame(QPainter& painter, const QRect& device, const QColor& colour) const
    {
        if (device.isEmpty())
            return;
        const int l = device.left(), t = device.top(), r = device.right(), b = device.bottom();
        for (int x = l; x <= r; x += 2) {
            Fill(painter, QRect(x, t, 1, 1), colour);
            Fill(painter, QRect(x, b, 1, 1), colour);
        }
        for (int y = t; y <= b; y += 2) {
            Fill(painter, QRect(l, y, 1, 1), colour);
            Fill(painter, QRect(r, y, 1, 1), colour);
        }
    }

private:
    qreal m_sx = 1, m_sy = 1, m_dx = 0, m_dy = 0;
};

} // namespace ui
