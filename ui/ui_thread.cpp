#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace ui {

bool OnUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void CallOnUiThread(const std::function<void()>& fn)
{
    if (!fn)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void JoinServing(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (!QCoreApplication::instance() || !OnUiThread() || thread.get_id() == std::this_thread::get_id()) {
        if (thread.get_id() != std::this_thread::get_id())
            thread.join();
        return;
    }
    // A helper does the blocking join and wakes this loop, which meanwhile runs the queued calls.
    QEventLoop loop;
    std::atomic<bool> ended{false};
    std::thread joiner([&] {
        thread.join();
        ended.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!ended.load(std::memory_order_acquire))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    joiner.join();
}

} // namespace ui
