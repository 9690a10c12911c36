#include "controls/dig_gate.h"

#include "resources/resources.h"
#include "ui/tooltips.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The face at the largest pixel size whose line height stays within the wanted cell height.
QFont CaptionFontOfHeight(int height)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    for (int px = height; px > 1; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).height() <= height)
            break;
    }
    return font;
}

} // namespace

CDigGate::CDigGate(DigGateCallback callback, QWidget* parent)
    : QWidget(parent)
    , m_font(CaptionFontOfHeight(12))
    , m_callback(callback)
    , m_clickable(callback != nullptr)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setCursor(Qt::ArrowCursor);
    LoadBitmaps();
}

CDigGate::~CDigGate() = default;

bool CDigGate::LoadBitmaps()
{
    resources::Init();
    m_bmpRed.load(resources::Path(resources::BitmapRed));
    m_bmpGreen.load(resources::Path(resources::BitmapGreen));
    return !m_bmpRed.isNull() && !m_bmpGreen.isNull();
}

uint8_t CDigGate::Pack(const std::array<uint8_t, 8>& cells)
{
    unsigned byte = 0;
    for (int i = 0; i < CellCount; ++i)
        byte |= (cells[i] ? 1u : 0u) << (7 - i);
    return static_cast<uint8_t>(byte);
}

CDigGate::Geometry CDigGate::GeometryFor(int w, int h) const
{
    Geometry g{};
    g.w8 = w > 0 ? w - w % 8 : 0;
    g.pitch = g.w8 / 8;
    g.cellWidth = g.pitch - m_gap;
    g.height = h > 0 ? h : 0;
    return g;
}

QRect CDigGate::CellRect(int cell, int w, int h) const
{
    const Geometry g = GeometryFor(w, h);
    if (cell < 0 || cell >= CellCount || g.cellWidth <= 0 || g.height <= 0)
        return {};
    return QRect(cell * g.pitch, 0, g.cellWidth, g.height);
}

int CDigGate::CellAt(const QPoint& pos) const
{
    const Geometry g = GeometryFor(width(), height());
    if (pos.y() < 0 || pos.y() >= g.height || pos.x() < 0 || pos.x() >= g.w8 || g.pitch <= 0)
        return -1;
    // The gap column right of a cell belongs to that cell.
    if (pos.x() % g.pitch > g.cellWidth)
        return -1;
    return pos.x() / g.pitch;
}

void CDigGate::SetCell(unsigned cell, uint8_t state)
{
    if (cell >= CellCount)
        return;
    m_shown[cell] = m_pending[cell] = state ? 1 : 0;
    update();
}

void CDigGate::SetBitName(int bit, const QString& text)
{
    if (bit < 0 || bit > 7)
        return;
    m_names[7 - bit] = text;
    update();
}

QString CDigGate::CellName(int cell) const
{
    return cell >= 0 && cell < CellCount ? m_names[cell] : QString();
}

void CDigGate::AddBitTip(int bit, ui::ToolTips& tips, const QString& text)
{
    if (bit < 0 || bit > 7)
        return;
    const QRect r = CellRect(7 - bit);
    if (!r.isEmpty())
        tips.AddTool(this, text, r, 1);
}

void CDigGate::Invert()
{
    if (!m_clickable)
        return;
    for (uint8_t& p : m_pending)
        p = p ? 0 : 1;
    m_callback(this, Pack(m_pending));
}

void CDigGate::ConfirmPending()
{
    m_shown = m_pending;
    update();
}

QSize CDigGate::sizeHint() const
{
    return QSize(8 * 40 + 2, 20);
}

void CDigGate::paintEvent(QPaintEvent*)
{
    if (m_bmpRed.isNull())
        return;
    QPainter p(this);
    p.setFont(m_font);
    // Frames and captions follow the palette so a dark theme stays readable; lit cells are a fixed green.
    const QColor ink = palette().color(QPalette::WindowText);
    for (int i = 0; i < CellCount; ++i) {
        const QRect r = CellRect(i);
        if (r.isEmpty())
            continue;
        if (m_shown[i] && !m_bmpGreen.isNull())
            p.drawImage(r, m_bmpGreen);
        p.setPen(ink);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(m_shown[i] ? QColor(Qt::black) : ink);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, m_names[i]);
    }
}

void CDigGate::Click(const QPoint& pos)
{
    if (!m_clickable)
        return;
    const int cell = CellAt(pos);
    if (cell < 0)
        return;
    m_pending[cell] = m_pending[cell] ? 0 : 1;
    m_callback(this, Pack(m_pending));
}

void CDigGate::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    Click(event->position().toPoint());
    event->accept();
}

void CDigGate::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    Click(event->position().toPoint());
    event->accept();
}
