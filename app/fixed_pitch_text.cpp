/*
 * Draw asks TilesFor for a strip of glyphs made for its font, colours and scale, copies one tile
 * per character into m_row and paints that row in one call. Strips stay in m_tiles between calls,
 * so glyphs are drawn again only for a combination that is not there. Pitch rounds as the tile
 * width does, so a caller can turn a column into a position that meets the drawn tiles.
 */
#include "app/fixed_pitch_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kFirstPrintable = 0x20;
constexpr int kPrintable = 0x7F - kFirstPrintable;
constexpr size_t kTileSets = 4;

} // namespace

FixedPitchText::Tiles& FixedPitchText::TilesFor(const QFont& font, const QColor& foreground, const QColor& background,
                                                qreal dpr)
{
    for (Tiles& t : m_tiles)
        if (t.font == font && t.foreground == foreground && t.background == background && t.dpr == dpr)
            return t;
    // The strip made first goes first, however recently it was used. Erasing moves the others, so
    // a returned reference holds only until the next call.
    if (m_tiles.size() >= kTileSets)
        m_tiles.erase(m_tiles.begin());
    Tiles t;
    t.font = font;
    t.foreground = foreground;
    t.background = background;
    t.dpr = dpr;
    const QFontMetricsF fm(font);
    // Whole device pixels, so that tiles can be copied side by side: an advance of 7.3 at scale
    // 1.5 is 10.95 and becomes 11.
    t.width = std::max(1, int(std::lround(fm.horizontalAdvance(QLatin1Char('M')) * dpr)));
    t.height = std::max(1, int(std::ceil(fm.height() * dpr)));
    t.image = QImage(kPrintable * t.width, t.height, QImage::Format_RGB32);
    t.image.fill(background);
    {
        QPainter p(&t.image);
        p.scale(dpr, dpr);
        p.setFont(font);
        p.setPen(foreground);
        for (int i = 0; i < kPrintable; ++i) {
            const QRectF cell(i * t.width / dpr, 0, t.width / dpr, t.height / dpr);
            // Keeps an overhanging glyph out of its neighbour's tile.
            p.setClipRect(cell);
            p.drawText(QPointF(cell.left(), fm.ascent()), QString(QChar(kFirstPrintable + i)));
        }
    }
    m_tiles.push_back(std::move(t));
    return m_tiles.back();
}

double FixedPitchText::Pitch(const QFont& font, qreal dpr)
{
    const QFontMetricsF fm(font);
    return std::max(1.0, double(std::lround(fm.horizontalAdvance(QLatin1Char('M')) * dpr))) / dpr;
}

void FixedPitchText::Draw(QPainter& painter, const QPointF& topLeft, const QString& text, int first, int count,
                          const QFont& font, const QColor& foreground, const QColor& background, qreal dpr)
{
    first = std::max(0, first);
    // From 10 characters, first 8 and count 5 leave 2; a first beyond the end leaves nothing to
    // draw.
    count = std::min(count, int(text.size()) - first);
    if (count <= 0)
        return;
    const Tiles& tiles = TilesFor(font, foreground, background, dpr);
    if (m_row.width() < count * tiles.width || m_row.height() != tiles.height)
        m_row = QImage(std::max(m_row.width(), count * tiles.width), tiles.height, QImage::Format_RGB32);
    const size_t tileBytes = size_t(tiles.width) * sizeof(QRgb);
    for (int y = 0; y < tiles.height; ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(tiles.image.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(m_row.scanLine(y));
        for (int i = 0; i < count; ++i) {
            const char16_t c = text[first + i].unicode();
            const int tile = c >= kFirstPrintable && c < kFirstPrintable + kPrintable ? c - kFirstPrintable : '?' - kFirstPrintable;
            std::memcpy(row + i * tiles.width, source + tile * tiles.width, tileBytes);
        }
    }
    // m_row may be wider than this line, so the source rectangle leaves out what an earlier,
    // longer one left there.
    painter.drawImage(QRectF(topLeft, QSizeF(count * tiles.width / dpr, tiles.height / dpr)), m_row,
                      QRectF(0, 0, count * tiles.width, tiles.height));
}
