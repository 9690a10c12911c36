// A connection that ends and one that comes back: the input displays look stale until the next
// connection refreshes them, and with "Reconnect automatically" the window tries the same port
// again until it opens and the board answers. The attempts come from a timer the test fires.
#include "tests/app/app_fixture.h"

#include "app/brisko_app.h"
#include "app/retry_timer.h"
#include "app/settings.h"
#include "controls/dig_gate.h"
#include "stack/core.h"
#include "stack/link.h"
#include "stack/varex.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSettings>
#include <QSlider>

#include <fcntl.h>
#include <sys/file.h>

using namespace apptest;

namespace {

// Records what the window asks for; the test runs the attempt when it wants it.
class ManualRetryTimer final : public RetryTimer {
public:
    struct State {
        std::function<void()> due;
        std::chrono::milliseconds delay{-1};
        int starts = 0;
    };
    explicit ManualRetryTimer(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    void Start(std::chrono::milliseconds delay, std::function<void()> due) override
    {
        m_state->due = std::move(due);
        m_state->delay = delay;
        ++m_state->starts;
    }
    void Stop() override { m_state->due = nullptr; }
    bool Pending() const override { return bool(m_state->due); }

private:
    std::shared_ptr<State> m_state;
};

const QString kCommunicationFailure = QStringLiteral("Communication failure");

class WindowReconnectTest : public WindowTest {
protected:
    void SetUp() override { QSettings().clear(); }

    // The window with the retry timer of the test and the core's manual tick: the answer
    // time-outs of a silent board pass as the waits below advance the tick, not in real 600 ms.
    CBriskoDlg& Open()
    {
        CBriskoDlg& dlg = OpenWindow();
        dlg.SetRetryTimer(std::make_unique<ManualRetryTimer>(m_retry));
        TickStartManual();
        return dlg;
    }

    // Waits with the tick running at about 50 ms a turn.
    bool Until(const std::function<bool()>& done)
    {
        return WaitUntil([&] {
            TickAdvanceForTest(50);
            return done();
        });
    }

    bool Pending() const { return bool(m_retry->due); }
    // Runs the attempt the window waits for; false when it waits for none.
    bool Fire()
    {
        if (!m_retry->due)
            return false;
        const std::function<void()> due = std::move(m_retry->due);
        m_retry->due = nullptr;
        due();
        return true;
    }

    // Turns "Reconnect automatically" on or off through the window's context menu.
    void SetReconnect(bool on)
    {
        QMenu* menu = OpenContextMenu();
        ASSERT_NE(menu, nullptr);
        QAction* entry = MenuEntry(menu, QStringLiteral("Reconnect automatically"));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isCheckable());
        menu->close();
        if (entry->isChecked() != on)
            entry->trigger();
        EXPECT_EQ(entry->isChecked(), on);
    }

    static BoardFaults Silent()
    {
        BoardFaults f;
        f.dropAllAfter = 0;
        return f;
    }

    // The connection is lost, "Communication failure" has been answered with OK and the window
    // is done with the closing (the button it disabled meanwhile is back).
    bool LostAndAnswered(int boxes = 1)
    {
        return Until([&] {
            return m_boxes.CountText(kCommunicationFailure) == boxes && !m_dlg->Connected() && Item(ids::IDC_CONNECT)->isEnabled();
        });
    }

    // Every display of a value the board reports, and a few of what the operator sets.
    std::vector<QWidget*> InputDisplays() const
    {
        std::vector<QWidget*> w;
        for (int p = 0; p < 6; ++p)
            w.push_back(m_dlg->InputGate(p));
        for (int k = 0; k < 24; ++k) {
            w.push_back(m_dlg->AiBar(k));
            w.push_back(Item(ids::IDC_AI_VALUE0 + k));
        }
        for (int id : {ids::IDC_RTC_TIME, ids::IDC_CALIBRATION, ids::IDC_COMM_STATE, ids::IDC_XBUS_STATE, ids::IDC_TWI_STATE})
            w.push_back(Item(id));
        return w;
    }
    std::vector<QWidget*> OperatorControls() const
    {
        std::vector<QWidget*> w;
        for (int p = 0; p < 6; ++p)
            w.push_back(m_dlg->OutputGate(p));
        for (int k = 0; k < 8; ++k) {
            w.push_back(m_dlg->AoEdit(k));
            w.push_back(m_dlg->AoSlider(k));
        }
        w.push_back(Item(ids::IDC_PORT));
        return w;
    }
    static bool LooksStale(const QWidget* w)
    {
        const QPalette& p = w->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::Base, QPalette::Button, QPalette::Highlight})
            if (p.color(QPalette::Active, role) != p.color(QPalette::Disabled, role))
                return false;
        return true;
    }
    // The colour of the frame of a gate's leftmost cell as rendered.
    static QColor FrameColour(CDigGate* gate)
    {
        const QRect r = gate->CellRect(0);
        return gate->grab().toImage().pixelColor(r.left(), r.center().y());
    }

    std::shared_ptr<ManualRetryTimer::State> m_retry = std::make_shared<ManualRetryTimer::State>();
};

