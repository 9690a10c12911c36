// Connecting the real window to the virtual board over a pty: control states, failures with
// their reasons, the port text rules, a board that stops answering, and Exit while connected.
#include "tests/app/app_fixture.h"

#include "app/brisko_app.h"
#include "board/catalogue.h"
#include "controls/dig_gate.h"
#include "stack/msg.h"
#include "stack/varex.h"
#include "tests/support/child_process.h"

#include <QComboBox>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

using namespace apptest;

namespace {

// The buttons that must be disabled without a connection. IDC_COMM_NONE is left out because it
// stays enabled, which ExpectDisconnectedControls checks on its own.
const int kCommTestButtons[] = {ids::IDC_COMM_KVLINK2, ids::IDC_COMM_CAN0,      ids::IDC_COMM_CAN1,
                                ids::IDC_COMM_UART0,   ids::IDC_COMM_UART0 + 1, ids::IDC_COMM_UART0 + 2,
                                ids::IDC_COMM_UART0 + 3};

class WindowConnectTest : public WindowTest {
protected:
    // The state shared by a window that was disconnected, one whose connect failed and one that
    // lost its board. It reads m_dlg, so the window must still exist.
    void ExpectDisconnectedControls()
    {
        EXPECT_FALSE(m_dlg->Connected());
        EXPECT_EQ(m_dlg->ItemText(ids::IDC_CONNECT), QStringLiteral("Connect"));
        EXPECT_TRUE(Item(ids::IDC_CONNECT)->isEnabled());
        EXPECT_TRUE(Item(ids::IDC_PORT)->isEnabled());
        for (int id : kCommTestButtons)
            EXPECT_FALSE(Item(id)->isEnabled()) << id;
        EXPECT_TRUE(Item(ids::IDC_COMM_NONE)->isEnabled());
        EXPECT_EQ(ExchangeOpenFlag.load(), 0);
    }

    void ExpectConnectionFailure()
    {
        // Exactly one box is expected, so a test that tries several times must clear m_boxes
        // before each attempt. The assertion also keeps Last() from being read when no box was
        // caught; it leaves this helper, not the calling test.
        ASSERT_EQ(m_boxes.Count(), 1);
        const CaughtBox box = m_boxes.Last();
        EXPECT_EQ(box.text, QStringLiteral("Connection failure!"));
        EXPECT_EQ(box.title, QStringLiteral("Error"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_FALSE(box.detail.isEmpty());
        // The box and the dialog must give the same reason, which lets the tests look for their
        // particular wording in LastConnectDetail() afterwards.
        EXPECT_EQ(box.detail, m_dlg->LastConnectDetail());
        ExpectDisconnectedControls();
    }
};

TEST_F(WindowConnectTest, ConnectAndDisconnectSwitchTheControls)
{
    VirtualBoard& board = StartBoard();
    OpenWindow();
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_CONNECT), QStringLiteral("Disconnect"));
    EXPECT_FALSE(Item(ids::IDC_PORT)->isEnabled());
    EXPECT_TRUE(Item(ids::IDC_CONNECT)->isEnabled());
    EXPECT_EQ(ExchangeOpenFlag.load(), 1);
    EXPECT_TRUE(m_dlg->LastConnectDetail().isEmpty());
    // The board's capabilities arrive with the first lists and enable the comm tests.
    EXPECT_TRUE(WaitUntil([&] { return Item(ids::IDC_COMM_CAN0)->isEnabled(); }));
    EXPECT_TRUE(WaitUntil([&] { return Item(ids::IDC_TWI_DEVICE0)->isEnabled(); }));
    // A snapshot taken while still connected, after the waits above have seen the capabilities
    // arrive. The loops after the disconnect walk the same id ranges in the same order, so the two
    // vectors can be compared element by element.
    std::vector<bool> panels;
    for (int id = ids::IDC_XBUS_NONE; id <= ids::IDC_XBUS_DATA; ++id)
        panels.push_back(Item(id)->isEnabled());
    for (int id = ids::IDC_TWI_NONE; id <= ids::IDC_TWI_DEVICE0 + 3; ++id)
        panels.push_back(Item(id)->isEnabled());

