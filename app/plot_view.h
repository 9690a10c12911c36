#pragma once
// A plot of analog channels over time, drawn with QPainter: a trace per channel with the newest
// time at the right edge, a grid labelled with values and times, a legend, and a cursor that
// reads every trace's value at one time. Each device pixel column stands for a fixed stretch of
// time and draws the least and the greatest value of it, so a trace costs the same however many
// values lie behind it; the traces are kept in a picture that moves left as time passes, and
// only the columns that came since the last paint are worked out and drawn. Inputs are drawn
// from value to value, with a break where none came for a second; outputs hold their value
// until the next one.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "monitor/analog_history.h"

class CPlotView : public QWidget {
    Q_OBJECT
public:
    struct Trace {
        int channel = 0; // of the history
        QString name;
        QColor colour;
        int32_t divide = 1; // the divisor the main window shows the channel with
    };

    explicit CPlotView(const AnalogHistory& history, QWidget* parent = nullptr);

    void SetTraces(std::vector<Trace> traces);
    const std::vector<Trace>& Traces() const { return m_traces; }
    // The time shown: the span that ends at endMs (the history's clock).
    void SetTime(uint32_t endMs, uint32_t spanMs);
    uint32_t EndMs() const { return m_endMs; }
    uint32_t SpanMs() const { return m_spanMs; }
    void SetCursor(std::optional<uint32_t> ms);
    std::optional<uint32_t> Cursor() const { return m_cursor; }
    // Values axis from 0 to full scale, or fitted to the values shown.
    void SetFit(bool fit);
    bool Fit() const { return m_fit; }

    // The geometry that painting and the mouse share. The time shown is a whole number of
    // milliseconds a device pixel column, so it runs back from the last whole column's end and
    // can be a little longer than the span asked for.
    QRect PlotArea() const;
    struct Framing {
        int columns = 1;       // device pixel columns of the plot area
        uint32_t columnMs = 1; // the time one column stands for
        uint32_t end = 0;      // the end of the newest column
        uint32_t span = 1;     // columns x columnMs
    };
    Framing Frame() const;
    QRect LegendArea() const;
    double XOf(uint32_t ms) const;
    uint32_t TimeAt(int x) const;
    double YOf(int32_t shown) const;
    // The greatest value any trace can show.
    int32_t FullScale() const;
    // The values axis as the last paint drew it.
    int32_t Low() const { return m_low; }
    int32_t High() const { return m_high; }
    // The history changed other than by new values: the next paint works every column out again.
    void Invalidate() { m_layerValid = false; }

    // What a trace shows at a time: the newest value at or before it, divided as the window does.
    std::optional<int32_t> ValueAt(const Trace& trace, uint32_t ms) const;
    static int32_t Shown(int channel, uint16_t raw, int32_t divide);
    static QColor Colour(int channel);

signals:
    void CursorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QSize sizeHint() const override { return {900, 480}; }
    QSize minimumSizeHint() const override { return {360, 200}; }

private:
    // Brings the columns up to the framing; returns the columns that are new at the right
    // (all of them when they were worked out again).
    int Reduce(const Framing& f);
    void Hold(size_t trace, int from);
    bool FitAxis();
    void DrawColumns(int from);
    void DrawGrid(QPainter& p, const QRect& area, const Framing& f) const;
    void DrawLegend(QPainter& p) const;
    void PlaceCursor(int x);

    const AnalogHistory& m_history;
    std::vector<Trace> m_traces;
    uint32_t m_endMs = 0;
    uint32_t m_spanMs = 10000;
    std::optional<uint32_t> m_cursor;
    bool m_fit = false;
    int32_t m_low = 0;
    int32_t m_high = 65535;
    // Per trace one column per device pixel of the plot's width, of the framing the layer shows.
    std::vector<std::vector<AnalogColumn>> m_columns;
    QImage m_layer; // the traces on a transparent ground, one device pixel a column
    Framing m_layerFrame;
    std::vector<std::pair<int, int32_t>> m_layerTraces; // channel and divisor of each trace drawn
    bool m_layerValid = false;
};