TEST_F(WindowReconnectTest, AfterAConnectionTheInputDisplaysLookStaleUntilTheNextOneRefreshesThem)
{
    VirtualBoard& board = StartBoard();
    Open();
    for (QWidget* w : InputDisplays())
        EXPECT_FALSE(LooksStale(w)) << w->objectName().toStdString();
    ASSERT_TRUE(ConnectToBoard());
    CDigGate* gate = m_dlg->InputGate(0);
    const QColor liveInk = gate->palette().color(QPalette::Active, QPalette::WindowText);
    const QColor staleInk = gate->palette().color(QPalette::Disabled, QPalette::WindowText);
    ASSERT_NE(liveInk, staleInk);
    EXPECT_EQ(FrameColour(gate), liveInk);

    board.SetFaults(Silent());
    ASSERT_TRUE(LostAndAnswered());
    EXPECT_TRUE(m_dlg->InputsLookStale());
    for (QWidget* w : InputDisplays())
        EXPECT_TRUE(LooksStale(w)) << m_dlg->IdOf(w);
    for (QWidget* w : OperatorControls())
        EXPECT_FALSE(LooksStale(w)) << m_dlg->IdOf(w);
    EXPECT_EQ(FrameColour(gate), staleInk);
    // Only the colours change: a stale display stays enabled, and the calibration box editable.
    for (QWidget* w : InputDisplays())
        EXPECT_TRUE(w->isEnabled()) << m_dlg->IdOf(w);

    // A connection that opens but gets no answer refreshes nothing: still stale.
    SetPortText(QStringLiteral("COM%1").arg(board.ComNumber()));
    Click(ids::IDC_CONNECT);
    ASSERT_TRUE(m_dlg->Connected());
    EXPECT_TRUE(m_dlg->InputsLookStale());
    ASSERT_TRUE(LostAndAnswered(2));
    EXPECT_TRUE(m_dlg->InputsLookStale());

    board.SetFaults({});
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_TRUE(WaitUntil([&] { return !m_dlg->InputsLookStale(); }));
    for (QWidget* w : InputDisplays())
        EXPECT_FALSE(LooksStale(w)) << m_dlg->IdOf(w);
    EXPECT_EQ(FrameColour(gate), liveInk);

    // "Disconnect" leaves old values behind as well.
    Click(ids::IDC_CONNECT);
    EXPECT_TRUE(m_dlg->InputsLookStale());
}

TEST_F(WindowReconnectTest, TheEntryIsOffAtFirstAndKeptBetweenRuns)
{
    Open();
    ASSERT_NE(m_dlg->ReconnectAction(), nullptr);
    EXPECT_FALSE(m_dlg->ReconnectAction()->isChecked());
    SetReconnect(true);
    EXPECT_TRUE(settings::ReconnectAutomatically());
    m_dlg.reset();
    Open();
    EXPECT_TRUE(m_dlg->ReconnectAction()->isChecked());
    SetReconnect(false);
    EXPECT_FALSE(settings::ReconnectAutomatically());
}

TEST_F(WindowReconnectTest, WithoutTheEntryALostConnectionStaysLost)
{
    VirtualBoard& board = StartBoard();
    Open();
    ASSERT_TRUE(ConnectToBoard());
    board.SetFaults(Silent());
    ASSERT_TRUE(LostAndAnswered());
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->ItemText(ids::IDC_CONNECT) == QStringLiteral("Connect"); }));
    EXPECT_FALSE(m_dlg->Reconnecting());
    EXPECT_FALSE(Pending());
    EXPECT_EQ(m_retry->starts, 0);
}

