// The "Link monitor" window of the real main window, connected to the virtual board over a
// pty: it opens from the context menu, one window however often, shows the frames and the
// counts, follows the newest frame unless scrolled back, pauses, clears, filters, and saves the
// lines brisko-cli monitor prints, byte for byte the frames of the board's log.
#include "tests/app/app_fixture.h"

#include "app/link_monitor.h"
#include "board/catalogue.h"
#include "monitor/frame_text.h"
#include "stack/tap.h"

#include <QFile>
#include <QLabel>
#include <QListView>
#include <QScrollBar>

#include <regex>
#include <sstream>

using namespace apptest;

namespace {

uint64_t Number(const QString& text)
{
    bool ok = false;
    const uint64_t n = text.toULongLong(&ok);
    return ok ? n : 0;
}

std::vector<uint8_t> HexToBytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(hex);
    for (std::string b; in >> b;)
        bytes.push_back(uint8_t(std::stoul(b, nullptr, 16)));
    return bytes;
}

class MonitorWindowTest : public WindowTest {
protected:
    CLinkMonitor& OpenMonitor()
    {
        OpenWindow();
        EXPECT_TRUE(ChooseFromContextMenu(*m_dlg, QStringLiteral("&Link monitor")));
        CLinkMonitor* monitor = m_dlg->LinkMonitor();
        EXPECT_NE(monitor, nullptr);
        return *monitor;
    }
    void StartLoggingBoard()
    {
        BoardOptions o = BoardIn(m_ports);
        o.logFrames = true;
        StartBoard(o);
    }
    // Waits until the board has answered n more requests, the window's events running.
    bool MoreAnswers(uint64_t n)
    {
        const uint64_t from = m_board->Stats().answersSent;
        return BoardSees([&](const BoardStats& s) { return s.answersSent >= from + n; });
    }
};

TEST_F(MonitorWindowTest, OpensFromTheContextMenuAsOneWindowBesideTheMainOne)
{
    CLinkMonitor& monitor = OpenMonitor();
    EXPECT_TRUE(monitor.isVisible());
    EXPECT_TRUE(monitor.isWindow());
    EXPECT_FALSE(monitor.isModal());
    EXPECT_EQ(monitor.windowTitle(), QStringLiteral("Link monitor"));
    EXPECT_TRUE(TapListening());
    monitor.close();
    EXPECT_FALSE(TapListening()); // a closed window keeps nothing
    ASSERT_TRUE(ChooseFromContextMenu(*m_dlg, QStringLiteral("&Link monitor")));
    EXPECT_EQ(m_dlg->LinkMonitor(), &monitor);
    EXPECT_TRUE(monitor.isVisible());
    EXPECT_EQ(m_dlg->findChildren<CLinkMonitor*>().size(), 1);
    // The main window goes on taking the operator's input meanwhile.
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_TRUE(Item(ids::IDC_CONNECT)->isEnabled());
}

