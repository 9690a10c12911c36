#pragma once
// Plain ASCII text in a fixed-pitch font, drawn from tiles of glyphs drawn once per font and
// colours: a line becomes a row of copied tiles and one image drawn, without the text layout
// and the glyph blending of every character that QPainter's text drawing costs. For a log view
// that shows a screen of new lines several times a second.
#include <QColor>
#include <QFont>
#include <QImage>

#include <vector>

class QPainter;
class QString;

class FixedPitchText {
public:
    // The advance of one character in logical pixels.
    double Pitch(const QFont& font, qreal dpr);
    // Draws count characters of text from the first one on, the first at topLeft (logical
    // pixels), on the background colour; characters outside ASCII show as '?'.
    void Draw(QPainter& painter, const QPointF& topLeft, const QString& text, int first, int count, const QFont& font,
              const QColor& foreground, const QColor& background, qreal dpr);

private:
    struct Tiles {
        QFont font;
        QColor foreground;
        QColor background;
        qreal dpr = 1;
        int width = 1;  // of a tile, device pixels
        int height = 1;
        QImage image;   // the printable characters side by side, from the space on
    };
    Tiles& TilesFor(const QFont& font, const QColor& foreground, const QColor& background, qreal dpr);

    std::vector<Tiles> m_tiles; // a few: normal and selected rows
    QImage m_row;
};