TEST_F(WindowReconnectTest, ABoardThatStopsAnsweringIsReconnectedOnceItAnswersAgain)
{
    VirtualBoard& board = StartBoard();
    Open();
    SetReconnect(true);
    ASSERT_TRUE(ConnectToBoard());
    const QString port = QStringLiteral("COM%1").arg(board.ComNumber());
    board.SetFaults(Silent());
    ASSERT_TRUE(LostAndAnswered());
    // After OK: waiting, and saying so; the first attempt at once.
    ASSERT_TRUE(WaitUntil([&] { return Pending(); }));
    EXPECT_TRUE(m_dlg->Reconnecting());
    EXPECT_EQ(m_retry->delay, std::chrono::milliseconds(0));
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Brisko - reconnecting to ") + port);
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_CONNECT), QStringLiteral("Disconnect"));
    EXPECT_TRUE(Item(ids::IDC_CONNECT)->isEnabled());
    EXPECT_FALSE(Item(ids::IDC_PORT)->isEnabled());
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_PORT), port);
    EXPECT_TRUE(m_dlg->InputsLookStale());

    // The port opens, the board stays silent: no second box, the next attempt a second later.
    ASSERT_TRUE(Fire());
    EXPECT_TRUE(m_dlg->Connected());
    EXPECT_TRUE(m_dlg->Reconnecting());
    ASSERT_TRUE(Until([&] { return Pending(); }));
    EXPECT_EQ(m_retry->delay, CBriskoDlg::kRetryInterval);
    EXPECT_FALSE(m_dlg->Connected());
    EXPECT_EQ(m_boxes.CountText(kCommunicationFailure), 1);
    EXPECT_TRUE(m_dlg->Reconnecting());

    board.SetFaults({});
    const uint64_t answered = board.Stats().answersSent;
    ASSERT_TRUE(Fire());
    ASSERT_TRUE(BoardSees([&](const BoardStats& s) { return s.answersSent > answered; }));
    EXPECT_TRUE(WaitUntil([&] { return !m_dlg->Reconnecting() && !m_dlg->InputsLookStale(); }));
    EXPECT_TRUE(m_dlg->Connected());
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Brisko"));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_CONNECT), QStringLiteral("Disconnect"));
    EXPECT_FALSE(Pending());
    EXPECT_EQ(m_boxes.Count(), 1);
    EXPECT_TRUE(WaitUntil([&] { return Item(ids::IDC_COMM_CAN0)->isEnabled(); }));
}

// The port itself goes and comes back: the board's pty hangs up and its alias goes, then a
// board takes the same number again; or a USB adapter's node goes from the device directory
// and comes back.
TEST_F(WindowReconnectTest, APortThatGoesAndComesBackIsReconnected)
{
    for (const bool node : {false, true}) {
        SCOPED_TRACE(node ? "device node" : "alias");
        StartBoard();
        const unsigned com = node ? 33 : m_board->ComNumber();
        if (node) {
            ASSERT_TRUE(m_ports.AddDevice("ttyUSB0", m_board->DevicePath()));
        }
        Open();
        SetReconnect(true);
        m_boxes.Clear();
        SetPortText(QStringLiteral("COM%1").arg(com));
        Click(ids::IDC_CONNECT);
        ASSERT_TRUE(BoardSees([](const BoardStats& s) { return s.answersSent >= 3; }));

        m_board.reset();
        if (node) {
            ASSERT_TRUE(m_ports.RemoveDevice("ttyUSB0"));
        }
        ASSERT_TRUE(LostAndAnswered());
        // While the port is missing every attempt fails at the open and the next is armed.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(WaitUntil([&] { return Pending(); }));
            ASSERT_TRUE(Fire());
            EXPECT_FALSE(m_dlg->Connected());
            EXPECT_TRUE(m_dlg->Reconnecting());
        }
        EXPECT_EQ(m_retry->delay, CBriskoDlg::kRetryInterval);

        StartBoard(node ? 0 : com);
        if (node) {
            ASSERT_TRUE(m_ports.AddDevice("ttyUSB0", m_board->DevicePath()));
        }
        ASSERT_TRUE(Fire());
        EXPECT_TRUE(BoardSees([](const BoardStats& s) { return s.answersSent >= 3; }));
        EXPECT_TRUE(WaitUntil([&] { return !m_dlg->Reconnecting(); }));
        EXPECT_TRUE(m_dlg->Connected());
        EXPECT_EQ(m_boxes.Count(), 1);
        m_dlg.reset();
        m_board.reset();
    }
}

