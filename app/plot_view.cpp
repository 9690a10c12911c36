#include "app/plot_view.h"

#include "dispatch/incoming.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Inputs come about 30 times a second; a longer silence is a gap in the trace, not a slope.
constexpr uint32_t kGapMs = 1000;
constexpr int kLegendSwatch = 14;

uint32_t TimeStep(uint32_t spanMs)
{
    static constexpr uint32_t kSteps[] = {500, 1000, 2000, 5000, 10000, 15000, 20000, 30000, 60000, 120000, 300000};
    for (uint32_t step : kSteps)
        if (step * 6 >= spanMs)
            return step;
    return 600000;
}

int32_t ValueStep(int32_t fullScale)
{
    const double rough = std::max(1.0, fullScale / 5.0);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double f = rough / power;
    return int32_t((f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power);
}

QString AgeText(uint32_t ageMs, uint32_t spanMs)
{
    if (ageMs == 0)
        return QStringLiteral("0");
    const uint32_t seconds = (ageMs + 500) / 1000;
    if (spanMs <= 60000) {
        if (ageMs % 1000 != 0 && ageMs < 10000)
            return QStringLiteral("-%1 s").arg(ageMs / 1000.0, 0, 'f', 1);
        return QStringLiteral("-%1 s").arg(seconds);
    }
    return QStringLiteral("-%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

CPlotView::CPlotView(const AnalogHistory& history, QWidget* parent)
    : QWidget(parent), m_history(history)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setAccessibleName(QStringLiteral("Plot"));
}

int32_t CPlotView::Shown(int channel, uint16_t raw, int32_t divide)
{
    return AnalogIsOutput(channel) ? AnalogOutputShown(raw, divide) : AnalogInputShown(raw, divide);
}

QColor CPlotView::Colour(int channel)
{
    // Neighbouring channels far apart on the colour circle, dark enough for a white ground.
    static constexpr int kHues[] = {0, 210, 120, 30, 270, 180, 330, 60, 240, 90, 300, 150};
    const int turn = channel / int(std::size(kHues));
    return QColor::fromHsv((kHues[channel % int(std::size(kHues))] + 15 * turn) % 360, turn % 2 ? 160 : 230,
                           turn % 2 ? 150 : 200);
}

void CPlotView::SetTraces(std::vector<Trace> traces)
{
    m_traces = std::move(traces);
    update();
}

void CPlotView::SetTime(uint32_t endMs, uint32_t spanMs)
{
    m_endMs = endMs;
    m_spanMs = std::max<uint32_t>(spanMs, 1);
    update();
}

void CPlotView::SetCursor(std::optional<uint32_t> ms)
{
    if (ms == m_cursor)
        return;
    m_cursor = ms;
    update();
    emit CursorChanged();
}

QRect CPlotView::LegendArea() const
{
    const QFontMetrics fm(font());
    const int width = kLegendSwatch + 12 + fm.horizontalAdvance(QStringLiteral("AO7 Wwwwwwwwwww 65536"));
    return QRect(rect().right() - width, 4, width, height() - 8);
}

QRect CPlotView::PlotArea() const
{
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("655360")) + 8;
    const int top = fm.height() + 6;
    const int bottom = fm.height() + 8;
    const QRect legend = LegendArea();
    return QRect(QPoint(left, top), QPoint(legend.left() - 10, height() - 1 - bottom));
}

double CPlotView::XOf(uint32_t ms) const
{
    const QRect area = PlotArea();
    const int64_t age = int64_t(int32_t(m_endMs - ms));
    return area.right() + 1 - double(age) * area.width() / m_spanMs;
}

uint32_t CPlotView::TimeAt(int x) const
{
    const QRect area = PlotArea();
    const int from = std::clamp(x, area.left(), area.right() + 1);
    const double age = double(area.right() + 1 - from) * m_spanMs / std::max(1, area.width());
    return m_endMs - uint32_t(std::lround(age));
}

int32_t CPlotView::FullScale() const
{
    int32_t top = 0;
    for (const Trace& t : m_traces)
        top = std::max(top, Shown(t.channel, 0xFFFF, t.divide));
    return top > 0 ? top : 65535;
}

double CPlotView::YOf(int32_t shown) const
{
    const QRect area = PlotArea();
    return area.bottom() - double(shown - m_low) * (area.height() - 1) / std::max(1, m_high - m_low);
}

void CPlotView::SetFit(bool fit)
{
    m_fit = fit;
    update();
}

std::optional<int32_t> CPlotView::ValueAt(const Trace& trace, uint32_t ms) const
{
    const std::optional<AnalogSample> s = m_history.At(trace.channel, ms);
    if (!s)
        return std::nullopt;
    // An input last heard of long before says nothing of that time.
    if (!AnalogIsOutput(trace.channel) && uint32_t(ms - s->ms) > kGapMs)
        return std::nullopt;
    return Shown(trace.channel, s->raw, trace.divide);
}

void CPlotView::Reduce(const QRect& area)
{
    const size_t columns = size_t(std::max(1, area.width()));
    m_columns.resize(m_traces.size());
    m_before.assign(m_traces.size(), std::nullopt);
    for (size_t i = 0; i < m_traces.size(); ++i) {
        const int channel = m_traces[i].channel;
        m_columns[i].resize(columns);
        m_history.Columns(channel, m_endMs, m_spanMs, m_columns[i].data(), columns);
        if (AnalogIsOutput(channel))
            if (const std::optional<AnalogSample> before = m_history.At(channel, m_endMs - m_spanMs))
                m_before[i] = before->raw;
    }
}

void CPlotView::FitAxis()
{
    m_low = 0;
    m_high = FullScale();
    if (!m_fit)
        return;
    std::optional<int32_t> low, high;
    const auto take = [&](int32_t v) {
        low = std::min(low.value_or(v), v);
        high = std::max(high.value_or(v), v);
    };
    for (size_t i = 0; i < m_traces.size(); ++i) {
        const Trace& t = m_traces[i];
        if (m_before[i])
            take(Shown(t.channel, *m_before[i], t.divide));
        for (const AnalogColumn& c : m_columns[i])
            if (c.any) {
                take(Shown(t.channel, c.min, t.divide));
                take(Shown(t.channel, c.max, t.divide));
            }
    }
    if (!low)
        return;
    // Out to the grid's steps, a step above the greatest so that a flat trace has room.
    const int32_t step = ValueStep(std::max(1, *high - *low));
    m_low = *low / step * step;
    m_high = (*high / step + 1) * step;
}

void CPlotView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QRect area = PlotArea();
    Reduce(area);
    FitAxis();
    DrawGrid(p, area);
    p.save();
    p.setClipRect(area.adjusted(0, -1, 1, 1));
    for (size_t i = 0; i < m_traces.size(); ++i)
        DrawTrace(p, area, i);
    p.restore();
    if (m_cursor && !TimeBefore(*m_cursor, m_endMs - m_spanMs) && !TimeBefore(m_endMs, *m_cursor)) {
        const double x = XOf(*m_cursor);
        p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString age = AgeText(m_endMs - *m_cursor, m_spanMs);
        const QFontMetrics fm(font());
        const int w = fm.horizontalAdvance(age);
        p.drawText(QPointF(std::clamp(x - w / 2.0, 0.0, double(width() - w)), fm.ascent() + 2), age);
    }
    if (m_traces.empty()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("Tick the channels to plot in the list"));
    }
    DrawLegend(p);
}

