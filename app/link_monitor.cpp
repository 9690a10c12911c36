/*
 * A window that shows the link's statistics and a log of its frames. While it is shown, a timer
 * reads the statistics at each tick and, less often, moves frames from the tap into FrameLogModel,
 * a ring that drops its oldest rows when full. FrameFilterModel picks the rows that name a
 * variable, and the list draws them through FrameLineDelegate. The tap exists only from show to
 * hide, so code that uses it must allow for its absence. Saving and counting go through the
 * filter, and so cover what the list holds, not the whole log.
 */
#include "app/link_monitor.h"

#include "app/fixed_pitch_text.h"
#include "app/save_file.h"
#include "monitor/frame_text.h"
#include "monitor/stats_text.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QPushButton>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRefreshMs = 250;
// The log takes the tap's frames at every fourth refresh: at the poll's 200 frames a second every
// row of the list is new each time and nobody reads it faster. A take costs about the same
// whatever it brings (the list and its filter follow the rows that leave and arrive): twice a
// second cost a full log about 1.5% of a core, once a second about 0.7%.
constexpr unsigned kLogEvery = 4;
constexpr uint64_t kRecentUseMicros = 1000000;
constexpr int kStatColumns = 3;

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

QString ValueText(const StatsItem& item)
{
    return Text(item.unit.empty() ? item.value : item.value + " " + item.unit);
}

void SetIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

constexpr int kCellGap = 12;

// Draws a row's line in the view's fixed-pitch font, only the characters the viewport shows:
// at the poll's rate every row of a screen is new at each refresh, and a line of twenty values is
// several hundred characters long.
class FrameLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QColor background = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
        // Only the drawn characters get a background from the tiles, so a selected row is filled
        // over its whole width first; other rows rely on the view's own background.
        if (selected)
            painter->fillRect(option.rect, background);
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const double pitch = m_text.Pitch(option.font, dpr);
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const QRect shown = view ? option.rect.intersected(view->viewport()->rect()) : option.rect;
        // The first character at least partly in view: with the row scrolled 73 pixels and a pitch
        // of 7, (73 - 3) / 7 = 10.
        const int first = std::max(0, int((shown.left() - option.rect.left() - kTextMargin) / pitch));
        // The two extra characters make up for the dropped fraction and for one cut at the left
        // edge: 100 pixels at a pitch of 7 can touch 16 characters, not 14. Draw trims what runs
        // past the line's end.
        const int count = int(shown.width() / pitch) + 2;
        const QString line = index.data().toString();
        m_widest = std::max(m_widest, qsizetype(line.size()));
        m_text.Draw(*painter, QPointF(option.rect.left() + kTextMargin + first * pitch, option.rect.top() + 1), line,
                    first, count, option.font, option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text),
                    background, dpr);
    }

    // As wide as the widest line drawn yet: the rows are all one size to the view, and a width
    // that went up and down with the lines would bring the horizontal scroll bar and a new
    // layout with it at every refresh.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics fm(option.font);
        const double pitch = m_text.Pitch(option.font, option.widget ? option.widget->devicePixelRatioF() : 1.0);
        m_widest = std::max(m_widest, qsizetype(index.data().toString().size()));
        return QSize(2 * kTextMargin + int(std::ceil(m_widest * pitch)), fm.height() + 2);
    }

private:
    static constexpr int kTextMargin = 3;
    mutable FixedPitchText m_text;
    mutable qsizetype m_widest = 0;
};

} // namespace

// All slots are allocated here; afterwards Append and Clear only overwrite slots and move m_first
// and m_count.
FrameLogModel::FrameLogModel(QObject* parent)
    : QAbstractListModel(parent), m_frames(size_t(kCapacity))
{
}

int FrameLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant FrameLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_count)
        return {};
    if (role != Qt::DisplayRole)
        return {};
    return Text(FrameLine(Frame(index.row())));
}

// Row 0 is the oldest frame, in slot m_first. In a ring of 10 with m_first at 8, row 3 is in slot
// 1. The row isn't checked here: it must lie below m_count, or a stale slot is returned.
const TapFrame& FrameLogModel::Frame(int row) const
{
    return m_frames[size_t((m_first + row) % kCapacity)];
}

void FrameLogModel::Append(const std::vector<TapFrame>& frames)
{
    if (frames.empty())
        return;
    const TapFrame* from = frames.data();
    // Of a batch larger than the whole ring only the newest frames are kept.
    int n = int(std::min<size_t>(frames.size(), size_t(kCapacity)));
    from += frames.size() - size_t(n);
    // The oldest rows leave before the new ones are written, because the new frames land in their
    // slots. In a ring of 10 that holds 8 from slot 0, 5 more drop 3: m_first becomes 3, m_count
    // 5, and the new frames go to slots 8, 9, 0, 1 and 2.
    if (const int drop = m_count + n - kCapacity; drop > 0) {
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        m_first = (m_first + drop) % kCapacity;
        m_count -= drop;
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), m_count, m_count + n - 1);
    for (int i = 0; i < n; ++i)
        m_frames[size_t((m_first + m_count + i) % kCapacity)] = from[i];
    // Frames and count must be in place before endInsertRows, as the filter model reads the new
    // rows when it is told of them.
    m_count += n;
    endInsertRows();
}