// Disconnect, Exit and turning the entry off each end the waiting at once, between two
// attempts and during one.
TEST_F(WindowReconnectTest, DisconnectExitOrTheEntryTurnedOffStopTheAttemptsAtOnce)
{
    enum class Stop { Disconnect, EntryOff, Exit };
    const struct {
        const char* how;
        bool duringAnAttempt;
        Stop stop;
    } cases[] = {
        {"Disconnect", false, Stop::Disconnect},
        {"Disconnect during an attempt", true, Stop::Disconnect},
        {"the entry off", false, Stop::EntryOff},
        {"the entry off during an attempt", true, Stop::EntryOff},
        {"Exit", false, Stop::Exit},
        {"Exit during an attempt", true, Stop::Exit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        VirtualBoard& board = StartBoard();
        const uint64_t writtenBefore = LinkCountersRead().bytesWritten;
        Open();
        SetReconnect(true);
        m_boxes.Clear();
        ASSERT_TRUE(ConnectToBoard());
        board.SetFaults(Silent());
        ASSERT_TRUE(LostAndAnswered());
        ASSERT_TRUE(WaitUntil([&] { return Pending(); }));
        if (c.duringAnAttempt) {
            ASSERT_TRUE(Fire());
            ASSERT_TRUE(m_dlg->Connected());
        }
        if (c.stop == Stop::EntryOff)
            SetReconnect(false);
        else
            Click(c.stop == Stop::Exit ? ids::IDCANCEL : ids::IDC_CONNECT);
        EXPECT_FALSE(m_dlg->Reconnecting());
        EXPECT_FALSE(m_dlg->Connected());
        EXPECT_FALSE(Pending());
        EXPECT_EQ(ExchangeOpenFlag.load(), 0);
        EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Brisko"));
        if (m_dlg->isVisible()) {
            EXPECT_EQ(m_dlg->ItemText(ids::IDC_CONNECT), QStringLiteral("Connect"));
            EXPECT_TRUE(Item(ids::IDC_PORT)->isEnabled());
        }
        // Nothing more reaches the board, once it has read what was on the line as the attempts
        // stopped.
        const uint64_t written = LinkCountersRead().bytesWritten - writtenBefore;
        ASSERT_TRUE(BoardSees([&](const BoardStats& s) { return s.bytesReceived >= written; }));
        const uint64_t requests = board.Stats().requestsReceived;
        EXPECT_FALSE(BoardSees([&](const BoardStats& s) { return s.requestsReceived > requests; },
                               std::chrono::milliseconds(100)));
        EXPECT_EQ(m_boxes.CountText(kCommunicationFailure), 1);
        m_dlg.reset();
        m_board.reset();
        settings::SetReconnectAutomatically(false);
    }
}

// A hundred attempts: one in four against a silent board (the port opens, the poll thread and
// the driver's two threads start, and all is closed after the resends), the others against a
// port another program holds or one whose alias has gone (the open fails).
TEST_F(WindowReconnectTest, AHundredAttemptsLeaveThreadsAndDescriptorsWhereTheyWere)
{
    VirtualBoard& board = StartBoard();
    Open();
    SetReconnect(true);
    const int holder = open(board.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    ASSERT_TRUE(ConnectToBoard());
    board.SetFaults(Silent());
    ASSERT_TRUE(LostAndAnswered());

    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        enum { kSilent, kBusy, kGone } const kind = cycle % 4 == 0 ? kSilent : cycle % 4 == 2 ? kGone : kBusy;
        ASSERT_TRUE(Until([&] { return Pending(); }));
        if (kind == kBusy) {
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        } else if (kind == kGone) {
            ASSERT_EQ(unlink(board.AliasPath().c_str()), 0);
        }
        const uint64_t requests = board.Stats().requestsReceived;
        ASSERT_TRUE(Fire());
        if (kind == kSilent) {
            ASSERT_TRUE(m_dlg->Connected());
            // The attempt really spoke on the line. How many of its resends the board reads before
            // the port closes depends on the machine's load, so only the first is counted.
            ASSERT_TRUE(BoardSees([&](const BoardStats& s) { return s.requestsReceived > requests; }));
            ASSERT_TRUE(Until([&] { return !m_dlg->Connected(); }));
            continue;
        }
        EXPECT_FALSE(m_dlg->Connected());
        EXPECT_TRUE(Pending());
        if (kind == kBusy) {
            ASSERT_EQ(flock(holder, LOCK_UN), 0);
        } else {
            ASSERT_EQ(symlink(board.DevicePath().c_str(), board.AliasPath().c_str()), 0);
        }
    }
    EXPECT_EQ(m_boxes.CountText(kCommunicationFailure), 1);
    EXPECT_TRUE(m_dlg->Reconnecting());
    close(holder);
    EXPECT_TRUE(Until([&] { return Pending() && ThreadCount() <= threads && DescriptorCount() <= descriptors - 1; }))
        << "threads " << ThreadCount() << " (were " << threads << "): " << ThreadNames() << "; descriptors "
        << DescriptorCount() << " (were " << descriptors - 1 << ")";

    board.SetFaults({});
    ASSERT_TRUE(Fire());
    EXPECT_TRUE(WaitUntil([&] { return !m_dlg->Reconnecting(); }));
}

} // namespace
