#include "ui/ui_thread.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(UiThread, CallFromTheUiThreadRunsDirectly)
{
    EXPECT_TRUE(ui::OnUiThread());
    int runs = 0;
    ui::CallOnUiThread([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    ui::CallOnUiThread({}); // an empty call is no call
}

TEST(UiThread, WorkerCallsRunOnTheUiThreadWhileItWaitsForTheWorker)
{
    QLabel label;
    QThread* const uiThread = QThread::currentThread();
    std::atomic<int> offThread{0};
    int calls = 0; // touched on the UI thread only
    std::thread worker([&] {
        EXPECT_FALSE(ui::OnUiThread());
        for (int i = 1; i <= 200; ++i)
            ui::CallOnUiThread([&, i] {
                if (QThread::currentThread() != uiThread)
                    offThread.fetch_add(1, std::memory_order_relaxed);
                label.setText(QString::number(i));
                ++calls;
            });
    });
    // A plain join here would deadlock: the worker waits for each call to run.
    ui::JoinServing(worker);
    EXPECT_FALSE(worker.joinable());
    EXPECT_EQ(calls, 200);
    EXPECT_EQ(offThread.load(), 0);
    EXPECT_EQ(label.text(), QStringLiteral("200"));
}

TEST(UiThread, WaitingForAThreadThatHasAlreadyEnded)
{
    std::atomic<bool> done{false};
    std::thread worker([&] { done = true; });
    while (!done)
        std::this_thread::yield();
    ui::JoinServing(worker);
    EXPECT_FALSE(worker.joinable());
    std::thread none;
    ui::JoinServing(none); // nothing to wait for
}

TEST(UiThread, WaitFromAnotherThreadIsAPlainJoin)
{
    std::atomic<int> inner{0};
    std::thread outer([&] {
        std::thread t([&] { inner = 1; });
        ui::JoinServing(t);
        EXPECT_FALSE(t.joinable());
    });
    ui::JoinServing(outer);
    EXPECT_EQ(inner.load(), 1);
}

TEST(UiThread, CallThatRunsANestedLoopStillServesOtherThreads)
{
    // As a call that shows a message box: while it runs its own loop, another thread's call gets through.
    std::atomic<bool> secondAsked{false};
    bool secondRan = false;
    bool firstSawSecond = false;
    std::thread second;
    std::thread first([&] {
        ui::CallOnUiThread([&] {
            second = std::thread([&] {
                secondAsked = true;
                ui::CallOnUiThread([&] { secondRan = true; });
            });
            firstSawSecond = QTest::qWaitFor([&] { return secondRan; }, 5000);
        });
    });
    ui::JoinServing(first);
    ui::JoinServing(second);
    EXPECT_TRUE(secondAsked.load());
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(firstSawSecond);
}