// The frames stay in their slots but no row leads to them any more. A reset also makes the filter
// and the view drop their indexes.
void FrameLogModel::Clear()
{
    beginResetModel();
    m_first = 0;
    m_count = 0;
    endResetModel();
}

// The filter reads frames straight from the log by source row, so the log must remain its source
// model.
FrameFilterModel::FrameFilterModel(FrameLogModel* log, QObject* parent)
    : QSortFilterProxyModel(parent), m_log(log)
{
    setSourceModel(log);
}

void FrameFilterModel::SetText(const QString& text)
{
    const std::string wanted = text.trimmed().toStdString();
    // Spaces typed around the name change nothing, which spares a pass over the full log.
    if (wanted == m_text)
        return;
    m_text = wanted;
    invalidateFilter();
}

bool FrameFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    return m_text.empty() || FrameNamesVariable(m_log->Frame(sourceRow), m_text);
}

StatsPanel::StatsPanel(const std::vector<QString>& captions, QWidget* parent)
    : QWidget(parent)
{
    for (const QString& caption : captions) {
        Cell cell{caption + QStringLiteral(":"), QStringLiteral("-"), QStaticText(), QStaticText()};
        cell.captionText.setText(cell.caption);
        cell.captionText.setTextFormat(Qt::PlainText);
        cell.valueText.setText(cell.value);
        cell.valueText.setTextFormat(Qt::PlainText);
        m_cells.push_back(cell);
    }
    // paintEvent fills the whole exposed area itself, so Qt need not clear it first. A change
    // there must keep that fill, or old text would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Link statistics"));
    Measure();
}

void StatsPanel::Measure()
{
    const QFontMetrics fm(font());
    m_captionWidth = 0;
    for (const Cell& c : m_cells)
        m_captionWidth = std::max(m_captionWidth, fm.horizontalAdvance(c.caption));
    // Sized for a long sample instead of the current values, so that cells keep their places while
    // numbers grow, and SetValues can repaint single cells without a new layout.
    m_valueWidth = fm.horizontalAdvance(QStringLiteral("000000000000 ms"));
    m_line = fm.height() + 4;
    updateGeometry();
}

void StatsPanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        Measure();
    QWidget::changeEvent(event);
}

// Items run along the rows, three to a row. With captions 100 wide and values 90, a cell takes 100
// + 6 + 90 + 12 = 208, so item 4 is in column 1 of row 1 and its value starts at 208 + 106 = 314.
QRect StatsPanel::ValueRect(size_t item) const
{
    const int cellWidth = m_captionWidth + 6 + m_valueWidth + kCellGap;
    const int column = int(item % kStatColumns);
    const int row = int(item / kStatColumns);
    return QRect(column * cellWidth + m_captionWidth + 6, row * m_line, m_valueWidth, m_line);
}

QSize StatsPanel::sizeHint() const
{
    // Rounded up, so a last row that is partly filled counts: 10 items need 4 rows.
    const int rows = int((m_cells.size() + kStatColumns - 1) / kStatColumns);
    return QSize(kStatColumns * (m_captionWidth + 6 + m_valueWidth + kCellGap), rows * m_line);
}

void StatsPanel::SetValues(const std::vector<QString>& values)
{
    bool changed = false;
    // Values are matched to cells by position. Surplus values are ignored, and cells without a new
    // value keep the old one.
    for (size_t i = 0; i < values.size() && i < m_cells.size(); ++i) {
        if (m_cells[i].value == values[i])
            continue;
        m_cells[i].value = values[i];
        m_cells[i].valueText.setText(values[i]);
        update(ValueRect(i));
        changed = true;
    }
    if (!changed)
        return;
    QString description;
    for (const Cell& c : m_cells)
        description += (description.isEmpty() ? QString() : QStringLiteral("; ")) + c.caption + QLatin1Char(' ') + c.value;
    setAccessibleDescription(description);
}

void StatsPanel::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), palette().color(backgroundRole()));
    p.setPen(palette().color(QPalette::WindowText));
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const QRect value = ValueRect(i);
        const QRect caption(value.left() - m_captionWidth - 6, value.top(), m_captionWidth, value.height());
        // The exposed rectangle bounds all the changed cells, so unchanged ones between them have
        // just been filled over too; every cell that touches it is drawn again.
        if (event->rect().intersects(caption))
            p.drawStaticText(caption.topLeft() + QPoint(0, 2), m_cells[i].captionText);
        if (event->rect().intersects(value))
            p.drawStaticText(value.topLeft() + QPoint(0, 2), m_cells[i].valueText);
    }
}

