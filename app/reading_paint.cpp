/*
 * Paints watched labels that hold only digits and minus signs without going through the label's
 * own text layout. The event filter passes each paint event of a label to Paint, which either
 * draws the whole reading or returns false before touching the label, so that the label paints
 * itself. DigitsFor supplies glyphs and advances from a cache of one font, shared by the watched
 * labels; labels with different fonts make it rebuild whenever they alternate.
 */
#include "app/reading_paint.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace {

int DigitIndex(QChar c)
{
    // '7' gives 7 and '-' gives 10, the order of the characters in DigitsFor; -1 hands the whole
    // text back to the label.
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    return c == u'-' ? 10 : -1;
}

// The label's text layout keeps positions in 1/64 pixel, cut towards zero.
qreal Fixed(qreal v)
{
    return std::floor(v * 64) / 64;
}

} // namespace

void ReadingPaint::Watch(QLabel* label)
{
    if (label)
        label->installEventFilter(this);
}

bool ReadingPaint::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the event here, so the label's own paintEvent does not run on top of the
    // drawn reading.
    if (event->type() != QEvent::Paint)
        return false;
    auto* label = qobject_cast<QLabel*>(watched);
    return label && Paint(*label);
}

const ReadingPaint::Digits* ReadingPaint::DigitsFor(const QFont& font)
{
    // The font is stored before the checks below, so a valid font found unusable is refused here
    // without measuring it again.
    if (m_digits.raw.isValid() && m_digits.font == font)
        return m_digits.usable ? &m_digits : nullptr;
    m_digits = Digits{};
    m_digits.font = font;
    m_digits.raw = QRawFont::fromFont(font);
    const QString chars = QStringLiteral("0123456789-");
    const QList<quint32> glyphs = m_digits.raw.glyphIndexesForString(chars);
    const QList<QPointF> advances = m_digits.raw.advancesForGlyphIndexes(glyphs);
    if (!m_digits.raw.isValid() || glyphs.size() != chars.size() || advances.size() != chars.size())
        return nullptr;
    // Only a font that sets digits side by side, without kerning between them, adds up as the
    // layout does.
    const QFontMetricsF fm(font);
    for (int i = 0; i < chars.size(); ++i) {
        // Glyph 0 means the font lacks the character; a text layout would then take it from
        // another font.
        if (glyphs[i] == 0)
            return nullptr;
        m_digits.glyph[size_t(i)] = glyphs[i];
        m_digits.advance[size_t(i)] = advances[i].x();
    }
    // All 121 ordered pairs must measure exactly the sum of their two advances; one that differs
    // rules the font out.
    for (int i = 0; i < chars.size(); ++i)
        for (int j = 0; j < chars.size(); ++j)
            if (fm.horizontalAdvance(QString(chars[i]) + chars[j]) != advances[i].x() + advances[j].x())
                return nullptr;
    m_digits.usable = true;
    return &m_digits;
}

bool ReadingPaint::Paint(QLabel& label)
{
    // What the label's own painting does for plain text in the common styles, and nothing else.
    const QString text = label.text();
    const Qt::Alignment align = label.alignment();
    const Qt::Alignment horizontal = align & Qt::AlignHorizontal_Mask;
    const QBrush ink = label.palette().brush(label.foregroundRole());
    // With no frame, an indent of -1 comes to no indent at all, so the contents rectangle alone
    // places the text.
    if (text.isEmpty() || label.textFormat() != Qt::PlainText || label.frameShape() != QFrame::NoFrame
        || label.margin() != 0 || label.indent() != -1 || !label.isEnabled() || !(align & Qt::AlignTop)
        || !(horizontal == Qt::AlignLeft || horizontal == Qt::AlignRight || horizontal == Qt::AlignHCenter)
        || label.layoutDirection() != Qt::LeftToRight || ink.style() != Qt::SolidPattern
        || label.style()->name() != QLatin1String("fusion"))
        return false;
    const Digits* digits = DigitsFor(label.font());
    if (!digits)
        return false;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal width = 0;
    for (QChar c : text) {
        const int i = DigitIndex(c);
        if (i < 0)
            return false;
        glyphs.push_back(digits->glyph[size_t(i)]);
        // Each glyph sits at the sum of the advances before it: with a '-' of 5 and digits of 8,
        // "-12" gets 0, 5 and 13, and a width of 21.
        positions.push_back(QPointF(width, 0));
        width += digits->advance[size_t(i)];
    }
    const QRect r = label.contentsRect();
    // From here on the free space is not negative, which Fixed relies on: its floor cuts towards
    // zero only then.
    if (width > r.width())
        return false;
    qreal x = r.x();
    if (horizontal == Qt::AlignRight)
        x += Fixed(r.width() - width);
    else if (horizontal == Qt::AlignHCenter)
        x += Fixed((r.width() - width) / 2);
    QGlyphRun run;
    run.setRawFont(digits->raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    QPainter p(&label);
    p.setPen(ink.color());
    // A glyph run is placed by its baseline, hence the ascent added to the top edge.
    p.drawGlyphRun(QPointF(x, r.y() + QFontMetricsF(label.font()).ascent()), run);
    ++m_drawn;
    return true;
}
