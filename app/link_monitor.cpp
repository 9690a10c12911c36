#include "app/link_monitor.h"

#include "app/save_file.h"
#include "monitor/frame_text.h"
#include "monitor/stats_text.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRefreshMs = 250;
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

} // namespace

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
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_count)
        return {};
    return Text(FrameLine(Frame(index.row())));
}

const TapFrame& FrameLogModel::Frame(int row) const
{
    return m_frames[size_t((m_first + row) % kCapacity)];
}

void FrameLogModel::Append(const std::vector<TapFrame>& frames)
{
    if (frames.empty())
        return;
    const TapFrame* from = frames.data();
    int n = int(std::min<size_t>(frames.size(), size_t(kCapacity)));
    from += frames.size() - size_t(n);
    if (const int drop = m_count + n - kCapacity; drop > 0) {
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        m_first = (m_first + drop) % kCapacity;
        m_count -= drop;
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), m_count, m_count + n - 1);
    for (int i = 0; i < n; ++i)
        m_frames[size_t((m_first + m_count + i) % kCapacity)] = from[i];
    m_count += n;
    endInsertRows();
}

void FrameLogModel::Clear()
{
    beginResetModel();
    m_first = 0;
    m_count = 0;
    endResetModel();
}

FrameFilterModel::FrameFilterModel(FrameLogModel* log, QObject* parent)
    : QSortFilterProxyModel(parent), m_log(log)
{
    setSourceModel(log);
}

void FrameFilterModel::SetText(const QString& text)
{
    const std::string wanted = text.trimmed().toStdString();
    if (wanted == m_text)
        return;
    m_text = wanted;
    invalidateFilter();
}

bool FrameFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    return m_text.empty() || FrameNamesVariable(m_log->Frame(sourceRow), m_text);
}

CLinkMonitor::CLinkMonitor(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Link monitor"));
    setAccessibleName(windowTitle());

    auto* statsBox = new QGroupBox(QStringLiteral("Link statistics"), this);
    auto* grid = new QGridLayout(statsBox);
    int at = 0;
    auto addStat = [&](const QString& label, QLabel* value) {
        auto* caption = new QLabel(label + QStringLiteral(":"), statsBox);
        caption->setBuddy(value);
        value->setAccessibleName(label);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(caption, at / kStatColumns, 2 * (at % kStatColumns));
        grid->addWidget(value, at / kStatColumns, 2 * (at % kStatColumns) + 1);
        ++at;
    };
    for (const StatsItem& item : StatsItems(LinkStats{})) {
        auto* value = new QLabel(statsBox);
        addStat(Text(item.label), value);
        m_statLabels.emplace_back(item.key, value);
    }
    m_recentUse = new QLabel(QStringLiteral("-"), statsBox);
    addStat(QStringLiteral("Line use, last second"), m_recentUse);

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

    m_log = new FrameLogModel(this);
    m_filter = new FrameFilterModel(m_log, this);
    m_view = new QListView(this);
    m_view->setModel(m_filter);
    m_view->setUniformItemSizes(true);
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
    connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    resize(960, 640);
    ShowStats(LinkStatsRead());
    ShowCounts();
}

CLinkMonitor::~CLinkMonitor() = default;

void CLinkMonitor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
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
    m_tap.reset();
}

void CLinkMonitor::Refresh()
{
    ShowStats(LinkStatsRead());
    if (!m_tap)
        return;
    m_taken.clear();
    m_tap->Take(m_taken);
    if (m_paused) {
        m_notLogged += m_taken.size();
    } else if (!m_taken.empty()) {
        QScrollBar* bar = m_view->verticalScrollBar();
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
    const std::vector<StatsItem> items = StatsItems(stats);
    for (const StatsItem& item : items)
        for (const auto& [key, label] : m_statLabels)
            if (key == item.key)
                SetIfChanged(label, stats.connection == 0 ? QStringLiteral("-") : ValueText(item));
    if (!m_second || m_second->connection != stats.connection || stats.micros < m_second->micros) {
        m_second = stats;
        SetIfChanged(m_recentUse, QStringLiteral("-"));
    } else if (stats.micros - m_second->micros >= kRecentUseMicros) {
        SetIfChanged(m_recentUse, QString::number(LineUsePercent(*m_second, stats), 'f', 1) + QStringLiteral(" %"));
        m_second = stats;
    }
}

void CLinkMonitor::ShowCounts()
{
    QString text = QStringLiteral("%1 of %2 frames shown").arg(m_filter->rowCount()).arg(m_log->rowCount());
    if (m_tap && m_tap->Lost() > 0)
        text += QStringLiteral("; %1 lost (the window did not keep up)").arg(m_tap->Lost());
    if (m_notLogged > 0)
        text += QStringLiteral("; %1 passed while paused").arg(m_notLogged);
    SetIfChanged(m_counts, text);
}

void CLinkMonitor::SetPaused(bool paused)
{
    m_paused = paused;
    if (m_pause->isChecked() != paused)
        m_pause->setChecked(paused);
    m_pause->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
}

void CLinkMonitor::ClearLog()
{
    m_log->Clear();
    m_notLogged = 0;
    ShowCounts();
}

void CLinkMonitor::SetFilter(const QString& text)
{
    if (m_filterEdit->text() != text)
        m_filterEdit->setText(text);
    m_filter->SetText(text);
    if (m_follow)
        m_view->scrollToBottom();
    ShowCounts();
}

QLabel* CLinkMonitor::StatLabel(const std::string& key) const
{
    for (const auto& [k, label] : m_statLabels)
        if (k == key)
            return label;
    return nullptr;
}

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