CLinkMonitor::CLinkMonitor(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Link monitor"));
    setAccessibleName(windowTitle());

    std::vector<QString> captions;
    // Empty statistics are enough here: only the labels and keys are used. ShowStats relies on
    // StatsItems giving the same items in the same order for real readings.
    for (const StatsItem& item : StatsItems(LinkStats{})) {
        captions.push_back(Text(item.label));
        m_statKeys.push_back(item.key);
    }
    // Not from StatsItems: ShowStats works it out and finds it as the last item, so it must stay
    // at the end.
    captions.push_back(QStringLiteral("Line use, last second"));
    m_statKeys.push_back("line_use_last_second");
    auto* statsBox = new QGroupBox(QStringLiteral("Link statistics"), this);
    m_stats = new StatsPanel(captions, statsBox);
    auto* statsLayout = new QVBoxLayout(statsBox);
    statsLayout->addWidget(m_stats);
    const QFontMetrics fm(font());

    m_pause = new QPushButton(QStringLiteral("&Pause"), this);
    m_pause->setCheckable(true);
    auto* clear = new QPushButton(QStringLiteral("&Clear"), this);
    auto* save = new QPushButton(QStringLiteral("&Save..."), this);
    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setPlaceholderText(QStringLiteral("a variable's name, e.g. IO_DIG_IN[2]"));
    m_filterEdit->setClearButtonEnabled(true);
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    filterLabel->setBuddy(m_filterEdit);
    m_counts = new QLabel(this);
    // A fixed size keeps the changing text from causing a new layout of the window.
    m_counts->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * 90, fm.height() + 2);
    m_counts->setAutoFillBackground(true);

    m_log = new FrameLogModel(this);
    m_filter = new FrameFilterModel(m_log, this);
    m_view = new QListView(this);
    m_view->setModel(m_filter);
    // The view then measures one row for all instead of asking for the size of each row of the
    // log.
    m_view->setUniformItemSizes(true);
    // A view does not own its delegate, so the delegate is made the view's child to be deleted
    // with it.
    m_view->setItemDelegate(new FrameLineDelegate(m_view));
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setAccessibleName(QStringLiteral("Frames"));

    auto* tools = new QHBoxLayout;
    tools->addWidget(m_pause);
    tools->addWidget(clear);
    tools->addWidget(filterLabel);
    tools->addWidget(m_filterEdit, 1);
    tools->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(statsBox);
    layout->addLayout(tools);
    layout->addWidget(m_counts);
    layout->addWidget(m_view, 1);

    connect(m_pause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
    connect(clear, &QPushButton::clicked, this, [this] { ClearLog(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_filterEdit, &QLineEdit::textChanged, this, [this](const QString& text) { SetFilter(text); });

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        ShowStats(LinkStatsRead());
        // Ticks 0, 4, 8 and so on take frames, once a second at 250 ms a tick.
        if (m_ticks++ % kLogEvery == 0)
            TakeFrames();
    });
    resize(960, 640);
    ShowStats(LinkStatsRead());
    ShowCounts();
}

CLinkMonitor::~CLinkMonitor() = default;

void CLinkMonitor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt also sends a show event when a minimised window is restored; a tap that is already there
    // is kept, with the frames it holds.
    if (!m_tap)
        m_tap = std::make_unique<TapListener>();
    m_timer->start();
    Refresh();
}

void CLinkMonitor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing is kept for a window that is closed.
    m_timer->stop();
    // The rows already logged stay, but frames that pass until the next show are not logged.
    m_tap.reset();
}

void CLinkMonitor::Refresh()
{
    ShowStats(LinkStatsRead());
    TakeFrames();
}

