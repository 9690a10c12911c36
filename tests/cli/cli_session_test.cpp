// brisko-cli's connection in process, against the virtual board: how it ends after a link
// failure, and why it does not open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "board/catalogue.h"
#include "cli/cli_session.h"
#include "platform/interrupt.h"
#include "sim/virtual_board.h"
#include "stack/core.h"
#include "stack/msg.h"
#include "tests/support/leak_check.h"
#include "tests/support/pty.h"
#include "tests/support/wire.h"

namespace {

using namespace std::chrono_literals;

class CliSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoreStart();
        // The wake-up of the session's waits lasts as long as the process: made here, before
        // the counts of the leak check.
        InterruptWakeWaiter();
    }

    std::unique_ptr<VirtualBoard> StartBoard(BoardFaults faults = {})
    {
        BoardOptions options;
        options.portDir = m_dir.Path();
        options.faults = faults;
        std::string error;
        auto board = VirtualBoard::StartOnPty(options, &error);
        EXPECT_TRUE(board) << error;
        return board;
    }

    testsupport::LeakCheck m_leaks;
    testsupport::ScopedPortDir m_dir;
};

// The failure hook closes the stack itself, before its service pass could start the next
// request: the link is down without the main thread closing anything, and the board took the
// six transmissions of the first request and nothing after them.
TEST_F(CliSessionTest, LinkFailureEndsTheConnectionInsideItsHook)
{
    auto board = StartBoard({.dropAllAfter = 0});
    ASSERT_TRUE(board);
    std::string reason;
    ASSERT_TRUE(CliSessionOpen(board->ComNumber(), &reason)) << reason;
    std::vector<CliEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool failed = false;
    while (!failed && CliSessionWait(events, deadline, nullptr) == CliWake::kEvents)
        for (const CliEvent& e : events)
            failed = failed || e.kind == CliEvent::kFailure;
    ASSERT_TRUE(failed);
    EXPECT_TRUE(testsupport::WaitUntil([] { return LinkCountersRead().threadsRunning == 0; }))
        << "the connection is still open";

    // A marker on the line: once the board has taken it, it has taken everything sent before.
    const int line = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    ASSERT_TRUE(testsupport::WriteAll(line, testsupport::WireFrame(testsupport::ListRequest(0x77, {RTC_TIME}))));
    close(line);
    ASSERT_TRUE(board->WaitFor([](const BoardStats& s) { return !s.sequences.empty() && s.sequences.back() == 0x77; }));
    EXPECT_EQ(board->Stats().sequences, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x77}));
    CliSessionClose();
    board.reset();
    EXPECT_TRUE(m_leaks.NothingLeft());
}

// Converters that cannot be opened are the reason the connection fails, and nothing stays open.
TEST_F(CliSessionTest, ConverterThatCannotOpenIsTheReason)
{
    auto board = StartBoard();
    ASSERT_TRUE(board);
    MsgSetConverterOpen([](const char*, const char*) {
        errno = EINVAL;
        return static_cast<TextConverter*>(nullptr);
    });
    std::string reason;
    EXPECT_FALSE(CliSessionOpen(board->ComNumber(), &reason));
    MsgSetConverterOpen(nullptr);
    EXPECT_EQ(reason, MsgLastError());
    EXPECT_EQ(reason.rfind("the text converter from CP1250 to UCS-2LE is not available: ", 0), 0u) << reason;
    EXPECT_EQ(LinkCountersRead().threadsRunning, 0u);

    ASSERT_TRUE(CliSessionOpen(board->ComNumber(), &reason)) << reason;
    CliSessionClose();
    board.reset();
    EXPECT_TRUE(m_leaks.NothingLeft());
}

} // namespace
