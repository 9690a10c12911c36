// Draws the application icon at every size the program ships, writes the same drawing as a
// scalable SVG, and writes the two one-pixel bitmaps into a folder.
// Run by hand when the artwork changes; its output is committed under resources/images.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// A 1x1, 4 bits per pixel, uncompressed BMP with the 16-colour standard palette.
QByteArray OnePixelBmp(uint8_t paletteIndex)
{
    // Entries are red, green, blue. Index 9 is pure red and index 10 pure green, the two that main
    // asks for.
    static const std::array<std::array<uint8_t, 3>, 16> palette = {{
        {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0},
        {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
        {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
        {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    }};
    QByteArray out;
    // Both helpers append the low byte first, as BMP requires whatever the host's byte order:
    // u32(122) gives 7A 00 00 00.
    auto u16 = [&](uint32_t v) { out.append(char(v & 0xFF)); out.append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // File header, info header and 16 four-byte palette entries make 14 + 40 + 64 = 118 bytes
    // before the pixel, so the whole file is 122, the count main checks.
    const uint32_t offset = 14 + 40 + 16 * 4;
    const uint32_t size = offset + 4; // one row, padded to four bytes
    out.append("BM", 2);
    u32(size);
    u32(0);
    u32(offset);
    u32(40);  // header size
    u32(1);   // width
    u32(1);   // height, bottom-up
    u16(1);   // planes
    u16(4);   // bits per pixel
    u32(0);   // BI_RGB
    u32(4);   // image size
    // Pixels per metre: 2835 * 0.0254 is about 72 per inch.
    u32(2835); // 72 dpi
    u32(2835);
    u32(16);  // colours used
    u32(0);
    for (const auto& c : palette) {
        // The file stores a palette entry as blue, green, red and a zero byte, the reverse of the
        // table's order.
        out.append(char(c[2]));
        out.append(char(c[1]));
        out.append(char(c[0]));
        out.append(char(0));
    }
    // At 4 bits per pixel the leftmost pixel sits in the high half of the byte, so index 9 becomes
    // 0x90. Three zero bytes then fill the row to four.
    out.append(char(paletteIndex << 4));
    out.append(3, char(0));
    return out;
}

// The icon on a square of 32 units, shared by the pictures and the scalable icon.
const QRectF kBody(1, 1, 30, 30);
constexpr qreal kBodyRadius = 6;
const QColor kBodyTop(0x2f, 0x6d, 0xa3);
const QColor kBodyBottom(0x1a, 0x3c, 0x61);
const QColor kBodyEdge(0x10, 0x28, 0x44);
const QRectF kLetterBox(0, 2, 32, 18);
constexpr qreal kLetterSize = 17;
const QColor kLit(0, 255, 0);
// A row of four port cells, two of them lit, as the window shows the board's lines.
constexpr qreal kCell = 5, kCellGap = 1.5, kCellTop = 22;
constexpr int kCells = 4;
constexpr bool Lit(int cell) { return cell == 0 || cell == 2; }

QRectF Scaled(const QRectF& r, qreal s) { return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s); }

// The row is 4 * 5 + 3 * 1.5 = 24.5 units wide, so it starts at (32 - 24.5) / 2 = 3.75 to be
// centred; the cells begin at 3.75, 10.25, 16.75 and 23.25. s converts units to pixels.
QRectF CellRect(int i, qreal s)
{
    const qreal left = (32 - (kCells * kCell + (kCells - 1) * kCellGap)) / 2;
    return QRectF((left + i * (kCell + kCellGap)) * s, kCellTop * s, kCell * s, kCell * s);
}

QFont LetterFont(int pixelSize)
{
    // Qt substitutes another face when this one is not installed, which changes the letter in both
    // the pictures and the SVG.
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

// Multiplies each measure in the 32-unit drawing by s, which is 0.5 at size 16 and 8 at size 256.
// Later steps paint over earlier ones: body, letter, then cells. IconSvg repeats this order and
// these measures, so a change to the drawing here has to be made there too.
QImage DrawIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;

    QPainterPath body;
    body.addRoundedRect(Scaled(kBody, s), kBodyRadius * s, kBodyRadius * s);
    // The gradient spans the full image height, not just the body, to match the SVG's run from 0
    // to 32.
    QLinearGradient bg(0, 0, 0, size);
    bg.setColorAt(0, kBodyTop);
    bg.setColorAt(1, kBodyBottom);
    p.fillPath(body, bg);
    p.setPen(QPen(kBodyEdge, 1.0 * s));
    p.drawPath(body);

    // Pixel sizes are whole numbers, so the fraction is dropped: 17 * 0.5 = 8.5 becomes 8 at size
    // 16.
    p.setFont(LetterFont(int(kLetterSize * s)));
    p.setPen(Qt::white);
    p.drawText(Scaled(kLetterBox, s), Qt::AlignCenter, "B");

    for (int i = 0; i < kCells; ++i) {
        const QRectF r = CellRect(i, s);
        if (Lit(i))
            p.fillRect(r, kLit);
        p.setPen(QPen(Qt::white, 1.0 * s, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        // A pen paints half its width on each side of the line. Moving the line in by half a unit
        // keeps the one-unit border inside the cell, over the edge of any fill.
        p.drawRect(r.adjusted(0.5 * s, 0.5 * s, -0.5 * s, -0.5 * s));
    }
    return img;
}

QString Num(qreal v)
{
    // Fixed notation always leaves a decimal point here, so trimming zeros stops there and cannot
    // shorten a whole number: 30.000 becomes 30, and 3.750 becomes 3.75. A tiny negative value
    // ends as -0 and is returned as 0.
    QString text = QString::number(v, 'f', 3);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? "0" : text;
}

// The letter as an outline, placed where drawText puts it, so the SVG needs no font.
QString LetterPath()
{
    // Measuring text needs an active painter, so a 32-pixel image stands in for the canvas at one
    // pixel per unit. Nothing is drawn on it.
    QImage scratch(32, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    const QFont font = LetterFont(int(kLetterSize));
    p.setFont(font);
    const QRectF at = p.boundingRect(kLetterBox, Qt::AlignCenter, "B");
    QPainterPath path;
    // addText wants the baseline, while the rectangle gives the top of the line, hence the added
    // ascent.
    path.addText(at.left(), at.top() + QFontMetricsF(font, &scratch).ascent(), font, "B");

    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QString xy = Num(e.x) + " " + Num(e.y);
        // Each new contour first closes the one before it with Z; the last is closed on return.
        if (e.isMoveTo())
            d += (d.isEmpty() ? "M" : "ZM") + xy;
        else if (e.isLineTo())
            d += "L" + xy;
        else if (e.isCurveTo())
            d += "C" + xy;
        else
            d += " " + xy;
    }
    return d + "Z";
}

// Writes the drawing at scale 1, where one unit is one SVG user unit, from the same constants and
// cell helpers that DrawIcon uses.
QByteArray IconSvg()
{
    const QRectF r = kBody;
    QString svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n";
    svg += "<defs><linearGradient id=\"body\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"32\" "
           "gradientUnits=\"userSpaceOnUse\">";
    svg += "<stop offset=\"0\" stop-color=\"" + kBodyTop.name() + "\"/>";
    svg += "<stop offset=\"1\" stop-color=\"" + kBodyBottom.name() + "\"/></linearGradient></defs>\n";
    svg += "<rect x=\"" + Num(r.x()) + "\" y=\"" + Num(r.y()) + "\" width=\"" + Num(r.width()) +
           "\" height=\"" + Num(r.height()) + "\" rx=\"" + Num(kBodyRadius) + "\" fill=\"url(#body)\" stroke=\"" +
           kBodyEdge.name() + "\" stroke-width=\"1\"/>\n";
    svg += "<path d=\"" + LetterPath() + "\" fill=\"#ffffff\"/>\n";
    for (int i = 0; i < kCells; ++i) {
        const QRectF c = CellRect(i, 1);
        if (Lit(i))
            svg += "<rect x=\"" + Num(c.x()) + "\" y=\"" + Num(c.y()) + "\" width=\"" + Num(c.width()) +
                   "\" height=\"" + Num(c.height()) + "\" fill=\"" + kLit.name() + "\"/>\n";
        const QRectF f = c.adjusted(0.5, 0.5, -0.5, -0.5);
        svg += "<rect x=\"" + Num(f.x()) + "\" y=\"" + Num(f.y()) + "\" width=\"" + Num(f.width()) +
               "\" height=\"" + Num(f.height()) + "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
    }
    svg += "</svg>\n";
    return svg.toUtf8();
}

} // namespace

// Returns 2 when the folder argument is missing, 1 when the folder or an output fails, and 0
// otherwise.
int main(int argc, char** argv)
{
    // Qt's font handling needs the application object, so it must exist before anything is drawn
    // or measured.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // The &= operator does not short-circuit, so one failed output still lets the others be
    // attempted, and the failure shows in the exit code.
    bool ok = true;
    for (int size : {16, 32, 48, 64, 256})
        ok &= DrawIcon(size).save(dir.filePath(QString("brisko-%1.png").arg(size)));
    QFile svg(dir.filePath("brisko.svg"));
    const QByteArray svgText = IconSvg();
    ok &= svg.open(QIODevice::WriteOnly) && svg.write(svgText) == svgText.size();
    for (auto [name, index] : {std::pair{"129.bmp", 9}, std::pair{"130.bmp", 10}}) {
        QFile f(dir.filePath(name));
        // The inner && skips writing when the file did not open. 122 must follow any change to the
        // size computed in OnePixelBmp.
        ok &= f.open(QIODevice::WriteOnly) && f.write(OnePixelBmp(uint8_t(index))) == 122;
    }
    return ok ? 0 : 1;
}
