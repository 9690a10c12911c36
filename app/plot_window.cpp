/*
 * Records analog values as they arrive and draws a chosen stretch of them, with controls for
 * channels, span, fit and pause. The listener callbacks stamp each analog value with the window's
 * own clock and add it to the history, whether the window is visible, hidden or paused. Refresh
 * moves the view's end time along and is driven by a timer that runs only between show and hide.
 * The check marks in the channel list decide what is drawn: UpdateTraces rebuilds the view's
 * traces from them. Saving reads its time range and traces back from the view, so a paused plot is
 * saved as it stands.
 */
#include "app/plot_window.h"

#include "app/plot_view.h"
#include "app/save_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

constexpr int kFastestRefreshMs = 100;
constexpr int kSlowestRefreshMs = 1000;
constexpr int kDefaultSpanSeconds = 60;

QString ChannelTag(int channel)
{
    // Outputs follow the inputs in the channel numbering, so channel kAnalogInputs is tagged AO0.
    return AnalogIsOutput(channel) ? QStringLiteral("AO%1").arg(channel - kAnalogInputs) : QStringLiteral("AI%1").arg(channel);
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
QString CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Quotes inside the field are doubled before the outer pair is added: a"b becomes "a""b". The
    // other way round would double the outer quotes too.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

CPlotWindow::CPlotWindow(IncomingDispatch& incoming, std::function<QString(int)> names, QWidget* parent)
    : QWidget(parent, Qt::Window), m_incoming(incoming), m_names(std::move(names)),
      m_history(std::make_unique<AnalogHistory>()), m_startedAt(QDateTime::currentDateTime())
{
    // History times count from here. m_startedAt was read just before, so adding a sample's
    // milliseconds to it gives the wall-clock time that SaveCsv writes.
    m_clock.start();
    setWindowTitle(QStringLiteral("Plot"));
    setAccessibleName(windowTitle());

    m_channels = new QListWidget(this);
    m_channels->setAccessibleName(QStringLiteral("Channels"));
    // One row per channel in channel order, so SetTicked and Ticked can use the channel number as
    // the row. itemChanged is connected further down, so filling the list triggers nothing.
    for (int c = 0; c < kAnalogChannels; ++c) {
        auto* item = new QListWidgetItem(m_channels);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, c);
        QPixmap swatch(12, 12);
        swatch.fill(CPlotView::Colour(c));
        item->setIcon(QIcon(swatch));
    }
    m_view = new CPlotView(*m_history, this);
    // Needs the view to exist, because it ends in UpdateTraces, which hands the traces to the
    // view.
    RefreshNames();
    m_span = new QComboBox(this);
    for (int seconds : kSpans)
        m_span->addItem(seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg(seconds / 60),
                        seconds);
    auto* spanLabel = new QLabel(QStringLiteral("&Span:"), this);
    spanLabel->setBuddy(m_span);
    m_fit = new QCheckBox(QStringLiteral("&Fit values"), this);
    m_pause = new QPushButton(QStringLiteral("&Pause"), this);
    m_pause->setCheckable(true);
    auto* savePng = new QPushButton(QStringLiteral("Save P&NG..."), this);
    auto* saveCsv = new QPushButton(QStringLiteral("Save &CSV..."), this);
    auto* hint = new QLabel(QStringLiteral("Click the plot for the cursor, double-click to remove it"), this);
    hint->setForegroundRole(QPalette::PlaceholderText);

    auto* tools = new QHBoxLayout;
    tools->addWidget(spanLabel);
    tools->addWidget(m_span);
    tools->addWidget(m_fit);
    tools->addWidget(m_pause);
    tools->addWidget(hint, 1);
    tools->addWidget(savePng);
    tools->addWidget(saveCsv);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_channels);
    splitter->addWidget(m_view);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({170, 900});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(splitter, 1);

    connect(m_channels, &QListWidget::itemChanged, this, [this] { UpdateTraces(); });
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(m_pause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
    connect(m_fit, &QCheckBox::toggled, this, [this](bool on) { SetFit(on); });
    connect(savePng, &QPushButton::clicked, this, [this] { Save(true); });
    connect(saveCsv, &QPushButton::clicked, this, [this] { Save(false); });

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    // The timer must exist by now: this ends in Refresh, which sets the timer's interval.
    SetSpanSeconds(kDefaultSpanSeconds);
    resize(1100, 560);
    m_incoming.SetValueListener(this);
}