    Click(ids::IDC_CONNECT);
    ExpectDisconnectedControls();
    // The XBUS and TWI panels keep what they showed; only the comm tests are disabled.
    std::vector<bool> after;
    for (int id = ids::IDC_XBUS_NONE; id <= ids::IDC_XBUS_DATA; ++id)
        after.push_back(Item(id)->isEnabled());
    for (int id = ids::IDC_TWI_NONE; id <= ids::IDC_TWI_DEVICE0 + 3; ++id)
        after.push_back(Item(id)->isEnabled());
    EXPECT_EQ(after, panels);
    EXPECT_EQ(m_dlg->CapabilityMask(), 0u);
    // Nothing polls any more: the board hears no further request.
    const uint64_t requests = board.Stats().requestsReceived;
    EXPECT_FALSE(BoardSees([&](const BoardStats& s) { return s.requestsReceived > requests; },
                               std::chrono::milliseconds(300)));
    EXPECT_EQ(m_boxes.Count(), 0);

    // Connecting a second time shows that the disconnect left the port and the window usable, and
    // that the capabilities, cleared to 0 above, are fetched again.
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_TRUE(WaitUntil([&] { return Item(ids::IDC_COMM_CAN0)->isEnabled(); }));
}

TEST_F(WindowConnectTest, NoDeviceGivesConnectionFailureWithTheReason)
{
    OpenWindow();
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {{"COM5", "ttyS4: no such device"}, {"COM150", "COM150: no device has this port number"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_boxes.Clear();
        SetPortText(QString::fromLatin1(c.text));
        Click(ids::IDC_CONNECT);
        ExpectConnectionFailure();
        EXPECT_TRUE(m_dlg->LastConnectDetail().contains(QString::fromLatin1(c.reason)))
            << m_dlg->LastConnectDetail().toStdString();
    }
}

// A board ended by SIGKILL leaves its alias behind, and Linux gives its pseudo-terminal number to
// the next terminal opened: here another board's, which must hear nothing from the window.
TEST_F(WindowConnectTest, AliasOfAKilledBoardGivesConnectionFailureWithTheReason)
{
    testsupport::BoardProcess killed(m_ports.PortDir());
    ASSERT_TRUE(killed.Ready()) << killed.Diagnostics();
    killed.Kill();
    TempDir elsewhere("ports");
    std::vector<std::unique_ptr<VirtualBoard>> others;
    // Boards are started until one receives the killed board's device name. They all stay in the
    // vector, because a closed pseudo-terminal would free its number and the next start could get
    // the same one again. A board that fails to start makes the lambda return false.
    ASSERT_TRUE(testsupport::UntilDeviceExists(killed.Device(), [&] {
        BoardOptions options;
        options.portDir = elsewhere.Path();
        others.push_back(VirtualBoard::StartOnPty(options));
        return others.back() != nullptr;
    }));

    OpenWindow();
    // The stale alias must not be offered in the list, so the port is typed in by hand to try it
    // all the same.
    EXPECT_EQ(ItemAs<QComboBox>(ids::IDC_PORT)->findText(QString::fromStdString(killed.Port())), -1);
    SetPortText(QString::fromStdString(killed.Port()));
    Click(ids::IDC_CONNECT);
    ExpectConnectionFailure();
    EXPECT_EQ(m_dlg->LastConnectDetail().toStdString(),
              "no such device: " + killed.Port() + " was left by a board that has ended");
    for (const auto& other : others)
        EXPECT_EQ(other->Stats().bytesReceived, 0u);
}

TEST_F(WindowConnectTest, BusyPortGivesConnectionFailureWithTheReason)
{
    VirtualBoard& board = StartBoard();
    OpenWindow();
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. A flock lock
    // belongs to the open file description, so this one also conflicts with the window's own open
    // of the device, although both are in one process.
    const int holder = open(board.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    SetPortText(QStringLiteral("COM%1").arg(board.ComNumber()));
    // Taken after the window and the holder are open, so both are part of the baseline. With five
    // attempts even a single descriptor or thread kept per refusal would show.
    const int descriptors = DescriptorCount();
    const int threads = ThreadCount();
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_boxes.Clear();
        Click(ids::IDC_CONNECT);
        ExpectConnectionFailure();
        EXPECT_TRUE(m_dlg->LastConnectDetail().contains(QStringLiteral("busy"))) << m_dlg->LastConnectDetail().toStdString();
    }
    // A refused open keeps nothing: no descriptor, no thread.
    EXPECT_EQ(DescriptorCount(), descriptors);
    EXPECT_EQ(ThreadCount(), threads);
    // Closing the only descriptor of this open also releases its lock.
    close(holder);

    // Once the other holder is gone the same port connects.
    m_boxes.Clear();
    ASSERT_TRUE(ConnectToBoard());
}

// A port that opens while the message layer cannot: the layer's reason is the detail.
TEST_F(WindowConnectTest, ConverterThatCannotOpenIsTheReason)
{
    VirtualBoard& board = StartBoard();
    OpenWindow();
    SetPortText(QStringLiteral("COM%1").arg(board.ComNumber()));
    // Stands in for the opening of the converter and fails as iconv_open does for an unsupported
    // pair, with EINVAL. The cast gives the lambda a TextConverter pointer as its return type
    // instead of nullptr_t.
    MsgSetConverterOpen([](const char*, const char*) {
        errno = EINVAL;
        return static_cast<TextConverter*>(nullptr);
    });
    Click(ids::IDC_CONNECT);
    // Put back before any check, since the replacement isn't tied to this window and the second
    // connect below needs a working converter.
    MsgSetConverterOpen(nullptr);
    ExpectConnectionFailure();
    EXPECT_TRUE(m_dlg->LastConnectDetail().startsWith(QStringLiteral("the text converter from CP1250 to UCS-2LE")))
        << m_dlg->LastConnectDetail().toStdString();
    m_boxes.Clear();
    ASSERT_TRUE(ConnectToBoard());
}

TEST_F(WindowConnectTest, TheSelectedEntryOpensItsPort)
{
    StartBoard(3);
    OpenWindow();
    auto* box = ItemAs<QComboBox>(ids::IDC_PORT);
    // No port text is set in this test: the board's port is the one entry, already selected, and
    // Connect must take it from there.
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentText(), QStringLiteral("COM3"));
    Click(ids::IDC_CONNECT);
    ASSERT_TRUE(m_dlg->Connected());
    EXPECT_TRUE(BoardSees([](const BoardStats& s) { return s.answersSent > 0; }));
}

struct PortTextCase {
    const char* text;
    unsigned port; // the port it opens; 0: "Connection failure!"
};

// Adds the parameter to the window fixture, so each text runs as a test of its own with a fresh
// fixture.
class PortTextTest : public WindowConnectTest, public ::testing::WithParamInterface<PortTextCase> {};

TEST_P(PortTextTest, DigitsAloneOrTheNumberFromTheFourthCharacterOn)
{
    const PortTextCase& c = GetParam();
    // A board on every port a wrong reading could reach, so a wrong open would succeed.
    VirtualBoard& board = StartBoard(c.port ? c.port : 1);
    OpenWindow();
    SetPortText(QString::fromUtf8(c.text));
    Click(ids::IDC_CONNECT);
    if (c.port) {
        EXPECT_TRUE(m_dlg->Connected());
        EXPECT_EQ(m_boxes.Count(), 0);
        EXPECT_TRUE(BoardSees([](const BoardStats& s) { return s.answersSent > 0; }));
    } else {
        ExpectConnectionFailure();
        // The error box alone wouldn't show that the port was left alone; the board must not have
        // received a byte.
        EXPECT_EQ(board.Stats().bytesReceived, 0u);
    }
}

// Valid ports run from 1 to 255. The first three characters may be anything (xyz7 is 7), and a
// blank or plus sign before the number and text such as " (USB)" after it are accepted. 0012 tells
// the two rules apart: digits alone give 12, the fourth character on would give 2. " 7" isn't
// digits alone and has no fourth character, so it fails. The literal with the accented letter is
// split because the hex escape would otherwise take in the 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortTextTest,
    ::testing::Values(PortTextCase{"COM12", 12}, PortTextCase{"xyz7", 7}, PortTextCase{"COM 9", 9},
                      PortTextCase{"COM+4", 4}, PortTextCase{"COM6 (USB)", 6}, PortTextCase{"COM255", 255},
                      PortTextCase{"COM0012", 12}, PortTextCase{"", 0}, PortTextCase{"C", 0}, PortTextCase{"COM", 0},
                      PortTextCase{"COMx1", 0}, PortTextCase{"COM0", 0}, PortTextCase{"COM-1", 0},
                      PortTextCase{"COM257", 0}, PortTextCase{"COM513", 0},
                      PortTextCase{"COM99999999999999999999999999", 0}, PortTextCase{"COM\xc3\xa9" "1", 0},
                      PortTextCase{"COM1\xe2\x82\xac", 0},
                      // Digits alone are the number itself, as brisko-cli reads them.
                      PortTextCase{"210", 210}, PortTextCase{"7", 7}, PortTextCase{"0012", 12}, PortTextCase{"255", 255},
                      PortTextCase{"0", 0}, PortTextCase{"256", 0}, PortTextCase{"2100", 0}, PortTextCase{"99999999999999999999", 0},
                      PortTextCase{" 7", 0}, PortTextCase{"7 ", 0}));

