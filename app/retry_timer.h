#pragma once
// When the window next tries to reconnect. The window's own timer is a QTimer; a test puts in
// one it fires by hand, so no test waits for the real second between two attempts.
#include <chrono>
#include <functional>
#include <memory>

class QObject;

class RetryTimer {
public:
    virtual ~RetryTimer() = default;
    // On the UI thread: `due` runs there once, `delay` from now, in place of a call still pending.
    virtual void Start(std::chrono::milliseconds delay, std::function<void()> due) = 0;
    // Drops the pending call, if any; it does not run.
    virtual void Stop() = 0;
    virtual bool Pending() const = 0;
};

// A single-shot QTimer owned by `parent`.
std::unique_ptr<RetryTimer> MakeQtRetryTimer(QObject* parent);
