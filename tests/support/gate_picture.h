#pragma once
// Reads one digital gate cell back from a rendered picture in device pixels, without knowing
// how the gate rounds its edges: where its frame lies, whether the frame is one closed line one
// device pixel wide, what fills it and what surrounds it, and the dotted focus mark inside.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>

#include <cmath>
#include <string>

namespace testsupport {

struct CellPicture {
    std::string fault; // empty when the frame, the fill and the surroundings are as they must be
    QRect frame;       // device pixels
    QRect mark;        // bounding box of the other pixels inside the frame; empty without a mark
    int markPixels = 0;
    bool markOnItsEdge = true; // every such pixel lies on the edge of their bounding box
};

// `cell` is the cell's rectangle in the picture's logical coordinates (the gate's CellRect
// mapped into the rendered widget); the picture carries its device pixel ratio. Without a
// caption every pixel inside the frame is `fill` unless it belongs to a focus mark.
inline CellPicture ReadCell(const QImage& picture, const QRectF& cell, const QColor& ink, const QColor& fill,
                            const QColor& background)
{
    CellPicture out;
    const qreal s = picture.devicePixelRatio();
    const QRectF ideal(cell.left() * s, cell.top() * s, cell.width() * s, cell.height() * s);
    // The cell's pixels and one pixel around them; the neighbours' frames lie further out (the
    // gap between cells is at least one logical pixel).
    const QRect around = QRect(QPoint(qRound(ideal.left()) - 1, qRound(ideal.top()) - 1),
                               QPoint(qRound(ideal.right()), qRound(ideal.bottom())))
                             .intersected(picture.rect());
    auto colour = [&](int x, int y) { return picture.pixelColor(x, y); };

    QRect box;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (colour(x, y) == ink)
                box = box.united(QRect(x, y, 1, 1));
    out.frame = box;
    if (box.isEmpty()) {
        out.fault = "no frame";
        return out;
    }
    const QRectF found(box); // right and bottom are the edges after the last pixel, as the ideal's
    if (std::abs(found.left() - ideal.left()) > 1 || std::abs(found.right() - ideal.right()) > 1
        || std::abs(found.top() - ideal.top()) > 1 || std::abs(found.bottom() - ideal.bottom()) > 1) {
        out.fault = "frame away from the cell's place";
        return out;
    }
    const QRect inner = box.adjusted(1, 1, -1, -1);
    auto onEdge = [](const QRect& r, int x, int y) {
        return r.contains(x, y) && (x == r.left() || x == r.right() || y == r.top() || y == r.bottom());
    };
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            const QColor c = colour(x, y);
            const std::string at = " at " + std::to_string(x) + "," + std::to_string(y);
            if (onEdge(box, x, y) && c != ink) {
                out.fault = "frame line broken" + at;
                return out;
            }
            if (!box.contains(x, y) && c != background) {
                out.fault = "fill or line outside the frame" + at;
                return out;
            }
            // The focus mark keeps clear of the frame; anything else here is a wider line or a
            // fill that stops short of it.
            if (onEdge(inner, x, y) && c != fill) {
                out.fault = "line wider than one pixel, or fill short of it," + at;
                return out;
            }
            if (inner.contains(x, y) && c != fill) {
                out.mark = out.mark.united(QRect(x, y, 1, 1));
                ++out.markPixels;
            }
        }
    }
    for (int y = out.mark.top(); y <= out.mark.bottom() && out.markPixels; ++y)
        for (int x = out.mark.left(); x <= out.mark.right(); ++x)
            if (colour(x, y) != fill && !onEdge(out.mark, x, y))
                out.markOnItsEdge = false;
    return out;
}

} // namespace testsupport
