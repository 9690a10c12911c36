/*
 * Draws the chosen analog channels against time, with a cursor and a legend. A paint cuts the
 * shown time into columns one device pixel wide, reduces the history to each column's range, fits
 * the values axis and draws the traces into an image kept between paints. As time moves on, the
 * columns and the image slide left and just the new part is worked out. The order in paintEvent
 * matters: FitAxis reads the columns Reduce has filled, and the drawing uses the axis FitAxis has
 * set. The setters store their values and ask for a repaint; the mouse moves the cursor.
 */
#include "app/plot_view.h"

#include "dispatch/incoming.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Inputs come about 30 times a second; a longer silence is a gap in the trace, not a slope.
constexpr uint32_t kGapMs = 1000;
constexpr int kLegendSwatch = 14;

// The smallest step that cuts the span into six parts or fewer: 60000 ms gives 10000, 60001 gives
// 15000. Spans above 30 minutes take 10-minute steps.
uint32_t TimeStep(uint32_t spanMs)
{
    static constexpr uint32_t kSteps[] = {500, 1000, 2000, 5000, 10000, 15000, 20000, 30000, 60000, 120000, 300000};
    for (uint32_t step : kSteps)
        if (step * 6 >= spanMs)
            return step;
    return 600000;
}

// A fifth of the scale, rounded up to 1, 2, 5 or 10 times a power of ten: 65535 gives 13107, which
// is 1.31 times 10000, so the step is 20000. The floor of 1.0 keeps the step at 1 or more, since
// callers divide by it.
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
        // Tenths appear for ages below 10 s that are not whole seconds: 2500 gives "-2.5 s".
        if (ageMs % 1000 != 0 && ageMs < 10000)
            return QStringLiteral("-%1 s").arg(ageMs / 1000.0, 0, 'f', 1);
        return QStringLiteral("-%1 s").arg(seconds);
    }
    // Spans above a minute use minutes and seconds: 90000 gives "-1:30".
    return QStringLiteral("-%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

CPlotView::CPlotView(const AnalogHistory& history, QWidget* parent)
    : QWidget(parent), m_history(history)
{
    // Qt then leaves the background alone, so paintEvent must fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, which is all that dragging the
    // cursor needs.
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
    // After twelve channels the hues start again, 15 degrees further on, with every other round
    // paler and darker: channel 13 is in round 1 and gets hue 210 + 15 = 225.
    const int turn = channel / int(std::size(kHues));
    return QColor::fromHsv((kHues[channel % int(std::size(kHues))] + 15 * turn) % 360, turn % 2 ? 160 : 230,
                           turn % 2 ? 150 : 200);
}

void CPlotView::SetTraces(std::vector<Trace> traces)
{
    // The layer needs no mark here: Reduce compares channels and divides with those of the last
    // paint.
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
    // An unchanged cursor ends here, so CursorChanged tells of real moves only, for instance not
    // while a drag stays on one time.
    if (ms == m_cursor)
        return;
    m_cursor = ms;
    update();
    emit CursorChanged();
}

QRect CPlotView::LegendArea() const
{
    const QFontMetrics fm(font());
    // Sample texts set the widths here and in PlotArea, so the layout follows the font and does
    // not shift with the values shown.
    const int width = kLegendSwatch + 12 + fm.horizontalAdvance(QStringLiteral("AO7 Wwwwwwwwwww 65536"));
    return QRect(rect().right() - width, 4, width, height() - 8);
}

QRect CPlotView::PlotArea() const
{
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("655360")) + 8;
    // The top margin holds the cursor's age, the bottom one the time labels and the left one the
    // value labels.
    const int top = fm.height() + 6;
    const int bottom = fm.height() + 8;
    const QRect legend = LegendArea();
    return QRect(QPoint(left, top), QPoint(legend.left() - 10, height() - 1 - bottom));
}

CPlotView::Framing CPlotView::Frame() const
{
    Framing f;
    // Counted in device pixels: an area 600 wide at a ratio of 1.5 has 900 columns.
    f.columns = std::max(1, int(std::lround(PlotArea().width() * devicePixelRatioF())));
    // Rounded up, so that the columns cover at least the span asked for: 60000 ms over 700 columns
    // gives 86 ms each, 60200 ms in all.
    f.columnMs = std::max<uint32_t>(1, (m_spanMs + uint32_t(f.columns) - 1) / uint32_t(f.columns));
    // The end is cut down to a whole number of columns, so the column borders stay in place while
    // time runs and old columns can be slid instead of worked out again. With 86 ms, 100050
    // becomes 100018; what is newer waits for the next column.
    f.end = m_endMs - m_endMs % f.columnMs;
    f.span = f.columnMs * uint32_t(f.columns);
    return f;
}