void CPlotView::DrawGrid(QPainter& p, const QRect& area) const
{
    const QFontMetrics fm(font());
    const QColor grid = palette().color(QPalette::Mid).lighter(150);
    const QColor text = palette().color(QPalette::Text);
    p.setPen(grid);
    const int32_t valueStep = ValueStep(m_high - m_low);
    for (int32_t v = (m_low + valueStep - 1) / valueStep * valueStep; v <= m_high; v += valueStep) {
        const double y = YOf(v);
        p.setPen(grid);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(text);
        const QString label = QString::number(v);
        p.drawText(QPointF(area.left() - 4 - fm.horizontalAdvance(label), y + fm.ascent() / 2.0 - 1), label);
    }
    const uint32_t step = TimeStep(m_spanMs);
    for (uint32_t age = 0; age <= m_spanMs; age += step) {
        const double x = area.right() + 1 - double(age) * area.width() / m_spanMs;
        p.setPen(grid);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(text);
        const QString label = AgeText(age, m_spanMs);
        const int w = fm.horizontalAdvance(label);
        p.drawText(QPointF(std::clamp(x - w / 2.0, 0.0, double(area.right() + 1 - w)), area.bottom() + fm.ascent() + 4), label);
    }
    p.setPen(text);
    p.drawRect(area);
}

