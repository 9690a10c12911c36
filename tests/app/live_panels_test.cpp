// The board test panels: what each radio button writes and reads, "Pending", the XBUS
// indicators and the polling of the XBUS lines. The real window on the virtual board.
#include "tests/app/live_fixture.h"

#include "stack/varex.h"

#include <QAbstractButton>

using namespace livetest;

namespace {

// Drives the test panels and checks both ends: the values the virtual board received, in order,
// and the labels, radio buttons and indicators in the window. The connected tests click, wait
// until the board has enough writes, and then compare the whole list, because the writes arrive
// some time after the click. Their set-up ends only when the capability mask has reached 64 and
// the address test button is enabled. The offline tests call the dialog's handlers with no
// connection made. XbusLinesPoll lives outside the dialog and is 1 while the XBUS lines are to be
// read, otherwise 0.
class LivePanelsTest : public LiveTest {
protected:
    void SetUp() override
    {
        BoardOptions o = Options();
        // A self-test takes 1.5 s on this board: long enough for a poll to catch "Running", short
        // enough to wait for "OK".
        o.selfTestTime = std::chrono::milliseconds(1500);
        Connect(o);
        ASSERT_TRUE(WaitUntil([&] { return m_dlg->CapabilityMask() >= 64 && Item(ids::IDC_XBUS_ADDR)->isEnabled(); }));
    }
    bool Checked(int id) const { return ItemAs<QAbstractButton>(id)->isChecked(); }
};

} // namespace

TEST_F(LivePanelsTest, CommTestStopsThenStartsAndShowsPendingUntilTheState)
{
    Click(ids::IDC_COMM_CAN1);
    // Checked before any wait, so the text comes from the click itself and not from a state the
    // board reported.
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_COMM_STATE), QStringLiteral("Pending"));
    EXPECT_TRUE(Checked(ids::IDC_COMM_CAN1));
    EXPECT_FALSE(Checked(ids::IDC_COMM_NONE));
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(COMM_TEST_SELECT)).size() >= 2; }));
    // The 0 stops whatever test is running and the 2 starts CAN1; the order matters as much as the
    // values.
    EXPECT_EQ(WritesTo(VarId(COMM_TEST_SELECT)), (std::vector<uint32_t>{0, 2}));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->ItemText(ids::IDC_COMM_STATE) != QStringLiteral("Pending"); }));
    const QString state = m_dlg->ItemText(ids::IDC_COMM_STATE);
    // Either state may be the first to replace "Pending", depending on when the poll falls within
    // the 1.5 s.
    EXPECT_TRUE(state == QStringLiteral("Running") || state == QStringLiteral("OK")) << state.toStdString();
    ASSERT_TRUE(WaitText(ids::IDC_COMM_STATE, QStringLiteral("OK")));

    // The checked button again restarts the test with the same two writes.
    Click(ids::IDC_COMM_CAN1);
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_COMM_STATE), QStringLiteral("Pending"));
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(COMM_TEST_SELECT)).size() >= 4; }));
    // The list grows over the whole test, so the second click shows as a second pair behind the
    // first.
    EXPECT_EQ(WritesTo(VarId(COMM_TEST_SELECT)), (std::vector<uint32_t>{0, 2, 0, 2}));
    ASSERT_TRUE(WaitText(ids::IDC_COMM_STATE, QStringLiteral("Running")));

    // "No test" only writes 0: the label keeps what the board last reported until the next poll.
    Click(ids::IDC_COMM_NONE);
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(COMM_TEST_SELECT)).size() >= 5; }));
    EXPECT_EQ(WritesTo(VarId(COMM_TEST_SELECT)).back(), 0u);
    ASSERT_TRUE(WaitText(ids::IDC_COMM_STATE, QStringLiteral("Not running")));
    EXPECT_EQ(m_board->GetValue(VarId(COMM_TEST_SELECT)), 0u);
}

TEST_F(LivePanelsTest, EveryCommButtonWritesItsValue)
{
    // The UART ids are consecutive and so are their values: IDC_COMM_UART0 writes 3, and the
    // button three further on writes 3 + 3 = 6.
    const std::pair<int, uint32_t> buttons[] = {{ids::IDC_COMM_KVLINK2, 7}, {ids::IDC_COMM_CAN0, 1},
                                                {ids::IDC_COMM_UART0, 3},   {ids::IDC_COMM_UART0 + 3, 6}};
    std::vector<uint32_t> expected;
    for (auto [id, value] : buttons) {
        // No wait between the clicks: the four of them must still give eight writes, 0 7 0 1 0 3 0
        // 6, with none dropped, merged or reordered.
        Click(id);
        expected.insert(expected.end(), {0, value});
    }
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(COMM_TEST_SELECT)).size() >= expected.size(); }));
    EXPECT_EQ(WritesTo(VarId(COMM_TEST_SELECT)), expected);
    EXPECT_TRUE(Checked(ids::IDC_COMM_UART0 + 3));
}

