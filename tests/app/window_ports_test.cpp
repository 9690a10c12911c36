// The port box follows the machine: ports listed again as the drop-down opens and, while the
// window is disconnected, as devices and aliases come and go; the port to start with (the
// command line's, the one that last connected, the first entry).
#include "tests/app/app_fixture.h"

#include "app/port_box.h"
#include "app/settings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

using namespace apptest;

namespace {

class WindowPortsTest : public WindowTest {
protected:
    void SetUp() override { QSettings().clear(); }

    QComboBox* Box() const { return ItemAs<QComboBox>(ids::IDC_PORT); }
    bool Listed(const QString& name) const { return Box()->findText(name, Qt::MatchExactly) >= 0; }
    bool Listed(unsigned com) const { return Listed(QStringLiteral("COM%1").arg(com)); }
    QString Text() const { return Box()->currentText(); }

    // Builds the window as OpenWindow does, with the command line's port.
    CBriskoDlg& OpenWindowWithStartPort(unsigned port)
    {
        m_dlg = std::make_unique<CBriskoDlg>();
        m_dlg->SetStartPort(port);
        m_dlg->Build();
        m_dlg->OnInitDialog();
        m_dlg->show();
        return *m_dlg;
    }

    std::unique_ptr<VirtualBoard> Board(unsigned com) const
    {
        std::string error;
        auto board = VirtualBoard::StartOnPty(BoardIn(m_ports, com), &error);
        EXPECT_TRUE(board) << error;
        return board;
    }
};

// Without a pass of the event loop no directory watch can have run: what the box lists right
// after the key or the click, the drop-down's own refresh has listed.
TEST_F(WindowPortsTest, ABoardStartedAfterTheWindowOpenedIsListedAsTheDropDownOpens)
{
    OpenWindow();
    ASSERT_EQ(Box()->count(), 0);
    const struct {
        const char* how;
        std::function<void(QComboBox*)> open;
    } openers[] = {
        {"F4", [](QComboBox* b) { QTest::keyClick(b, Qt::Key_F4); }},
        {"Alt+Down", [](QComboBox* b) { QTest::keyClick(b, Qt::Key_Down, Qt::AltModifier); }},
        {"a click on the arrow", [](QComboBox* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() - 4, b->height() / 2)); }},
    };
    std::vector<std::unique_ptr<VirtualBoard>> boards;
    for (const auto& o : openers) {
        SCOPED_TRACE(o.how);
        boards.push_back(Board(0));
        ASSERT_TRUE(boards.back());
        const unsigned com = boards.back()->ComNumber();
        ASSERT_FALSE(Listed(com));
        Box()->lineEdit()->setFocus();
        o.open(Box());
        EXPECT_TRUE(Listed(com));
        EXPECT_TRUE(Box()->view()->isVisible());
        Box()->hidePopup();
    }
    // The first port to appear in an empty box is selected, as the first entry is at start-up.
    EXPECT_EQ(Text(), QStringLiteral("COM%1").arg(boards.front()->ComNumber()));
}