TEST_F(WindowConnectTest, OversizedPortTextGivesConnectionFailure)
{
    StartBoard(1);
    OpenWindow();
    // The limit lies between 99 and 100 characters. COM1 plus 95 blanks makes 99 and still opens
    // port 1; with one blank more it is refused, although a board is there to answer.
    for (int length : {99, 100, 101, 5000}) {
        SCOPED_TRACE(length);
        m_boxes.Clear();
        QString text = QStringLiteral("COM1");
        text += QString(length - text.size(), QLatin1Char(' '));
        SetPortText(text);
        Click(ids::IDC_CONNECT);
        if (length < 100) {
            EXPECT_TRUE(m_dlg->Connected());
            // The second click disconnects, so the next length again starts from a disconnected
            // window.
            Click(ids::IDC_CONNECT);
        } else {
            ExpectConnectionFailure();
        }
    }
}

TEST_F(WindowConnectTest, BoardThatStopsAnsweringGivesOneCommunicationFailure)
{
    VirtualBoard& board = StartBoard();
    OpenWindow();
    ASSERT_TRUE(ConnectToBoard());
    bool connectedWhileShown = false;
    // Runs as the box is shown and records the connection state at that moment; the check below
    // expects the window to be still connected then.
    m_boxes.onShow = [&](QDialog*) { connectedWhileShown = m_dlg->Connected(); };
    BoardFaults silent;
    // Zero makes the board drop everything from now on. The pty stays open, so the window meets
    // silence and not a vanished device.
    silent.dropAllAfter = 0;
    board.SetFaults(silent);

    // Both conditions are needed: the box is counted while the window is still connected, so
    // waiting for the box alone could end too early. The button's caption is waited for
    // separately.
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.Count() > 0 && !m_dlg->Connected(); }));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->ItemText(ids::IDC_CONNECT) == QStringLiteral("Connect"); }));
    const CaughtBox box = m_boxes.Last();
    EXPECT_EQ(box.text, QStringLiteral("Communication failure"));
    EXPECT_EQ(box.title, CBriskoApp::AppName());
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_TRUE(connectedWhileShown);
    ExpectDisconnectedControls();
    // Connect had the focus before the failure and has it again, so Enter connects again.
    EXPECT_EQ(m_dlg->focusWidget(), Item(ids::IDC_CONNECT));

    // No second box: the board hears nothing more once the window has given up.
    const uint64_t requests = board.Stats().requestsReceived;
    EXPECT_FALSE(BoardSees([&](const BoardStats& s) { return s.requestsReceived > requests; },
                               std::chrono::milliseconds(700)));
    // Lets events still queued for the window run, so that a late second box would be caught
    // before the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_boxes.CountText(QStringLiteral("Communication failure")), 1);

    // The board answers again: a new connection works, with the old poll thread gone.
    board.SetFaults({});
    m_boxes.Clear();
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_EQ(m_boxes.Count(), 0);
}