TEST_F(LivePanelsTest, TwiDeviceTestWritesItsNumberFromOne)
{
    // Device buttons count from 0 but the values from 1, because 0 means no test: offset 2 writes
    // 3.
    Click(ids::IDC_TWI_DEVICE0 + 2);
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_TWI_STATE), QStringLiteral("Pending"));
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(TWI_TEST_SELECT)).size() >= 2; }));
    EXPECT_EQ(WritesTo(VarId(TWI_TEST_SELECT)), (std::vector<uint32_t>{0, 3}));
    ASSERT_TRUE(WaitText(ids::IDC_TWI_STATE, QStringLiteral("OK")));
    Click(ids::IDC_TWI_NONE);
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(TWI_TEST_SELECT)).size() >= 3; }));
    // Stopping adds a single 0, not a pair, which is why the wait above asks for three writes.
    EXPECT_EQ(WritesTo(VarId(TWI_TEST_SELECT)), (std::vector<uint32_t>{0, 3, 0}));
    ASSERT_TRUE(WaitText(ids::IDC_TWI_STATE, QStringLiteral("Not running")));
}

TEST_F(LivePanelsTest, AddressTestShowsTheLinesAndNoTestStopsReadingThem)
{
    EXPECT_TRUE(Checked(ids::IDC_XBUS_NONE));
    EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isHidden());
    Click(ids::IDC_XBUS_ADDR);
    // The poll flag, the mode and the indicators change within the click, so they are checked
    // without waiting for the board.
    EXPECT_EQ(XbusLinesPoll.load(), 1);
    EXPECT_EQ(m_dlg->XbusMode(), 2);
    EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isVisible());
    EXPECT_TRUE(Item(ids::IDC_XBUS_B)->isVisible());
    ASSERT_TRUE(WaitText(ids::IDC_XBUS_STATE, QStringLiteral("Addr test")));
    // Unlike the COMM and TWI panels, this one writes the new mode alone, with no 0 before it.
    EXPECT_EQ(WritesTo(VarId(XBUS_TEST)), std::vector<uint32_t>{2});
    // The board toggles lines A and B while the test runs; both show lit at some point.
    bool sawA = false, sawB = false;
    // A lit line shows as an enabled indicator. The flags keep what was seen, since A and B need
    // not be lit at the same moment.
    ASSERT_TRUE(WaitUntil([&] {
        sawA = sawA || Item(ids::IDC_XBUS_A)->isEnabled();
        sawB = sawB || Item(ids::IDC_XBUS_B)->isEnabled();
        return sawA && sawB;
    }));

    Click(ids::IDC_XBUS_NONE);
    EXPECT_EQ(XbusLinesPoll.load(), 0);
    EXPECT_EQ(m_dlg->XbusMode(), 1);
    EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isHidden());
    EXPECT_TRUE(Item(ids::IDC_XBUS_B)->isHidden());
    EXPECT_FALSE(Item(ids::IDC_XBUS_A)->isEnabled());
    EXPECT_FALSE(Item(ids::IDC_XBUS_B)->isEnabled());
    ASSERT_TRUE(WaitText(ids::IDC_XBUS_STATE, QStringLiteral("Not running")));
    // On this panel "no test" is the value 1, so the stop is a write of 1 and not of 0.
    EXPECT_EQ(WritesTo(VarId(XBUS_TEST)), (std::vector<uint32_t>{2, 1}));
    // Lines read after the stop change nothing any more.
    m_board->Set(VarId(XBUS_LINES), 0x03);
    // The count is taken after both lines are set, so a request for them still going out would
    // have eight more answers in which to light A.
    const uint64_t answers = m_board->Stats().answersSent;
    ASSERT_TRUE(WaitUntil([&] { return m_board->Stats().answersSent >= answers + 8; }));
    EXPECT_FALSE(Item(ids::IDC_XBUS_A)->isEnabled());
    EXPECT_EQ(XbusLinesPoll.load(), 0);
}

