// Connect, stream values, then disconnect, reconnect or exit at a random moment, many times over:
// no deadlock, no crash, and the process ends with as many threads and descriptors as it began.
#include "tests/app/app_fixture.h"

#include "stack/varex.h"

#include <cstdlib>
#include <random>

using namespace apptest;

namespace {

class WindowStressTest : public WindowTest {};

TEST_F(WindowStressTest, RandomDisconnectReconnectAndExit)
{
    // With the fixed default the random choices are the same from run to run, and the environment
    // variable replays another seed that a failure trace printed. Text that is no number gives
    // seed 0. The seed repeats the choices but not the thread timing.
    unsigned seed = 20261218;
    if (const char* s = std::getenv("BRISKO_STRESS_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);

    VirtualBoard& board = StartBoard();
    OpenWindow();
    // One window is opened and destroyed before the counting, so what a first window leaves behind
    // belongs to the baseline. The board already runs here and is counted too.
    m_dlg.reset();
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();

    const QString port = QStringLiteral("COM%1").arg(board.ComNumber());
    int exits = 0;
    int reconnects = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // An exit is what destroys the window, so after a disconnect or reconnect the next round
        // goes on with the same one.
        if (!m_dlg)
            OpenWindow();
        if (!m_dlg->Connected()) {
            SetPortText(port);
            Click(ids::IDC_CONNECT);
            ASSERT_TRUE(m_dlg->Connected());
        }
        // A random moment: at once (the poll thread may not even run yet), or after some answers.
        const uint64_t answers = board.Stats().answersSent;
        const unsigned wait = std::uniform_int_distribution<unsigned>(0, 6)(rng);
        if (wait > 0) {
            ASSERT_TRUE(BoardSees([&](const BoardStats& s) { return s.answersSent >= answers + wait; }));
        }
        for (int spin = int(std::uniform_int_distribution<unsigned>(0, 3)(rng)); spin > 0; --spin)
            QCoreApplication::processEvents();

        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
            Click(ids::IDC_CONNECT);
            ASSERT_FALSE(m_dlg->Connected());
            break;
        case 1:
            // The same button disconnects and connects: the first click ends the connection, the
            // second opens it again with the port text set anew.
            Click(ids::IDC_CONNECT);
            SetPortText(port);
            Click(ids::IDC_CONNECT);
            ASSERT_TRUE(m_dlg->Connected());
            ++reconnects;
            break;
        default:
            Click(ids::IDCANCEL);
            ASSERT_FALSE(m_dlg->Connected());
            ASSERT_FALSE(m_dlg->isVisible());
            m_dlg.reset();
            ++exits;
            break;
        }
        ASSERT_EQ(m_boxes.Count(), 0) << m_boxes.Last().text.toStdString();
    }
    // The last round may leave a window open and connected, which would spoil the comparison of
    // the counts.
    m_dlg.reset();
    EXPECT_GT(exits, 0);
    EXPECT_GT(reconnects, 0);
    EXPECT_EQ(ExchangeOpenFlag.load(), 0);
    // Polled rather than read once, so a thread that ends slightly later does not fail the test.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; })) << ThreadCount() << " vs " << threads << ": " << ThreadNames();
    EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() == descriptors; })) << DescriptorCount() << " vs "
                                                                             << descriptors;
}

} // namespace
