#pragma once
// The "Link monitor" window: the link statistics a few times a second and the log of the frames
// the stack sends and receives, one line each as brisko-cli monitor prints them. The log follows
// the newest frame unless the operator scrolls back; it can pause, be cleared, filtered by a
// variable's name and saved as text. The frames come from the stack's tap, which the window
// listens to while it is open; the stack never waits for it.
#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <QStaticText>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/stats.h"
#include "stack/tap.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;

// The frames of the log, oldest first; at most kCapacity, the newest taking the oldest's place.
class FrameLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kCapacity = int(kTapCapacity);

    explicit FrameLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void Append(const std::vector<TapFrame>& frames);
    void Clear();
    const TapFrame& Frame(int row) const;

private:
    std::vector<TapFrame> m_frames; // a ring of kCapacity, made once
    int m_first = 0;
    int m_count = 0;
};

// The rows whose message names a variable with the filter text in its name.
class FrameFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FrameFilterModel(FrameLogModel* log, QObject* parent = nullptr);
    void SetText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    FrameLogModel* m_log;
    std::string m_text;
};

// The statistics as a grid of captions and values that paints itself: a few times a second only
// the values that changed are drawn again, where a label each would repaint and lay out a dozen
// widgets every time.
class StatsPanel : public QWidget {
    Q_OBJECT
public:
    StatsPanel(const std::vector<QString>& captions, QWidget* parent = nullptr);
    // All the values, in the order of the captions.
    void SetValues(const std::vector<QString>& values);
    QString Value(size_t item) const { return item < m_cells.size() ? m_cells[item].value : QString(); }
    // Where painting and a test find a cell's value.
    QRect ValueRect(size_t item) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    QSize sizeHint() const override;

private:
    struct Cell {
        QString caption;
        QString value;
        QStaticText captionText;
        QStaticText valueText;
    };
    void Measure();

    std::vector<Cell> m_cells;
    int m_captionWidth = 0;
    int m_valueWidth = 0;
    int m_line = 0;
};

class CLinkMonitor : public QWidget {
    Q_OBJECT
public:
    explicit CLinkMonitor(QWidget* parent = nullptr);
    ~CLinkMonitor() override;

    // Takes what the statistics and the tap have now; while the window shows, its timer shows the
    // statistics four times a second and takes the tap's frames at every other tick.
    void Refresh();
    // The log as shown (the filter applied), one line a frame; false, with the reason in *error,
    // when the file cannot be written.
    bool SaveLog(const QString& path, QString* error = nullptr) const;

    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    void ClearLog();
    void SetFilter(const QString& text);

    // For tests: the parts of the window.
    FrameLogModel* Log() const { return m_log; }
    FrameFilterModel* Shown() const { return m_filter; }
    QListView* View() const { return m_view; }
    // A statistic's value as shown, by its key (StatsItem::key, or "line_use_last_second").
    QString Stat(const std::string& key) const;
    StatsPanel* Statistics() const { return m_stats; }
    bool Following() const { return m_follow; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnSave();
    void ShowStats(const LinkStats& stats);
    void TakeFrames();
    void ShowCounts();

    FrameLogModel* m_log = nullptr;
    FrameFilterModel* m_filter = nullptr;
    QListView* m_view = nullptr;
    QPushButton* m_pause = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    QLabel* m_counts = nullptr;
    StatsPanel* m_stats = nullptr;
    std::vector<std::string> m_statKeys; // of the panel's items, in order
    QTimer* m_timer = nullptr;
    std::unique_ptr<TapListener> m_tap; // while the window shows
    std::vector<TapFrame> m_taken;
    std::optional<LinkStats> m_second; // a reading about a second old, for the recent line use
    uint64_t m_notLogged = 0;           // frames that passed while paused
    bool m_paused = false;
    bool m_follow = true;
    unsigned m_ticks = 0;
};
