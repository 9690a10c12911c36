#pragma once
// A plot of analog channels over time, drawn with QPainter: a trace per channel with the newest
// time at the right edge, a grid labelled with values and times, a legend, and a cursor that
// reads every trace's value at one time. Each pixel column draws the least and the greatest value
// of its time, so a trace costs the same however many values lie behind it. Inputs are drawn
// from value to value, with a break where none came for a second; outputs hold their value
// until the next one.
#include <QColor>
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

    // The geometry that painting and the mouse share.
    QRect PlotArea() const;
    QRect LegendArea() const;
    double XOf(uint32_t ms) const;
    uint32_t TimeAt(int x) const;
    double YOf(int32_t shown) const;
    // The greatest value any trace can show.
    int32_t FullScale() const;
    // The values axis as the last paint drew it.
    int32_t Low() const { return m_low; }
    int32_t High() const { return m_high; }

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
    void Reduce(const QRect& area);
    void FitAxis();
    void DrawGrid(QPainter& p, const QRect& area) const;
    void DrawTrace(QPainter& p, const QRect& area, size_t index);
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
    // Per trace, one column per pixel of the plot's width, and the value held from before the
    // span (outputs); kept between paints.
    std::vector<std::vector<AnalogColumn>> m_columns;
    std::vector<std::optional<uint16_t>> m_before;
};