void CLinkMonitor::TakeFrames()
{
    if (!m_tap)
        return;
    m_taken.clear();
    m_tap->Take(m_taken);
    // The tap is emptied during a pause as well; its frames are counted and dropped, so resuming
    // does not bring a backlog.
    if (m_paused) {
        m_notLogged += m_taken.size();
    } else if (!m_taken.empty()) {
        QScrollBar* bar = m_view->verticalScrollBar();
        // Read before Append, which can raise the bar's maximum and make a view at its end look
        // scrolled back.
        m_follow = bar->value() >= bar->maximum();
        // Scrolled back: the frame at the top stays at the top while older ones leave the log.
        uint64_t topNumber = 0;
        if (!m_follow) {
            const QModelIndex top = m_view->indexAt(QPoint(1, 1));
            if (top.isValid())
                topNumber = m_log->Frame(m_filter->mapToSource(top).row()).number;
        }
        m_log->Append(m_taken);
        if (m_follow) {
            m_view->scrollToBottom();
        } else if (topNumber != 0) {
            // Finds the first listed frame whose number is not below the old top's, which needs
            // numbers that rise along the log. If 44 was at the top and has left, and 47 is the
            // next listed, 47 takes its place. With no such row, low ends at the row count and the
            // view is left alone.
            int low = 0, high = m_filter->rowCount();
            while (low < high) {
                const int mid = low + (high - low) / 2;
                if (m_log->Frame(m_filter->mapToSource(m_filter->index(mid, 0)).row()).number < topNumber)
                    low = mid + 1;
                else
                    high = mid;
            }
            if (low < m_filter->rowCount())
                m_view->scrollTo(m_filter->index(low, 0), QAbstractItemView::PositionAtTop);
        }
    }
    ShowCounts();
}

void CLinkMonitor::ShowStats(const LinkStats& stats)
{
    std::vector<QString> values;
    for (const StatsItem& item : StatsItems(stats))
        values.push_back(stats.connection == 0 ? QStringLiteral("-") : ValueText(item));
    // Between two measurements the last result is shown again, read back from the panel.
    QString recent = m_stats->Value(m_statKeys.size() - 1);
    // The first reading, another connection or a clock that has gone back starts a new span. The
    // clock test also keeps the subtraction below from being taken below zero.
    if (!m_second || m_second->connection != stats.connection || stats.micros < m_second->micros) {
        m_second = stats;
        recent = QStringLiteral("-");
    } else if (stats.micros - m_second->micros >= kRecentUseMicros) {
        // The use is taken over the span since m_second, which then moves up to this reading. With
        // readings 250 ms apart, those at 250, 500 and 750 ms leave the figure alone and the one
        // at 1000 ms renews it.
        recent = QString::number(LineUsePercent(*m_second, stats), 'f', 1) + QStringLiteral(" %");
        m_second = stats;
    }
    values.push_back(recent);
    m_stats->SetValues(values);
}

void CLinkMonitor::ShowCounts()
{
    QString text = QStringLiteral("%1 of %2 frames shown").arg(m_filter->rowCount()).arg(m_log->rowCount());
    // There is no tap before the first show or after a hide, and then no loss is reported.
    if (m_tap && m_tap->Lost() > 0)
        text += QStringLiteral("; %1 lost (the window did not keep up)").arg(m_tap->Lost());
    if (m_notLogged > 0)
        text += QStringLiteral("; %1 passed while paused").arg(m_notLogged);
    SetIfChanged(m_counts, text);
}

void CLinkMonitor::SetPaused(bool paused)
{
    m_paused = paused;
    // setChecked emits toggled, which calls this method again with the same value; the comparison
    // ends the loop. It also keeps the button right when the call does not come from it.
    if (m_pause->isChecked() != paused)
        m_pause->setChecked(paused);
    m_pause->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
}

void CLinkMonitor::ClearLog()
{
    m_log->Clear();
    // Only clearing resets this count, resuming does not. The number of lost frames belongs to the
    // tap and is not touched.
    m_notLogged = 0;
    ShowCounts();
}

void CLinkMonitor::SetFilter(const QString& text)
{
    // setText emits textChanged, which calls this method again; that inner call finds the text
    // equal and sets the filter, and the outer one then changes nothing more.
    if (m_filterEdit->text() != text)
        m_filterEdit->setText(text);
    m_filter->SetText(text);
    // m_follow is what the last append found, so a list that followed the newest frame still shows
    // its end after the filter changes its length.
    if (m_follow)
        m_view->scrollToBottom();
    ShowCounts();
}

// Keys and panel values share their order, so the index of one serves the other. An unknown key
// gives a null string.
QString CLinkMonitor::Stat(const std::string& key) const
{
    for (size_t i = 0; i < m_statKeys.size(); ++i)
        if (m_statKeys[i] == key)
            return m_stats->Value(i);
    return QString();
}

// Writes the rows that pass the filter, oldest first, each as the list shows it and ended by a
// newline. With no rows the text is empty, and the file is still written.
bool CLinkMonitor::SaveLog(const QString& path, QString* error) const
{
    QByteArray text;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        text += QByteArray::fromStdString(FrameLine(m_log->Frame(m_filter->mapToSource(m_filter->index(row, 0)).row())));
        text += '\n';
    }
    return WriteTextFile(path, text, error);
}

void CLinkMonitor::OnSave()
{
    SaveWithDialog(this, QStringLiteral("Save the frame log"), QStringLiteral("link-monitor.txt"),
                   QStringLiteral("Text files (*.txt);;All files (*)"),
                   [this](const QString& path, QString* error) { return SaveLog(path, error); });
}
