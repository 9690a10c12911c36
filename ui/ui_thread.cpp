#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace ui {

namespace {

// Calls wait in a queue of our own, guarded by a std::mutex and signalled through an eventfd
// that the UI thread's event loop watches: every hand-over is visible to the thread checkers,
// and no per-call object crosses threads through Qt's internals.
struct Request {
    const std::function<void()>* fn;
    bool done = false;
};

struct CallQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Request*> pending;
    bool open = false;   // the UI thread serves calls
    bool closed = false; // the application object has gone: calls are dropped
    int fd = -1;
};

CallQueue& Queue()
{
    static CallQueue q;
    return q;
}

void WakeLocked(CallQueue& q)
{
    const uint64_t one = 1;
    if (q.fd >= 0 && ::write(q.fd, &one, sizeof one) < 0) {
        // The counter is full only if nobody reads it; the reader is woken either way.
    }
}

void Drain()
{
    CallQueue& q = Queue();
    {
        std::lock_guard lock(q.mutex);
        uint64_t count;
        if (q.fd >= 0 && ::read(q.fd, &count, sizeof count) < 0) {
            // Nothing to read: another pass already took the wake-up.
        }
    }
    for (;;) {
        Request* r;
        {
            std::lock_guard lock(q.mutex);
            if (q.pending.empty())
                return;
            r = q.pending.front();
            q.pending.pop_front();
        }
        // Marked done even if the call throws, so its caller is never left waiting.
        struct Done {
            CallQueue& q;
            Request* r;
            ~Done()
            {
                {
                    std::lock_guard lock(q.mutex);
                    r->done = true;
                }
                q.cv.notify_all();
            }
        } done{q, r};
        (*r->fn)();
    }
}

void CloseQueue()
{
    CallQueue& q = Queue();
    {
        std::lock_guard lock(q.mutex);
        q.open = false;
        q.closed = true;
        for (Request* r : q.pending)
            r->done = true;
        q.pending.clear();
        if (q.fd >= 0)
            ::close(q.fd);
        q.fd = -1;
    }
    q.cv.notify_all();
}

// Runs on the UI thread as the application object is made.
void StartQueue()
{
    QCoreApplication* app = QCoreApplication::instance();
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!app || fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { Drain(); });
    QObject::connect(notifier, &QObject::destroyed, [] { CloseQueue(); });
    CallQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    q.fd = fd;
    q.open = true;
    q.closed = false;
}

} // namespace

} // namespace ui

static void StartUiCallQueue() { ui::StartQueue(); }
Q_COREAPP_STARTUP_FUNCTION(StartUiCallQueue)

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
    if (OnUiThread()) {
        fn();
        return;
    }
    CallQueue& q = Queue();
    Request r{.fn = &fn};
    std::unique_lock lock(q.mutex);
    if (!q.open) {
        if (q.closed)
            return;
        lock.unlock();
        fn();
        return;
    }
    q.pending.push_back(&r);
    WakeLocked(q);
    q.cv.wait(lock, [&] { return r.done; });
}

void JoinServing(std::thread& thread)
{
    if (!thread.joinable() || thread.get_id() == std::this_thread::get_id())
        return;
    if (!QCoreApplication::instance() || !OnUiThread()) {
        thread.join();
        return;
    }
    // A helper does the blocking join and wakes this loop, which meanwhile runs the calls.
    std::atomic<bool> ended{false};
    std::thread joiner([&] {
        thread.join();
        ended.store(true, std::memory_order_release);
        CallQueue& q = Queue();
        std::lock_guard lock(q.mutex);
        WakeLocked(q);
    });
    while (!ended.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    joiner.join();
}

} // namespace ui