double CPlotView::XOf(uint32_t ms) const
{
    const QRect area = PlotArea();
    const Framing f = Frame();
    // Taken in 32 bits and read as signed, the difference stays right when the millisecond count
    // wraps, and is negative for a time after the end.
    const int64_t age = int64_t(int32_t(f.end - ms));
    return area.right() + 1 - double(age) * area.width() / f.span;
}

uint32_t CPlotView::TimeAt(int x) const
{
    const QRect area = PlotArea();
    const Framing f = Frame();
    // A position outside the area counts as its nearest edge, so a drag beyond the plot stops at
    // the oldest or newest time. The line below turns XOf round.
    const int from = std::clamp(x, area.left(), area.right() + 1);
    const double age = double(area.right() + 1 - from) * f.span / std::max(1, area.width());
    return f.end - uint32_t(std::lround(age));
}

int32_t CPlotView::FullScale() const
{
    int32_t top = 0;
    for (const Trace& t : m_traces)
        top = std::max(top, Shown(t.channel, 0xFFFF, t.divide));
    // Without traces the axis still needs a range, so it takes the raw one.
    return top > 0 ? top : 65535;
}

double CPlotView::YOf(int32_t shown) const
{
    const QRect area = PlotArea();
    // m_low lies on the bottom row and m_high on the top one; the floor of 1 keeps an empty range
    // from dividing by zero.
    return area.bottom() - double(shown - m_low) * (area.height() - 1) / std::max(1, m_high - m_low);
}

