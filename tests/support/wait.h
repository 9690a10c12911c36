#pragma once
// Waiting for a condition in tests: poll with short pauses until it holds or a deadline passes.
#include <chrono>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDeadline{5000};

// Polls `done` with short waits until it is true or the deadline passes.
template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