TEST_F(WindowPortsTest, WhileDisconnectedPortsComeAndGoWithoutTheDropDown)
{
    OpenWindow();
    auto first = Board(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(WaitUntil([&] { return Listed(first->ComNumber()); }));
    EXPECT_EQ(Text(), QStringLiteral("COM%1").arg(first->ComNumber()));

    // A port that appears before the selected one in text order moves it, but it stays selected.
    ASSERT_TRUE(m_ports.AddDummyAlias(1));
    EXPECT_TRUE(WaitUntil([&] { return Listed(1); }));
    EXPECT_EQ(Text(), QStringLiteral("COM%1").arg(first->ComNumber()));
    EXPECT_EQ(Box()->itemText(Box()->currentIndex()), Text());

    // Typed text survives every refresh.
    SetPortText(QStringLiteral("COM77"));
    auto second = Board(0);
    ASSERT_TRUE(second);
    EXPECT_TRUE(WaitUntil([&] { return Listed(second->ComNumber()); }));
    EXPECT_EQ(Text(), QStringLiteral("COM77"));

    // A board that ends takes its alias with it.
    const unsigned gone = first->ComNumber();
    first.reset();
    EXPECT_TRUE(WaitUntil([&] { return !Listed(gone); }));
    EXPECT_EQ(Text(), QStringLiteral("COM77"));
    EXPECT_EQ(m_boxes.Count(), 0);
}

TEST_F(WindowPortsTest, TheSelectedPortThatGoesAwayStaysInTheBoxAsText)
{
    auto board = Board(0);
    ASSERT_TRUE(board);
    ASSERT_TRUE(m_ports.AddDummyAlias(1));
    OpenWindow();
    const QString name = QStringLiteral("COM%1").arg(board->ComNumber());
    m_dlg->Ports()->Choose(name);
    board.reset();
    ASSERT_TRUE(WaitUntil([&] { return !Listed(name); }));
    // Never another port in its place: Connect must not open a board the operator did not choose.
    EXPECT_EQ(Text(), name);
}

TEST_F(WindowPortsTest, AFixedRuleDeviceFollowsItsNodeInTheDeviceDirectory)
{
    OpenWindow();
    ASSERT_TRUE(m_ports.AddDevice("ttyUSB0", "/dev/null"));
    EXPECT_TRUE(WaitUntil([&] { return Listed(33); }));
    const int at = Box()->findText(QStringLiteral("COM33"));
    EXPECT_TRUE(Box()->itemData(at, Qt::ToolTipRole).toString().startsWith(QString::fromStdString(m_ports.DevRoot() + "/ttyUSB0")));
    ASSERT_TRUE(m_ports.RemoveDevice("ttyUSB0"));
    EXPECT_TRUE(WaitUntil([&] { return !Listed(33); }));
}

TEST_F(WindowPortsTest, APortDirectoryThatAppearsLaterIsWatchedFromAbove)
{
    const std::string later = m_ports.PortDir() + "/brisko/ports";
    ActivePortPaths().portDir = later;
    OpenWindow();
    EXPECT_TRUE(m_dlg->Ports()->WatchedDirectories().contains(QString::fromStdString(m_ports.PortDir())));
    BoardOptions options = BoardIn(m_ports);
    options.portDir = later;
    std::string error;
    auto board = VirtualBoard::StartOnPty(options, &error);
    ASSERT_TRUE(board) << error;
    EXPECT_TRUE(WaitUntil([&] { return Listed(board->ComNumber()); }));
    EXPECT_TRUE(m_dlg->Ports()->WatchedDirectories().contains(QString::fromStdString(later)));
}

TEST_F(WindowPortsTest, NothingIsWatchedWhileConnected)
{
    StartBoard();
    OpenWindow();
    EXPECT_TRUE(m_dlg->Ports()->Watching());
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_FALSE(m_dlg->Ports()->Watching());
    EXPECT_TRUE(m_dlg->Ports()->WatchedDirectories().isEmpty());
    // What came meanwhile is there once the window is disconnected again.
    ASSERT_TRUE(m_ports.AddDummyAlias(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Listed(1));
    Click(ids::IDC_CONNECT);
    EXPECT_TRUE(Listed(1));
    EXPECT_TRUE(m_dlg->Ports()->Watching());
}

TEST_F(WindowPortsTest, TheCommandLinesPortIsSelectedAndEnterConnects)
{
    VirtualBoard& board = StartBoard();
    ASSERT_TRUE(m_ports.AddDummyAlias(1));
    OpenWindowWithStartPort(board.ComNumber());
    EXPECT_EQ(Text(), QStringLiteral("COM%1").arg(board.ComNumber()));
    EXPECT_EQ(Box()->currentIndex(), Box()->findText(Text()));
    ASSERT_EQ(m_dlg->focusWidget(), Item(ids::IDC_CONNECT));
    QTest::keyClick(m_dlg.get(), Qt::Key_Return);
    EXPECT_TRUE(m_dlg->Connected());
    EXPECT_TRUE(BoardSees([](const BoardStats& s) { return s.answersSent >= 3; }));
}

TEST_F(WindowPortsTest, ACommandLinePortThatIsNotListedIsTyped)
{
    ASSERT_TRUE(m_ports.AddDummyAlias(1));
    OpenWindowWithStartPort(150);
    EXPECT_EQ(Text(), QStringLiteral("COM150"));
    EXPECT_FALSE(Listed(150));
    EXPECT_EQ(Box()->count(), 1);
}

TEST_F(WindowPortsTest, ThePortThatLastConnectedIsSelectedAtTheNextStartWhileListed)
{
    ASSERT_TRUE(m_ports.AddDummyAlias(1));
    VirtualBoard& board = StartBoard();
    const QString name = QStringLiteral("COM%1").arg(board.ComNumber());
    OpenWindow();
    EXPECT_EQ(Text(), QStringLiteral("COM1"));
    EXPECT_FALSE(settings::LastPort());
    // A port that opened but whose board never answered is not remembered.
    BoardFaults silent;
    silent.dropAllAfter = 0;
    board.SetFaults(silent);
    SetPortText(name);
    Click(ids::IDC_CONNECT);
    ASSERT_TRUE(WaitUntil([&] {
        return m_boxes.CountText(QStringLiteral("Communication failure")) == 1 && Item(ids::IDC_CONNECT)->isEnabled();
    }));
    EXPECT_FALSE(settings::LastPort());
    board.SetFaults({});
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_EQ(settings::LastPort(), board.ComNumber());
    m_dlg.reset();

    OpenWindow();
    EXPECT_EQ(Text(), name);
    m_dlg.reset();

    m_board.reset();
    OpenWindow();
    EXPECT_EQ(Text(), QStringLiteral("COM1"));
}

} // namespace