CPlotWindow::~CPlotWindow()
{
    // Unregisters only if this window is still the listener, so that one set in its place later
    // stays registered.
    if (m_incoming.Listener() == this)
        m_incoming.SetValueListener(nullptr);
}

uint32_t CPlotWindow::NowMs() const
{
    // The narrowing makes the clock wrap to 0 after 2^32 ms, a little over 49 days, so the
    // distance between two times has to be taken as an unsigned difference.
    return uint32_t(m_clock.elapsed());
}

void CPlotWindow::BoardValue(const VarValue& v)
{
    Record(v);
}

void CPlotWindow::OperatorValue(const VarValue& v)
{
    Record(v);
}

void CPlotWindow::Record(const VarValue& v)
{
    // A negative channel marks a value that is not analog; it is dropped. Of the others the low 16
    // bits are kept.
    const int channel = AnalogChannelOf(v.id);
    if (channel >= 0)
        m_history->Add(channel, NowMs(), uint16_t(v.value));
}

void CPlotWindow::RefreshNames()
{
    // setText emits itemChanged, which would rebuild the traces once for each row. With the
    // signals blocked, the single UpdateTraces at the end does it once, after every name is set.
    const QSignalBlocker quiet(m_channels);
    for (int row = 0; row < m_channels->count(); ++row) {
        QListWidgetItem* item = m_channels->item(row);
        const int channel = item->data(Qt::UserRole).toInt();
        const QString tag = ChannelTag(channel);
        QString name = m_names ? m_names(channel).trimmed() : QString();
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        // A name that only repeats the tag is shown once: for channel 0, "AI0:" loses its colon
        // and gives "AI0", while "Pressure:" gives "AI0 Pressure".
        item->setText(name.isEmpty() || name == tag ? tag : tag + QLatin1Char(' ') + name);
    }
    UpdateTraces();
}

void CPlotWindow::SetTicked(int channel, bool ticked)
{
    // A channel out of range is ignored. A changed check mark emits itemChanged, which updates the
    // traces.
    if (channel >= 0 && channel < m_channels->count())
        m_channels->item(channel)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

bool CPlotWindow::Ticked(int channel) const
{
    return channel >= 0 && channel < m_channels->count() && m_channels->item(channel)->checkState() == Qt::Checked;
}

void CPlotWindow::SetSpanSeconds(int seconds)
{
    const int at = m_span->findData(seconds);
    // A span that is not among the offered ones leaves the selection as it was.
    if (at >= 0)
        m_span->setCurrentIndex(at);
    Refresh();
}

int CPlotWindow::SpanSeconds() const
{
    return m_span->currentData().toInt();
}

void CPlotWindow::SetPaused(bool paused)
{
    // The picture holds what there is at the moment of pausing.
    if (paused && !m_paused)
        m_view->SetTime(NowMs(), uint32_t(SpanSeconds()) * 1000);
    // Must be set before the button is touched. setChecked emits toggled, which calls SetPaused
    // again; that nested call finds both the state and the button already in agreement and goes no
    // deeper.
    m_paused = paused;
    if (m_pause->isChecked() != paused)
        m_pause->setChecked(paused);
    m_pause->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
    Refresh();
}

void CPlotWindow::SetFit(bool fit)
{
    // Called from the box's own toggled signal as well, where the states already agree; from other
    // callers this brings the box in line.
    if (m_fit->isChecked() != fit)
        m_fit->setChecked(fit);
    m_view->SetFit(fit);
}

// Builds the whole list anew, in row order. Each trace holds a copy of the divisor valid at this
// moment, so a changed divisor shows only after the next call.
void CPlotWindow::UpdateTraces()
{
    std::vector<CPlotView::Trace> traces;
    for (int row = 0; row < m_channels->count(); ++row) {
        const QListWidgetItem* item = m_channels->item(row);
        if (item->checkState() != Qt::Checked)
            continue;
        const int channel = item->data(Qt::UserRole).toInt();
        traces.push_back({.channel = channel,
                          .name = item->text(),
                          .colour = CPlotView::Colour(channel),
                          .divide = AnalogIsOutput(channel) ? m_incoming.AODivide() : m_incoming.AIDivide()});
    }
    m_view->SetTraces(std::move(traces));
}

void CPlotWindow::Refresh()
{
    const uint32_t spanMs = uint32_t(SpanSeconds()) * 1000;
    // While running, the end follows the clock. While paused, the end stays put and only a newly
    // chosen span is applied, so a longer span reaches further back from the same moment.
    if (!m_paused)
        m_view->SetTime(NowMs(), spanMs);
    else if (m_view->SpanMs() != spanMs)
        m_view->SetTime(m_view->EndMs(), spanMs);
    // The divisors may have come from a description file meanwhile.
    UpdateTraces();
    // Redrawing more often than the time of a pixel column changes nothing.
    const int columnMs = int(spanMs / uint32_t(std::max(1, m_view->PlotArea().width())));
    // With a plot 900 pixels wide, 60 s gives 66 ms a column, raised to 100 ms; 600 s gives 666
    // ms, used as it is. The width is taken as at least 1 to avoid dividing by zero before the
    // plot has a size.
    m_timer->setInterval(std::clamp(columnMs, kFastestRefreshMs, kSlowestRefreshMs));
}

void CPlotWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Brings in what was recorded while hidden and sets the interval before the timer starts.
    Refresh();
    m_timer->start();
}

void CPlotWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

bool CPlotWindow::SavePng(const QString& path, QString* error) const
{
    // The format is given explicitly, so the file is a PNG whatever its extension.
    if (m_view->grab().save(path, "PNG"))
        return true;
    if (error)
        *error = QStringLiteral("the picture could not be written");
    return false;
}

bool CPlotWindow::SaveCsv(const QString& path, QString* error) const
{
    const uint32_t end = m_view->EndMs();
    // Early on this wraps below zero, on purpose: with end 5000 and span 60000, from is 2^32 -
    // 55000.
    const uint32_t from = end - m_view->SpanMs();
    // Oldest first across the channels; one channel's values keep their order.
    std::vector<std::tuple<int64_t, size_t, AnalogSample>> rows;
    const std::vector<CPlotView::Trace>& traces = m_view->Traces();
    for (size_t t = 0; t < traces.size(); ++t)
        m_history->Each(traces[t].channel, from, end, [&](const AnalogSample& s) {
            // The unsigned difference undoes that wrap: a sample at 1000 gets offset 56000. Read
            // as signed, a time slightly before from would be a small negative number and sort
            // first, not last.
            rows.emplace_back(int64_t(int32_t(s.ms - from)), t, s);
        });
    // Rows were added trace by trace, so the sort has to be stable: samples with equal offsets
    // stay in trace order, and those of one trace in the order Each gave them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    QByteArray text = "time,ms,channel,name,raw,value\n";
    for (const auto& [offset, t, s] : rows) {
        const CPlotView::Trace& trace = traces[t];
        const QString when = m_startedAt.addMSecs(qint64(s.ms)).toString(Qt::ISODateWithMs);
        // Writes both the raw number and the one the plot shows, the latter with the divisor
        // stored in the trace. Only the name can contain separators, so only it goes through
        // CsvField.
        text += (when + QLatin1Char(',') + QString::number(s.ms) + QLatin1Char(',') + ChannelTag(trace.channel) +
                 QLatin1Char(',') + CsvField(trace.name) + QLatin1Char(',') + QString::number(s.raw) +
                 QLatin1Char(',') + QString::number(CPlotView::Shown(trace.channel, s.raw, trace.divide)) +
                 QLatin1Char('\n'))
                    .toUtf8();
    }
    return WriteTextFile(path, text, error);
}

// Both branches differ only in title, suggested name, filter and writer; the writers share the
// path and error signature the dialog helper is given.
void CPlotWindow::Save(bool png)
{
    if (png)
        SaveWithDialog(this, QStringLiteral("Save the plot as a picture"), QStringLiteral("plot.png"),
                       QStringLiteral("PNG pictures (*.png);;All files (*)"),
                       [this](const QString& path, QString* error) { return SavePng(path, error); });
    else
        SaveWithDialog(this, QStringLiteral("Save the plotted values"), QStringLiteral("plot.csv"),
                       QStringLiteral("CSV files (*.csv);;All files (*)"),
                       [this](const QString& path, QString* error) { return SaveCsv(path, error); });
}
