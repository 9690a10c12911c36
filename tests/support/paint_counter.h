#pragma once
// Counts paint events, of one widget or (watching the application) of every widget, and lets
// the repaints that are due happen: what a change repaints, and how often.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <map>

namespace testsupport {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QObject* watched = QCoreApplication::instance())
        : m_watched(watched)
    {
        if (watched)
            watched->installEventFilter(this);
    }
    ~PaintCounter() override
    {
        if (m_watched)
            m_watched->removeEventFilter(this);
    }
    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;

    int Total() const
    {
        int n = 0;
        for (const auto& [object, count] : m_counts)
            n += count;
        return n;
    }
    int Of(const QObject* object) const
    {
        const auto it = m_counts.find(object);
        return it == m_counts.end() ? 0 : it->second;
    }
    const std::map<const QObject*, int>& ByObject() const { return m_counts; }
    void Clear() { m_counts.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_counts[watched];
        return false;
    }

private:
    QPointer<QObject> m_watched;
    std::map<const QObject*, int> m_counts;
};

// Runs the posted events, and with them every repaint that is due.
inline void SettleRepaints()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace testsupport
