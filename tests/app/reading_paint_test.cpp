// The analog readings drawn from their glyphs look, to the pixel, as the label draws them.
#include "app/reading_paint.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Both labels go through here with the same size and ratio, so their pictures have equal pixel
// sizes and can be compared whole. A 42x13 label at 1.25 gives 52.5x16.25, rounded to 53x16
// pixels.
QImage Rendered(QLabel& label, qreal ratio)
{
    QImage picture((QSizeF(label.size()) * ratio).toSize(), QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels. The fill gives both pictures the same start, and red
    // shows up wherever a label paints nothing.
    picture.fill(Qt::red);
    label.render(&picture);
    return picture;
}

struct Shape {
    Qt::Alignment align;
    QSize size;
};

} // namespace

TEST(ReadingPaint, DrawsNumbersAsTheLabelDoesAtEveryScale)
{
    ReadingPaint readings;
    // The readings' own shape (centred in a box as wide as five digits and a half) and the others.
    const Shape shapes[] = {{Qt::AlignHCenter | Qt::AlignTop, {42, 13}},
                            {Qt::AlignRight | Qt::AlignTop, {51, 16}},
                            {Qt::AlignLeft | Qt::AlignTop, {40, 13}}};
    // The dialogs' font at 8 points, the desktop's and a larger bold one.
    QFont small = QApplication::font();
    small.setPointSize(8);
    QFont bold = QApplication::font();
    bold.setPointSize(13);
    bold.setBold(true);
    for (const QFont& font : {small, QApplication::font(), bold}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::Message() << font.toString().toStdString() << ", alignment " << int(shape.align));
            QLabel plain, drawn;
            for (QLabel* l : {&plain, &drawn}) {
                l->setFont(font);
                l->setTextFormat(Qt::PlainText);
                l->setWordWrap(true);
                l->setAlignment(shape.align);
                // Above 10 points the box doubles, so 42x13 becomes 84x26 for the bold font.
                l->resize(shape.size * (font.pointSize() > 10 ? 2 : 1));
                l->setAutoFillBackground(true);
            }
            // Just this label is watched; the plain one stays the reference.
            readings.Watch(&drawn);
            for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0}) {
                int differ = 0;
                // Steps of 13 run from 0 to 1001, then steps of 997 go on to 64809, so numbers of
                // one to five digits come up without rendering each value.
                for (int v = 0; v <= 65536; v += v < 1000 ? 13 : 997) {
                    const QString text = QString::number(v);
                    plain.setText(text);
                    drawn.setText(text);
                    // Each mismatch is counted, but the first three at a ratio are reported by
                    // number; the check after the loop gives the total.
                    if (Rendered(plain, ratio) != Rendered(drawn, ratio) && ++differ <= 3)
                        ADD_FAILURE() << text.toStdString() << " at ratio " << ratio;
                }
                EXPECT_EQ(differ, 0) << "at ratio " << ratio;
            }
        }
    }
    // Equal pictures alone would also pass if nothing had been drawn from glyphs, so the counter
    // must have moved.
    EXPECT_GT(readings.Drawn(), 0u) << "the readings were all left to the label";
}

TEST(ReadingPaint, LeavesEveryOtherTextToTheLabel)
{
    ReadingPaint readings;
    QLabel plain, drawn;
    for (QLabel* l : {&plain, &drawn}) {
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->resize(60, 14);
    }
    readings.Watch(&drawn);
    // Letters, a number wider than its box, a disabled label.
    for (const QString& text : {QStringLiteral("Not running"), QStringLiteral("12 34"), QStringLiteral("1234567890123")}) {
        plain.setText(text);
        drawn.setText(text);
        EXPECT_TRUE(Rendered(plain, 1) == Rendered(drawn, 1)) << text.toStdString();
    }
    // Both labels are disabled, so the plain one shows the disabled look that the watched one must
    // match.
    plain.setEnabled(false);
    drawn.setEnabled(false);
    plain.setText(QStringLiteral("123"));
    drawn.setText(QStringLiteral("123"));
    EXPECT_TRUE(Rendered(plain, 1) == Rendered(drawn, 1));
    // The count covers the whole test: none of the texts above may have been drawn from glyphs.
    EXPECT_EQ(readings.Drawn(), 0u);
}
