// The whole stack with its real tick and a real poll thread against the virtual board: values
// and writes flow, and a failure hook that ends the connection from inside the service pass
// completes without deadlock.
#include "tests/stack/msg_support.h"

#include "board/catalogue.h"

using namespace msgtest;

namespace {

[[maybe_unused]] const ::testing::Environment* const g_core = ::testing::AddGlobalTestEnvironment(new RealCore);

// The value of id in the newest list answer that carries it, if any.
std::optional<uint32_t> LatestValue(uint32_t id)
{
    const std::vector<Event> lists = Recorder::Get().Of(Event::List);
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
        size_t at = 0;
        for (uint32_t got : it->ids) {
            const size_t size = VarValueSize(VarNumber(got));
            if (got == id && at + size <= it->values.size()) {
                uint32_t v = 0;
                for (size_t b = 0; b < size; ++b)
                    v |= uint32_t(it->values[at + b]) << (8 * b);
                return v;
            }
            at += size;
        }
    }
    return std::nullopt;
}

class PollThread {
public:
    PollThread()
    {
        PollStopClear();
        m_thread = std::thread([this] {
            PollThreadMain();
            m_ended.store(true);
        });
    }
    ~PollThread() { Stop(); }
    bool Ended() const { return m_ended.load(); }
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        WaitUntil([&] {
            PollStopSet();
            return Ended();
        });
        m_thread.join();
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenOnBoard(m_dir, m_board));
    }
    void TearDown() override
    {
        if (ExchangeOpenFlag.load())
            VarExchangeClose();
        m_board.reset();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }

    PortDir m_dir;
    std::unique_ptr<VirtualBoard> m_board;
    testsupport::LeakCheck m_leaks;
};

TEST_F(E2eTest, BoardValuesAndWritesFlowThroughThePollThread)
{
    PollThread poll;
    ASSERT_TRUE(WaitUntil([] { return Recorder::Get().Count(Event::List) >= 6; }));
    const uint32_t input = VarId(IO_DIG_IN, 2);
    ASSERT_TRUE(m_board->Set(input, 0x5A));
    EXPECT_TRUE(WaitUntil([&] { return LatestValue(input) == 0x5Au; }));

    const uint8_t out[2] = {0x21, 0x43};
    ASSERT_TRUE(VarQueueWrite(2, out, VarId(IO_ANALOG_OUT, 7)));
    ASSERT_TRUE(WaitUntil([] { return Recorder::Get().Count(Event::Written) == 1; }));
    EXPECT_EQ(Recorder::Get().Of(Event::Written)[0].id, VarId(IO_ANALOG_OUT, 7));
    EXPECT_EQ(m_board->GetValue(VarId(IO_ANALOG_OUT, 7)), 0x4321u);
    EXPECT_EQ(Recorder::Get().Count(Event::Failure), 0u);

    VarExchangeClose();
    poll.Stop();
    EXPECT_TRUE(poll.Ended());
}

std::atomic<int> g_failures{0};

// As the window does: the failure hook ends the connection on the poll thread.
void EndConnection(MsgLayer*, BufferNode*)
{
    g_failures.fetch_add(1);
    VarExchangeClose();
    PollStopSet();
}

TEST_F(E2eTest, FailureHookEndingTheConnectionInsideTheServicePassCompletes)
{
    g_failures.store(0);
    MsgInstallHooks(TheMsgLayer(), {.failure = EndConnection});
    PollThread poll;
    ASSERT_TRUE(WaitUntil([] { return Recorder::Get().Count(Event::List) >= 1; }));
    BoardFaults f;
    f.dropAllAfter = 0;
    m_board->SetFaults(f);
    // The give-up takes its six 100 ms waits of real time.
    ASSERT_TRUE(WaitUntil([&] { return poll.Ended(); }, 10000ms));
    poll.Join();
    EXPECT_EQ(g_failures.load(), 1);
    EXPECT_EQ(ExchangeOpenFlag.load(), 0);
    const MsgStatus s = MsgGetStatus(TheMsgLayer());
    EXPECT_EQ(s.open, 0);
    EXPECT_EQ(s.requestState, kReqIdle);
    EXPECT_EQ(s.awaitingAnswer, 0);
    EXPECT_FALSE(VarQueueRead(VarId(IO_DIG_IN)));
}

} // namespace