void CPlotView::SetFit(bool fit)
{
    m_fit = fit;
    // Makes the next Reduce take all columns anew, which also has the traces drawn again.
    m_layerValid = false;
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

int CPlotView::Reduce(const Framing& f)
{
    std::vector<std::pair<int, int32_t>> traces;
    for (const Trace& t : m_traces)
        traces.emplace_back(t.channel, t.divide);
    const uint32_t advance = uint32_t(f.end - m_layerFrame.end);
    // The old columns are of use only if their number, their length and the traces are the same,
    // and the end has moved forward by less than the whole width.
    const bool whole = !m_layerValid || f.columns != m_layerFrame.columns || f.columnMs != m_layerFrame.columnMs ||
                       traces != m_layerTraces || TimeBefore(f.end, m_layerFrame.end) ||
                       advance / f.columnMs >= uint32_t(f.columns);
    // Both ends are multiples of columnMs here, so the division is exact: 258 ms further on with
    // 86 ms a column makes 3 new columns.
    const int fresh = whole ? f.columns : int(advance / f.columnMs);
    // Stored before the loop because Hold works out its times from m_layerFrame.
    m_layerFrame = f;
    m_columns.resize(m_traces.size());
    for (size_t i = 0; i < m_traces.size(); ++i) {
        std::vector<AnalogColumn>& columns = m_columns[i];
        columns.resize(size_t(f.columns));
        if (fresh == 0)
            continue;
        // What is still shown moves left; the new columns come in at the right.
        if (!whole)
            std::move(columns.begin() + fresh, columns.end(), columns.begin());
        // Asks the history just for the time of the new columns, which end at f.end, and writes
        // them at the right end.
        m_history.Columns(m_traces[i].channel, f.end, uint32_t(fresh) * f.columnMs,
                          columns.data() + (f.columns - fresh), size_t(fresh));
        // Inputs keep their empty columns, which DrawColumns can then show as gaps.
        if (AnalogIsOutput(m_traces[i].channel))
            Hold(i, f.columns - fresh);
    }
    m_layerTraces = std::move(traces);
    m_layerValid = true;
    return fresh;
}

// An output keeps its value from its last one on: the new columns without a value of their own
// take the value before them.
void CPlotView::Hold(size_t trace, int from)
{
    std::vector<AnalogColumn>& columns = m_columns[trace];
    std::optional<uint16_t> held;
    // The column before the new ones may itself have been filled by Hold, so a value is carried on
    // from paint to paint without asking the history.
    if (from > 0 && columns[size_t(from - 1)].any) {
        held = columns[size_t(from - 1)].last;
    } else {
        // Where the first new column begins; the value one millisecond earlier is the one to carry
        // in. With 700 columns, from 697 and 86 ms a column, that is 258 ms before the end.
        const uint32_t start = m_layerFrame.end - uint32_t(m_layerFrame.columns - from) * m_layerFrame.columnMs;
        if (const std::optional<AnalogSample> before = m_history.At(m_traces[trace].channel, start - 1))
            held = before->raw;
    }
    for (size_t c = size_t(from); c < columns.size(); ++c) {
        AnalogColumn& col = columns[c];
        if (col.any) {
            held = col.last;
        } else if (held) {
            // A filled column holds the one value throughout and is dated at its own start. It
            // counts as having a value, so the next slide can go on from it.
            const uint32_t at = m_layerFrame.end - uint32_t(m_layerFrame.columns - int(c)) * m_layerFrame.columnMs;
            col = AnalogColumn{.any = true, .min = *held, .max = *held, .first = *held, .last = *held,
                               .firstMs = at, .lastMs = at};
        }
    }
}

// The values axis of this paint; true when it moved, so that the traces must be drawn again.
bool CPlotView::FitAxis()
{
    const int32_t low = m_low, high = m_high;
    m_low = 0;
    // The full scale is also what a fitted axis falls back on while no column has a value.
    m_high = FullScale();
    if (m_fit) {
        std::optional<int32_t> least, greatest;
        for (size_t i = 0; i < m_traces.size(); ++i) {
            const Trace& t = m_traces[i];
            for (const AnalogColumn& c : m_columns[i]) {
                if (!c.any)
                    continue;
                const int32_t a = Shown(t.channel, c.min, t.divide), b = Shown(t.channel, c.max, t.divide);
                least = std::min(least.value_or(a), a);
                greatest = std::max(greatest.value_or(b), b);
            }
        }
        if (least) {
            // Out to the grid's steps, a step above the greatest so that a flat trace has room.
            const int32_t step = ValueStep(std::max(1, *greatest - *least));
            // Values from 1234 to 1890 differ by 656, which gives a step of 200 and an axis from
            // 1200 to 2000. A flat trace at 500 gets a step of 1 and an axis from 500 to 501.
            m_low = *least / step * step;
            m_high = (*greatest / step + 1) * step;
        }
    }
    return m_low != low || m_high != high;
}

// Draws the columns from `from` on into the layer, the part of the layer there already cleared.
void CPlotView::DrawColumns(int from)
{
    const int height = m_layer.height();
    // The same mapping as YOf, but in rows of the layer, which are device pixels.
    const double scale = double(height - 1) / std::max(1, m_high - m_low);
    QPainter p(&m_layer);
    for (size_t i = 0; i < m_traces.size(); ++i) {
        const Trace& t = m_traces[i];
        const std::vector<AnalogColumn>& columns = m_columns[i];
        const bool hold = AnalogIsOutput(t.channel);
        const auto y = [&](uint16_t raw) {
            return int(std::lround((height - 1) - (Shown(t.channel, raw, t.divide) - m_low) * scale));
        };
        QPen pen(t.colour, 1);
        pen.setCosmetic(true);
        p.setPen(pen);
        // Within a gap of inputs the column before may lie further back than the one just left.
        int previous = -1;
        // Looks left for the last column with a value, so that new columns join on to what is
        // already drawn. The search ends once the distance exceeds kGapMs.
        for (int c = from - 1; c >= 0 && previous < 0; --c) {
            if (columns[size_t(c)].any)
                previous = c;
            else if (uint32_t(from - c) * m_layerFrame.columnMs > kGapMs)
                break;
        }
        for (int c = from; c < int(columns.size()); ++c) {
            const AnalogColumn& col = columns[size_t(c)];
            if (!col.any)
                continue;
            // Rows count downwards, so the greatest value gives the top.
            int top = y(col.max), bottom = y(col.min);
            // Outputs are joined across any distance, inputs only when the two samples nearest
            // each other are at most kGapMs apart.
            const bool joined = previous >= 0 && (hold || uint32_t(col.firstMs - columns[size_t(previous)].lastMs) <= kGapMs);
            if (joined) {
                const int before = y(columns[size_t(previous)].last);
                if (previous == c - 1) {
                    // Side by side: one band from the last value before to this column's range.
                    top = std::min(top, before);
                    bottom = std::max(bottom, before);
                } else {
                    // Empty columns lie between: a slanted line runs from the last value before to
                    // the first one here.
                    p.drawLine(QPoint(previous, before), QPoint(c, y(col.first)));
                }
            }
            // The added 1 makes a column with a single value one pixel high instead of empty.
            p.fillRect(c, top, 1, bottom - top + 1, t.colour);
            previous = c;
        }
    }
}

void CPlotView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QRect area = PlotArea();
    const Framing f = Frame();
    const int fresh = Reduce(f);
    // FitAxis stands first because it must run at each paint; behind the || it would be skipped
    // whenever all columns are fresh, and the axis would stay old.
    const bool redraw = FitAxis() || fresh == f.columns;
    const QSize size(f.columns, std::max(1, int(std::lround(area.height() * devicePixelRatioF()))));
    // A layer of another size cannot be slid, for instance after a change of height alone, which
    // leaves the columns as they were.
    if (redraw || m_layer.size() != size) {
        m_layer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_layer.fill(Qt::transparent);
        DrawColumns(0);
    } else if (fresh > 0) {
        for (int row = 0; row < m_layer.height(); ++row) {
            auto* line = reinterpret_cast<QRgb*>(m_layer.scanLine(row));
            // One column is one pixel of the layer, so each row moves left by fresh pixels. Source
            // and target overlap, which memmove allows. The freed pixels are cleared to
            // transparent, as DrawColumns expects.
            std::memmove(line, line + fresh, sizeof(QRgb) * size_t(f.columns - fresh));
            std::fill(line + (f.columns - fresh), line + f.columns, QRgb(0));
        }
        DrawColumns(f.columns - fresh);
    }
    // The grid is drawn before the layer, whose transparent parts let it show through behind the
    // traces.
    DrawGrid(p, area, f);
    p.drawImage(QRectF(area.left(), area.top(), area.width(), area.height()), m_layer);
    // A cursor that has left the shown time is kept but not drawn; the legend still gives the
    // values there.
    if (m_cursor && !TimeBefore(*m_cursor, f.end - f.span) && !TimeBefore(f.end, *m_cursor)) {
        const double x = XOf(*m_cursor);
        p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString age = AgeText(f.end - *m_cursor, f.span);
        const QFontMetrics fm(font());
        const int w = fm.horizontalAdvance(age);
        // Centred on the cursor line, but kept inside the widget at both edges.
        p.drawText(QPointF(std::clamp(x - w / 2.0, 0.0, double(width() - w)), fm.ascent() + 2), age);
    }
    if (m_traces.empty()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("Tick the channels to plot in the list"));
    }
    DrawLegend(p);
}

