// Draws the application icon and writes the two one-pixel bitmaps into a folder.
// Run by hand when the artwork changes; its output is committed under resources/images.
#include <QDir>
#include <QFile>
#include <QFont>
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
    static const std::array<std::array<uint8_t, 3>, 16> palette = {{
        {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0},
        {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
        {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
        {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    }};
    QByteArray out;
    auto u16 = [&](uint32_t v) { out.append(char(v & 0xFF)); out.append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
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
    u32(2835); // 72 dpi
    u32(2835);
    u32(16);  // colours used
    u32(0);
    for (const auto& c : palette) {
        out.append(char(c[2]));
        out.append(char(c[1]));
        out.append(char(c[0]));
        out.append(char(0));
    }
    out.append(char(paletteIndex << 4));
    out.append(3, char(0));
    return out;
}

QImage DrawIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;

    QPainterPath body;
    body.addRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 6 * s, 6 * s);
    QLinearGradient bg(0, 0, 0, size);
    bg.setColorAt(0, QColor(0x2f, 0x6d, 0xa3));
    bg.setColorAt(1, QColor(0x1a, 0x3c, 0x61));
    p.fillPath(body, bg);
    p.setPen(QPen(QColor(0x10, 0x28, 0x44), 1.0 * s));
    p.drawPath(body);

    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(int(17 * s));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 2 * s, 32 * s, 18 * s), Qt::AlignCenter, "B");

    // A row of four port cells, two of them lit, as the window shows the board's lines.
    const qreal cell = 5 * s, gap = 1.5 * s;
    const qreal left = (32 * s - (4 * cell + 3 * gap)) / 2;
    for (int i = 0; i < 4; ++i) {
        QRectF r(left + i * (cell + gap), 22 * s, cell, cell);
        if (i == 0 || i == 2)
            p.fillRect(r, QColor(0, 255, 0));
        p.setPen(QPen(Qt::white, 1.0 * s, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawRect(r.adjusted(0.5 * s, 0.5 * s, -0.5 * s, -0.5 * s));
    }
    return img;
}

} // namespace

int main(int argc, char** argv)
{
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
    bool ok = true;
    for (int size : {16, 32, 48, 64, 256})
        ok &= DrawIcon(size).save(dir.filePath(QString("brisko-%1.png").arg(size)));
    for (auto [name, index] : {std::pair{"129.bmp", 9}, std::pair{"130.bmp", 10}}) {
        QFile f(dir.filePath(name));
        ok &= f.open(QIODevice::WriteOnly) && f.write(OnePixelBmp(uint8_t(index))) == 122;
    }
    return ok ? 0 : 1;
}