TEST_F(WindowConnectTest, ExitWhileConnectedDisconnectsFirst)
{
    VirtualBoard& board = StartBoard();
    OpenWindow();
    ASSERT_TRUE(ConnectToBoard());
    // Exit is clicked without a Disconnect before it, so closing the window has to end the
    // connection. The dialog object still exists afterwards and can be asked for its state.
    Click(ids::IDCANCEL);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_FALSE(m_dlg->Connected());
    EXPECT_EQ(ExchangeOpenFlag.load(), 0);
    const uint64_t requests = board.Stats().requestsReceived;
    EXPECT_FALSE(BoardSees([&](const BoardStats& s) { return s.requestsReceived > requests; },
                               std::chrono::milliseconds(300)));
}

TEST_F(WindowConnectTest, TeardownWhileConnectedLeavesNothingBehind)
{
    OpenWindow();
    // A first window is opened and destroyed before counting, so that whatever it sets up once and
    // keeps for the whole process is already in the baseline.
    m_dlg.reset();
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    VirtualBoard& board = StartBoard();
    OpenWindow();
    ASSERT_TRUE(ConnectToBoard());
    // The dialog is destroyed while connected, with neither Disconnect nor Exit clicked, so its
    // destruction alone has to stop the polling and close the port.
    m_dlg.reset();
    EXPECT_EQ(ExchangeOpenFlag.load(), 0);
    const uint64_t requests = board.Stats().requestsReceived;
    EXPECT_FALSE(BoardSees([&](const BoardStats& s) { return s.requestsReceived > requests; },
                               std::chrono::milliseconds(300)));
    // The board was started after the baseline was taken, so its own threads and descriptors must
    // go before the counts can match. The counts are waited for because an ended thread may stay
    // listed for a moment.
    m_board.reset();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; })) << ThreadCount() << " vs " << threads << ": " << ThreadNames();
    EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() == descriptors; })) << DescriptorCount() << " vs "
                                                                             << descriptors;
}

} // namespace

namespace {

TEST_F(WindowConnectTest, EachPortsValueReachesItsOwnGate)
{
    VirtualBoard& board = StartBoard();
    OpenWindow();
    ASSERT_TRUE(ConnectToBoard());
    // Each port gets a different bit, from 0x01 for port 0 to 0x20 for port 5, so a value sent to
    // the wrong gate can't look right.
    for (uint32_t p = 0; p < 6; ++p)
        ASSERT_TRUE(board.Set(VarId(IO_DIG_OUT, p), 1u << p));
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        // The value was set as a digital output, yet the input gate of the same number must show
        // it too: port 2 gives 0x04 in both gates.
        EXPECT_TRUE(WaitUntil([&] { return m_dlg->InputGate(p)->ShownByte() == (1u << p); }))
            << int(m_dlg->InputGate(p)->ShownByte());
        EXPECT_TRUE(WaitUntil([&] { return m_dlg->OutputGate(p)->ShownByte() == (1u << p); }))
            << int(m_dlg->OutputGate(p)->ShownByte());
    }
}

} // namespace
