/*
 * Runs one delayed call on a QTimer that two sides may delete: the parent, as its QObject child,
 * or this object. The QPointer turns null when the parent goes first; after that Start and Stop
 * leave the timer alone and Pending is false.
 */
#include "app/retry_timer.h"

#include <QPointer>
#include <QTimer>

namespace {

class QtRetryTimer final : public RetryTimer {
public:
    explicit QtRetryTimer(QObject* parent)
        : m_timer(new QTimer(parent))
    {
        m_timer->setSingleShot(true);
        // With the timer as context, the connection and its captured `this` end with the timer.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
            // Taken out first: `due` may start the timer again.
            const std::function<void()> due = std::move(m_due);
            m_due = nullptr;
            if (due)
                due();
        });
    }
    // Deletes nothing when the parent has already deleted the timer.
    ~QtRetryTimer() override { delete m_timer.data(); }

    void Start(std::chrono::milliseconds delay, std::function<void()> due) override
    {
        if (!m_timer)
            return;
        m_due = std::move(due);
        m_timer->start(delay);
    }
    void Stop() override
    {
        if (m_timer)
            m_timer->stop();
        m_due = nullptr;
    }
    bool Pending() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
    std::function<void()> m_due;
};

} // namespace

std::unique_ptr<RetryTimer> MakeQtRetryTimer(QObject* parent)
{
    return std::make_unique<QtRetryTimer>(parent);
}
