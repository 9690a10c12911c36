#pragma once
// The analog readings change at every poll and show only digits. Qt lays out and shapes a
// label's text at every paint; for a number the glyphs and their advances are the same every
// time, so they are looked up once and the reading is drawn straight from them, to the pixel as
// the label draws it. A label that shows anything else, or in another style, paints as always.
#include <QFont>
#include <QObject>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <cstdint>

class QLabel;

class ReadingPaint : public QObject {
public:
    explicit ReadingPaint(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    // From now on the label's paint events come here first.
    void Watch(QLabel* label);
    // How many paints were drawn here rather than by the label.
    uint64_t Drawn() const { return m_drawn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Digits {
        QFont font;
        QRawFont raw;
        std::array<uint32_t, 11> glyph{}; // '0'-'9', '-'
        std::array<qreal, 11> advance{};
        bool usable = false;
    };
    // True when the label was painted here.
    bool Paint(QLabel& label);
    const Digits* DigitsFor(const QFont& font);

    Digits m_digits;
    uint64_t m_drawn = 0;
};
