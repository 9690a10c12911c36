#pragma once
// Synchronous calls into the UI thread, and a wait for a thread that keeps serving them.
#include <functional>
#include <thread>

namespace ui {

// True on the thread of the QCoreApplication (or when there is none).
bool OnUiThread();

// Runs fn on the UI thread and returns after it has run: directly when already there,
// otherwise as a blocking queued call. Without an application object fn runs directly.
void CallOnUiThread(const std::function<void()>& fn);

// Joins a thread. On the UI thread the wait keeps processing queued calls (user input is
// held back meanwhile), so a thread blocked in CallOnUiThread can finish and nothing deadlocks.
// A thread that is not joinable returns at once. Not from inside a call that very thread is
// waiting on: it cannot end before that call returns.
void JoinServing(std::thread& thread);

} // namespace ui
