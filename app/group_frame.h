#pragma once
// Group frames where a dialog layout made for Windows means them: the frame's top line runs
// through the middle of the title, half the title's height below the box's top, so that the
// controls the layout puts a few dialog units below the top stand clear inside the frame.
// The desktop style draws the whole title above its frame, and the frame onto those controls.
#include <QProxyStyle>

class QFontMetrics;
class QGroupBox;

class GroupFrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit GroupFrameStyle(QObject* parent = nullptr);

    // In the box's coordinates: the frame (its lines lie on the rectangle's edges) and the title.
    static QRect FrameRect(const QRect& box, const QFontMetrics& fm);
    static QRect TitleRect(const QRect& box, const QFontMetrics& fm, const QString& title);
    static QRect FrameRect(const QGroupBox* box);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
};