void CPlotView::DrawGrid(QPainter& p, const QRect& area, const Framing& f) const
{
    const QFontMetrics fm(font());
    const QColor grid = palette().color(QPalette::Mid).lighter(150);
    const QColor text = palette().color(QPalette::Text);
    const int32_t valueStep = ValueStep(m_high - m_low);
    // Starts at the first multiple of the step at or above m_low: 1250 with a step of 200 starts
    // at 1400.
    for (int32_t v = (m_low + valueStep - 1) / valueStep * valueStep; v <= m_high; v += valueStep) {
        const double y = YOf(v);
        p.setPen(grid);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(text);
        const QString label = QString::number(v);
        p.drawText(QPointF(area.left() - 4 - fm.horizontalAdvance(label), y + fm.ascent() / 2.0 - 1), label);
    }
    const uint32_t step = TimeStep(f.span);
    // The lines stand at fixed ages counted from the right edge, so they stay in place while the
    // traces move past them.
    for (uint32_t age = 0; age <= f.span; age += step) {
        const double x = area.right() + 1 - double(age) * area.width() / f.span;
        p.setPen(grid);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(text);
        const QString label = AgeText(age, f.span);
        const int w = fm.horizontalAdvance(label);
        p.drawText(QPointF(std::clamp(x - w / 2.0, 0.0, double(area.right() + 1 - w)), area.bottom() + fm.ascent() + 4), label);
    }
    p.setPen(text);
    p.drawRect(area);
}

void CPlotView::DrawLegend(QPainter& p) const
{
    const QRect legend = LegendArea();
    const QFontMetrics fm(font());
    const int line = fm.height() + 2;
    // Without a cursor the values are those at the newest time, uncut by the columns.
    const uint32_t at = m_cursor.value_or(m_endMs);
    int y = legend.top() + fm.height() + 4;
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QPointF(legend.left(), y - 4), m_cursor ? QStringLiteral("At the cursor") : QStringLiteral("Newest"));
    y += 2;
    const int valueWidth = fm.horizontalAdvance(QStringLiteral("655360"));
    for (size_t i = 0; i < m_traces.size(); ++i) {
        const Trace& t = m_traces[i];
        // When the next line does not fit, the rest is counted instead: stopping at index 7 of 10
        // traces gives "+3 more".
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
        // The name gets what the swatch and the widest value leave over and is shortened with dots
        // beyond that.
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
    // No check against the plot area here: TimeAt keeps the cursor in range when a drag leaves it.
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