void CPlotView::DrawTrace(QPainter& p, const QRect& area, size_t index)
{
    const Trace& trace = m_traces[index];
    const std::vector<AnalogColumn>& columnsOf = m_columns[index];
    const size_t columns = columnsOf.size();
    const bool hold = AnalogIsOutput(trace.channel);
    const auto y = [&](uint16_t raw) { return YOf(Shown(trace.channel, raw, trace.divide)); };

    std::vector<QLineF> lines;
    lines.reserve(columns * 2 + 2);
    std::optional<QPointF> previous; // the last value drawn
    uint32_t previousMs = 0;
    if (hold && m_before[index])
        previous = QPointF(area.left(), y(*m_before[index]));
    for (size_t c = 0; c < columns; ++c) {
        const AnalogColumn& col = columnsOf[c];
        if (!col.any)
            continue;
        const double x = area.left() + double(c) + 0.5;
        const double first = y(col.first);
        if (previous && hold) {
            lines.emplace_back(*previous, QPointF(x, previous->y()));
            lines.emplace_back(QPointF(x, previous->y()), QPointF(x, first));
        } else if (previous && uint32_t(col.firstMs - previousMs) <= kGapMs) {
            lines.emplace_back(*previous, QPointF(x, first));
        }
        // The column's range, or a dot for a lone value.
        lines.emplace_back(QPointF(x, y(col.min)), QPointF(x, y(col.max) - (col.min == col.max ? 0.5 : 0)));
        previous = QPointF(x, y(col.last));
        previousMs = col.lastMs;
    }
    if (hold && previous)
        lines.emplace_back(*previous, QPointF(area.right() + 1, previous->y()));
    p.setPen(QPen(trace.colour, 1));
    p.drawLines(lines.data(), int(lines.size()));
}

void CPlotView::DrawLegend(QPainter& p) const
{
    const QRect legend = LegendArea();
    const QFontMetrics fm(font());
    const int line = fm.height() + 2;
    const uint32_t at = m_cursor.value_or(m_endMs);
    int y = legend.top() + fm.height() + 4;
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QPointF(legend.left(), y - 4), m_cursor ? QStringLiteral("At the cursor") : QStringLiteral("Newest"));
    y += 2;
    const int valueWidth = fm.horizontalAdvance(QStringLiteral("655360"));
    for (size_t i = 0; i < m_traces.size(); ++i) {
        const Trace& t = m_traces[i];
        if (y + line > legend.bottom()) {
            p.setPen(palette().color(QPalette::Text));
            p.drawText(QPointF(legend.left(), y + fm.ascent()), QStringLiteral("+%1 more").arg(m_traces.size() - i));
            break;
        }
        const double mid = y + line / 2.0;
        p.setPen(QPen(t.colour, 3));
        p.drawLine(QPointF(legend.left(), mid), QPointF(legend.left() + kLegendSwatch, mid));
        p.setPen(palette().color(QPalette::Text));
        const int nameLeft = legend.left() + kLegendSwatch + 6;
        const int nameWidth = legend.right() - nameLeft - valueWidth - 4;
        p.drawText(QPointF(nameLeft, y + fm.ascent()), fm.elidedText(t.name, Qt::ElideRight, nameWidth));
        const std::optional<int32_t> v = ValueAt(t, at);
        const QString value = v ? QString::number(*v) : QStringLiteral("-");
        p.drawText(QPointF(legend.right() - fm.horizontalAdvance(value), y + fm.ascent()), value);
        y += line;
    }
}

void CPlotView::PlaceCursor(int x)
{
    SetCursor(TimeAt(x));
}

void CPlotView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && PlotArea().contains(event->position().toPoint()))
        PlaceCursor(event->position().toPoint().x());
    QWidget::mousePressEvent(event);
}

void CPlotView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        PlaceCursor(event->position().toPoint().x());
    QWidget::mouseMoveEvent(event);
}

void CPlotView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not passed on: the base class would take it for a press, which places the cursor.
    if (event->button() == Qt::LeftButton)
        SetCursor(std::nullopt);
    event->accept();
}
