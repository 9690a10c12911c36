#pragma once
// The trackbar of the dialog templates: a QSlider that repaints when a new value moves its
// handle on screen, not for every value. A bar fed by the board at every poll mostly moves by
// less than a pixel, and its picture depends on the value only through where the handle sits.
#include <QRect>
#include <QSlider>
#include <QStyleOptionSlider>

namespace ui {

class Trackbar : public QSlider {
    Q_OBJECT
public:
    explicit Trackbar(Qt::Orientation orientation, QWidget* parent = nullptr)
        : QSlider(orientation, parent)
    {
    }

    // Where the style puts the handle at the current value and size.
    QRect HandleRect() const;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The options of the last paint: a value alone changes only the position in them.
    QStyleOptionSlider m_painted;
    QRect m_paintedHandle; // null until the first paint
};

} // namespace ui
