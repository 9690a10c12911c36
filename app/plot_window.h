#pragma once
// The "Plot" window: the analog inputs and outputs over the last 10 s to 10 min, the channels
// ticked in a list by the names the main window shows, scaled by its divisors, with a legend, a
// cursor, pause and saving as PNG and CSV. It records from the incoming-value seam: every analog
// value the window shows goes into a fixed ring per channel, from the plot's first opening on,
// also while it is closed, so that opening it again shows the minutes before.
#include <QDateTime>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "dispatch/incoming.h"
#include "monitor/analog_history.h"

class CPlotView;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QTimer;

class CPlotWindow : public QWidget, private ValueListener {
    Q_OBJECT
public:
    // The spans offered, in seconds.
    static constexpr int kSpans[] = {10, 30, 60, 120, 300, 600};

    // names(channel) is the channel's name as the main window shows it.
    CPlotWindow(IncomingDispatch& incoming, std::function<QString(int channel)> names, QWidget* parent = nullptr);
    ~CPlotWindow() override;

    // The names after a description file was loaded.
    void RefreshNames();
    void SetTicked(int channel, bool ticked);
    bool Ticked(int channel) const;
    void SetSpanSeconds(int seconds);
    int SpanSeconds() const;
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // The values axis fitted to the values shown rather than from 0 to full scale.
    void SetFit(bool fit);
    // Draws what there is now; the window's timer calls it while it shows.
    void Refresh();

    // The plot as a picture; the shown span's values of the ticked channels as CSV with the
    // header time,ms,channel,name,raw,value, oldest first. False, with the reason, on failure.
    bool SavePng(const QString& path, QString* error = nullptr) const;
    bool SaveCsv(const QString& path, QString* error = nullptr) const;

    // The history's clock: milliseconds since the plot was made.
    uint32_t NowMs() const;
    const AnalogHistory& History() const { return *m_history; }
    // For a benchmark that fills in minutes it did not wait for.
    AnalogHistory& MutableHistory() { return *m_history; }
    CPlotView* View() const { return m_view; }
    QListWidget* Channels() const { return m_channels; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BoardValue(const VarValue& v) override;
    void OperatorValue(const VarValue& v) override;
    void Record(const VarValue& v);
    void UpdateTraces();
    void Save(bool png);

    IncomingDispatch& m_incoming;
    std::function<QString(int)> m_names;
    std::unique_ptr<AnalogHistory> m_history;
    QElapsedTimer m_clock;
    QDateTime m_startedAt;
    CPlotView* m_view = nullptr;
    QListWidget* m_channels = nullptr;
    QComboBox* m_span = nullptr;
    QCheckBox* m_fit = nullptr;
    QPushButton* m_pause = nullptr;
    QTimer* m_timer = nullptr;
    bool m_paused = false;
};