TEST_F(MonitorWindowTest, ShowsTheFramesAndCountsAndSavesTheMonitorsLines)
{
    StartLoggingBoard();
    CLinkMonitor& monitor = OpenMonitor();
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] {
        return monitor.Log()->rowCount() >= 30 && Number(monitor.Stat("answers")) >= 10;
    }));
    EXPECT_GE(Number(monitor.Stat("requests")), 10u);
    EXPECT_EQ(monitor.Stat("give_ups"), QStringLiteral("0"));
    EXPECT_TRUE(monitor.Stat("round_trip_median_ms").endsWith(QStringLiteral(" ms")));
    EXPECT_TRUE(monitor.Stat("line_use_percent").endsWith(QStringLiteral(" %")));
    EXPECT_TRUE(WaitUntil([&] { return monitor.Stat("line_use_last_second").endsWith(QStringLiteral(" %")); }));
    // Every figure shows, for the operator and for a screen reader.
    EXPECT_TRUE(monitor.Statistics()->accessibleDescription().contains(QStringLiteral("Requests: ")));
    // The list shows its rows as the monitor's lines.
    const QModelIndex last = monitor.Shown()->index(monitor.Shown()->rowCount() - 1, 0);
    EXPECT_TRUE(last.data().toString().contains(QStringLiteral(" seq=")));
    EXPECT_TRUE(monitor.View()->visualRect(last).isValid());

    Click(ids::IDC_CONNECT);
    monitor.Refresh();
    // At the close the last request may have stayed in the driver, or reached the board and got
    // an answer nobody read: the log and the window may differ by that last frame.
    const int rows = monitor.Log()->rowCount();
    ASSERT_TRUE(WaitUntil([&] {
        const BoardStats s = m_board->Stats();
        return s.framesWaiting == 0 && s.requestsReceived == s.answersSent && int(m_board->Frames().size()) + 1 >= rows;
    }));
    TempDir dir("monitor");
    const QString path = QString::fromStdString(dir.Path() + "/log.txt");
    ASSERT_TRUE(monitor.SaveLog(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    std::vector<std::string> lines;
    while (!file.atEnd())
        lines.push_back(file.readLine().toStdString());

    const std::vector<BoardLoggedFrame> log = m_board->Frames();
    ASSERT_EQ(lines.size(), size_t(rows));
    EXPECT_LE(lines.size(), log.size() + 1);
    EXPECT_GE(lines.size() + 1, log.size());
    static const std::regex format(R"(^(\d+) (tx|rx) (seq=(\d+|-) .*) \|((?: [0-9A-F]{2})*)\n$)");
    for (size_t i = 0; i < lines.size() && i < log.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
        const std::vector<uint8_t> bytes = HexToBytes(m[5]);
        EXPECT_EQ(m[2] == "tx", !log[i].sent) << lines[i];
        EXPECT_EQ(bytes, log[i].message) << lines[i];
        EXPECT_EQ(m[3].str(), DecodeMessage(bytes.data(), bytes.size())) << lines[i];
    }
    EXPECT_NE(lines.front().find(" tx seq=0 request VAR_LIST n=20 COMM_TEST_SELECT "), std::string::npos);
}

TEST_F(MonitorWindowTest, PauseClearAndFilterByAVariablesName)
{
    StartBoard();
    CLinkMonitor& monitor = OpenMonitor();
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] { return monitor.Log()->rowCount() >= 20; }));

    monitor.SetPaused(true);
    monitor.Refresh();
    const int paused = monitor.Log()->rowCount();
    ASSERT_TRUE(MoreAnswers(10));
    monitor.Refresh();
    EXPECT_EQ(monitor.Log()->rowCount(), paused);
    monitor.SetPaused(false);
    ASSERT_TRUE(MoreAnswers(3));
    monitor.Refresh();
    EXPECT_GT(monitor.Log()->rowCount(), paused);

    monitor.ClearLog();
    EXPECT_EQ(monitor.Log()->rowCount(), 0);
    ASSERT_TRUE(MoreAnswers(12));
    monitor.Refresh();
    const int all = monitor.Log()->rowCount();
    ASSERT_GT(all, 12);

    // The steady poll reads TWI_TEST_STATE alone in every third request.
    monitor.SetFilter(QStringLiteral("twi_test_state"));
    const int shown = monitor.Shown()->rowCount();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, all);
    for (int row = 0; row < shown; ++row)
        EXPECT_TRUE(monitor.Shown()->index(row, 0).data().toString().contains(QStringLiteral("TWI_TEST_STATE")));
    TempDir dir("monitor");
    const QString path = QString::fromStdString(dir.Path() + "/filtered.txt");
    ASSERT_TRUE(monitor.SaveLog(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    int saved = 0;
    while (!file.atEnd())
        saved += file.readLine().contains("TWI_TEST_STATE");
    EXPECT_EQ(saved, shown);
    monitor.SetFilter(QString());
    EXPECT_EQ(monitor.Shown()->rowCount(), monitor.Log()->rowCount());
    EXPECT_FALSE(monitor.SaveLog(QString::fromStdString(dir.Path() + "/no/such/dir/log.txt")));
}

TEST_F(MonitorWindowTest, FollowsTheNewestFrameUnlessScrolledBack)
{
    StartBoard();
    CLinkMonitor& monitor = OpenMonitor();
    monitor.resize(700, 400);
    ASSERT_TRUE(ConnectToBoard());
    QScrollBar* bar = monitor.View()->verticalScrollBar();
    ASSERT_TRUE(WaitUntil([&] { return monitor.Log()->rowCount() >= 200 && bar->maximum() > 0; }));
    ASSERT_TRUE(MoreAnswers(3));
    monitor.Refresh();
    EXPECT_TRUE(monitor.Following());
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);
    const QModelIndex top = monitor.View()->indexAt(QPoint(1, 1));
    ASSERT_TRUE(top.isValid());
    const QString topLine = top.data().toString();
    ASSERT_TRUE(MoreAnswers(5));
    monitor.Refresh();
    EXPECT_FALSE(monitor.Following());
    EXPECT_EQ(monitor.View()->indexAt(QPoint(1, 1)).data().toString(), topLine);
    EXPECT_LT(bar->value(), bar->maximum());

    bar->setValue(bar->maximum());
    ASSERT_TRUE(MoreAnswers(3));
    monitor.Refresh();
    EXPECT_TRUE(monitor.Following());
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