TEST_F(LivePanelsTest, DataTestHidesTheIndicators)
{
    // Switching straight from one test to the other writes 2 and then 3, with no stop value
    // between them.
    Click(ids::IDC_XBUS_ADDR);
    Click(ids::IDC_XBUS_DATA);
    EXPECT_EQ(XbusLinesPoll.load(), 0);
    EXPECT_EQ(m_dlg->XbusMode(), 3);
    EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isHidden());
    EXPECT_FALSE(Item(ids::IDC_XBUS_B)->isEnabled());
    ASSERT_TRUE(WaitText(ids::IDC_XBUS_STATE, QStringLiteral("Data test")));
    EXPECT_EQ(WritesTo(VarId(XBUS_TEST)), (std::vector<uint32_t>{2, 3}));
}

TEST(LivePanelsOffline, ClicksWhileDisconnectedChangeOnlyTheWindow)
{
    PortTree ports;
    CBriskoDlg dlg;
    dlg.Build();
    dlg.OnInitDialog();
    dlg.show();
    // The handlers take the value to write and not a button id: 5 would be the third UART.
    dlg.OnCommTest(5);
    EXPECT_EQ(dlg.ItemText(ids::IDC_COMM_STATE), QStringLiteral("Pending"));
    dlg.OnTwiTest(4);
    EXPECT_EQ(dlg.ItemText(ids::IDC_TWI_STATE), QStringLiteral("Pending"));
    dlg.OnXbusTest(2);
    EXPECT_EQ(dlg.XbusMode(), 2);
    EXPECT_TRUE(dlg.Item(ids::IDC_XBUS_A)->isVisible());
    // 0 and 9 lie outside the modes 1 to 3 and are ignored, so the address test set above stays.
    dlg.OnXbusTest(0);
    dlg.OnXbusTest(9);
    EXPECT_EQ(dlg.XbusMode(), 2);
    dlg.OnXbusTest(1);
    EXPECT_EQ(XbusLinesPoll.load(), 0);
    EXPECT_TRUE(dlg.Item(ids::IDC_XBUS_A)->isHidden());
}

TEST(LivePanelsOffline, InitXbusPanelFromEveryValue)
{
    PortTree ports;
    CBriskoDlg dlg;
    dlg.Build();
    dlg.OnInitDialog();
    dlg.show();
    auto checked = [&](int id) { return dlg.ItemAs<QAbstractButton>(id)->isChecked(); };
    // The rows run on one window and their order matters: the row with 0 expects mode 2 and
    // visible indicators only because the row before it set them. Values above 3 leave no button
    // checked and fall back to mode 1.
    const struct {
        uint8_t x;
        bool enabled;
        int checkedId; // 0: none
        int mode;
        bool indicators;
    } cases[] = {
        {1, true, ids::IDC_XBUS_NONE, 1, false}, {2, true, ids::IDC_XBUS_ADDR, 2, true},
        {3, true, ids::IDC_XBUS_DATA, 3, false}, {4, true, 0, 1, false},
        {2, true, ids::IDC_XBUS_ADDR, 2, true},  {0, false, ids::IDC_XBUS_NONE, 2, true}, // 0 keeps mode and indicators
        {255, true, 0, 1, false},
    };
    for (const auto& c : cases) {
        dlg.InitXbusPanel(c.x);
        // The cast makes a failure print the number; a uint8_t would be streamed as a character.
        EXPECT_EQ(dlg.Item(ids::IDC_XBUS_ADDR)->isEnabled(), c.enabled) << int(c.x);
        EXPECT_EQ(dlg.Item(ids::IDC_XBUS_DATA)->isEnabled(), c.enabled) << int(c.x);
        // With checkedId 0 no id matches, so all three buttons must be unchecked.
        for (int id : {ids::IDC_XBUS_NONE, ids::IDC_XBUS_ADDR, ids::IDC_XBUS_DATA})
            EXPECT_EQ(checked(id), id == c.checkedId) << int(c.x) << " " << id;
        EXPECT_EQ(dlg.XbusMode(), c.mode) << int(c.x);
        EXPECT_EQ(dlg.Item(ids::IDC_XBUS_A)->isVisible(), c.indicators) << int(c.x);
        EXPECT_EQ(dlg.Item(ids::IDC_XBUS_B)->isVisible(), c.indicators) << int(c.x);
    }
    // A user click on a radio of the panel still checks only that one afterwards.
    dlg.ItemAs<QAbstractButton>(ids::IDC_XBUS_DATA)->click();
    EXPECT_TRUE(checked(ids::IDC_XBUS_DATA));
    // The last row left no button checked, so it takes this second click to show that checking one
    // still unchecks the other.
    dlg.ItemAs<QAbstractButton>(ids::IDC_XBUS_ADDR)->click();
    EXPECT_TRUE(checked(ids::IDC_XBUS_ADDR));
    EXPECT_FALSE(checked(ids::IDC_XBUS_DATA));
}
