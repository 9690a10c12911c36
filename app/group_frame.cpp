/*
 * A proxy style that lays out and paints group boxes without a check box, and hands everything
 * else to the base style. FrameRect and TitleRect hold the geometry; subControlRect answers
 * layouts from them and drawComplexControl paints from them, so a box's contents are placed
 * against the same frame that is drawn.
 */
#include "app/group_frame.h"

#include "ui/device_pixels.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QStyleOptionGroupBox>

#include <algorithm>

namespace {

// The line is broken this far either side of the title.
constexpr int kTitleGap = 2;

} // namespace

GroupFrameStyle::GroupFrameStyle(QObject* parent)
{
    // QProxyStyle's constructors take a base style or its name, not a parent, so the parent is set
    // here.
    setParent(parent);
}

QRect GroupFrameStyle::FrameRect(const QRect& box, const QFontMetrics& fm)
{
    return box.adjusted(0, fm.height() / 2, 0, 0);
}

QRect GroupFrameStyle::TitleRect(const QRect& box, const QFontMetrics& fm, const QString& title)
{
    if (title.isEmpty())
        return {};
    // One average character in from the frame's left line, as the platform sets its titles.
    const int left = box.left() + std::max(kTitleGap + 1, fm.averageCharWidth());
    // Leaves room for the gap and the frame's right line: with right at 99 and left at 6, the
    // title gets at most 91 pixels and ends at 96.
    const int width = std::min(fm.horizontalAdvance(title), box.right() - left - kTitleGap);
    // In a very narrow box the width becomes 0, the rectangle counts as empty, and the frame is
    // drawn unbroken with no title.
    return QRect(left, box.top(), std::max(0, width), fm.height());
}

QRect GroupFrameStyle::FrameRect(const QGroupBox* box)
{
    return box ? FrameRect(box->rect(), box->fontMetrics()) : QRect();
}

QRect GroupFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    // The same test stands in drawComplexControl; if the two differed, a box would be laid out by
    // one geometry and painted by another.
    if (control != CC_GroupBox || !box || (box->subControls & SC_GroupBoxCheckBox))
        return QProxyStyle::subControlRect(control, option, sub, widget);
    switch (sub) {
    case SC_GroupBoxFrame:
        return FrameRect(box->rect, box->fontMetrics);
    case SC_GroupBoxLabel:
        return TitleRect(box->rect, box->fontMetrics, box->text);
    case SC_GroupBoxContents:
        // With a font 16 high the frame's top is at 8 and the contents start at 17, below both the
        // line and the title.
        return FrameRect(box->rect, box->fontMetrics).adjusted(1, box->fontMetrics.height() / 2 + 1, -1, -1);
    default:
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

void GroupFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box || (box->subControls & SC_GroupBoxCheckBox)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect title = TitleRect(box->rect, box->fontMetrics, box->text);
    if (box->subControls & SC_GroupBoxFrame) {
        // One device pixel wide at any scale, with a gap where the title crosses the top line.
        const ui::DevicePixels px(*painter);
        const QRect frame = px.Snap(FrameRect(box->rect, box->fontMetrics));
        const QColor line = box->palette.color(QPalette::Mid);
        const int l = frame.left(), t = frame.top(), r = frame.right(), b = frame.bottom();
        if (title.isEmpty()) {
            px.Fill(*painter, QRect(l, t, frame.width(), 1), line);
        } else {
            const QRect gap = px.Snap(QRectF(title).adjusted(-kTitleGap, 0, kTitleGap, 0));
            // A QRect made from two points includes both, hence the -1 here and the +1 on the
            // other side of the gap.
            px.Fill(*painter, QRect(QPoint(l, t), QPoint(gap.left() - 1, t)), line);
            px.Fill(*painter, QRect(QPoint(gap.right() + 1, t), QPoint(r, t)), line);
        }
        px.Fill(*painter, QRect(l, b, frame.width(), 1), line);
        // The sides stop one pixel short at both ends, since the horizontal lines already cover
        // the corners.
        px.Fill(*painter, QRect(QPoint(l, t + 1), QPoint(l, b - 1)), line);
        px.Fill(*painter, QRect(QPoint(r, t + 1), QPoint(r, b - 1)), line);
    }
    if ((box->subControls & SC_GroupBoxLabel) && !title.isEmpty())
        proxy()->drawItemText(painter, title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->palette,
                              box->state & State_Enabled, box->text, QPalette::WindowText);
}
