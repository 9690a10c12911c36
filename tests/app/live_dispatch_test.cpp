// What the board holds reaches the screen: the real window on the virtual board over a pty, and
// values given to the window's dispatcher directly on the UI thread, for what its controls show
// of them. What the dispatcher decides is tested against a recorder (tests/dispatch).
#include "tests/app/live_fixture.h"

#include "stack/varex.h"

#include <QAbstractButton>

#include <array>
#include <climits>

using namespace livetest;

namespace {

QString Text(CBriskoDlg& dlg, int id) { return dlg.ItemText(id); }

bool Checked(CBriskoDlg& dlg, int id)
{
    auto* b = dlg.ItemAs<QAbstractButton>(id);
    return b && b->isChecked();
}

// Little-endian bytes of a value of `size` bytes.
std::vector<uint8_t> Bytes(uint32_t v, size_t size)
{
    // The shift works on 32 bits, so size may be at most 4. 0x495CB040 with size 4 becomes 40 B0
    // 5C 49, the order the dispatcher reads; with size 1 only 40 is left.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

void Apply(CBriskoDlg& dlg, uint32_t id, uint32_t v)
{
    const std::vector<uint8_t> b = Bytes(v, VarValueSize(VarNumber(id)));
    dlg.Incoming().ApplyVarValue(id, b.data(), b.size());
}

const int kCommTests[] = {ids::IDC_COMM_KVLINK2, ids::IDC_COMM_CAN0,      ids::IDC_COMM_CAN1,
                          ids::IDC_COMM_UART0,   ids::IDC_COMM_UART0 + 1, ids::IDC_COMM_UART0 + 2,
                          ids::IDC_COMM_UART0 + 3};

} // namespace

class LiveDispatchTest : public LiveTest {};

// Cell 0 is the leftmost and stands for bit 7: 0x81 lights cells 0 and 7, and 0x0E lights cells 4,
// 5 and 6. The byte is checked both as the gate reports it and from the colours of the rendered
// cells.
TEST_F(LiveDispatchTest, DigitalInputByteLightsItsCellsLeftmostBitSeven)
{
    BoardOptions o = Options();
    Connect(o);
    m_board->Set(VarId(IO_DIG_IN, 2), 0x81);
    m_board->Set(VarId(IO_DIG_IN, 4), 0x0E);
    CDigGate* gate = m_dlg->InputGate(2);
    ASSERT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0x81 && m_dlg->InputGate(4)->ShownByte() == 0x0E; }));
    EXPECT_EQ(gate->PendingByte(), 0x81);
    EXPECT_EQ(RenderedByte(gate), 0x81);
    EXPECT_EQ(RenderedByte(m_dlg->InputGate(4)), 0x0E);
    EXPECT_EQ(RenderedByte(m_dlg->InputGate(1)), 0x00);
}

// The text is the raw value divided as whole numbers, 1000 / 10 = 100 and 1000 / 3 = 333, while
// the bar keeps the raw 1000. A new divisor is enough to change the text; the board's value stays.
TEST_F(LiveDispatchTest, AnalogInputShowsTheQuotientAndTheRawBar)
{
    Connect();
    m_board->Set(VarId(IO_ANALOG_IN, 5), 1000);
    m_dlg->SetAIDivide(10);
    ASSERT_TRUE(WaitText(ids::IDC_AI_VALUE0 + 5, QStringLiteral("100")));
    EXPECT_EQ(m_dlg->AiBar(5)->value(), 1000);
    m_dlg->SetAIDivide(3);
    ASSERT_TRUE(WaitText(ids::IDC_AI_VALUE0 + 5, QStringLiteral("333")));
    EXPECT_EQ(m_dlg->AiBar(5)->value(), 1000);
    // A divisor below 1 never reaches the division.
    m_dlg->SetAIDivide(0);
    ASSERT_TRUE(WaitText(ids::IDC_AI_VALUE0 + 5, QStringLiteral("1000")));
    m_dlg->SetAIDivide(-7);
    m_board->Set(VarId(IO_ANALOG_IN, 5), 65535);
    ASSERT_TRUE(WaitText(ids::IDC_AI_VALUE0 + 5, QStringLiteral("65535")));
    EXPECT_EQ(m_dlg->AiBar(5)->value(), 65535);
}

// Only the top raw value is moved up: 0xFFFF shows as 65536, the upper end of the slider, but
// 0xFFFE stays 65534. On the way back 65536 becomes 0xFFFF again, so a value survives being shown.
TEST_F(LiveDispatchTest, AnalogOutputFullScaleShowsOneAboveTheRawMaximum)
{
    OpenWindow();
    StartBoard(Options());
    m_board->Set(VarId(IO_ANALOG_OUT, 1), 0xFFFF);
    m_board->Set(VarId(IO_ANALOG_OUT, 6), 0xFFFE);
    ASSERT_TRUE(ConnectToBoard());
    // Output 7 is written back last, so once its write is in, those of outputs 0, 1 and 6 are in
    // as well and the exact lists below are complete.
    ASSERT_TRUE(WaitFirstRun());
    EXPECT_EQ(Edit(1)->text(), QStringLiteral("65536"));
    EXPECT_EQ(m_dlg->AoSlider(1)->value(), 65536);
    EXPECT_EQ(Edit(6)->text(), QStringLiteral("65534"));
    EXPECT_EQ(m_dlg->AoSlider(6)->value(), 65534);
    // Showing them wrote them back unchanged, the one that stayed "0" as well.
    EXPECT_EQ(WritesTo(VarId(IO_ANALOG_OUT, 1)), std::vector<uint32_t>{0xFFFF});
    EXPECT_EQ(WritesTo(VarId(IO_ANALOG_OUT, 6)), std::vector<uint32_t>{0xFFFE});
    EXPECT_EQ(WritesTo(VarId(IO_ANALOG_OUT, 0)), std::vector<uint32_t>{0});
}

TEST_F(LiveDispatchTest, ClockTextAndSetRtcFollowTheBoardClock)
{
    BoardOptions o = Options();
    o.clock = std::make_shared<ManualBoardClock>();
    o.rtcStart = 0;
    Connect(o);
    ASSERT_TRUE(WaitText(ids::IDC_RTC_TIME, QStringLiteral("01/01/70 00:00:00")));
    // A time of 0 leaves the button off; another value turns it on, even one that cannot be shown
    // as a date.
    EXPECT_FALSE(Item(ids::IDC_SET_RTC)->isEnabled());
    // 0x495CB040 is 1230811200 seconds after the start of 1970: 1230768000 up to 1 January 2009,
    // and 43200 more for 12 hours.
    m_board->Set(VarId(RTC_TIME), 0x495CB040);
    ASSERT_TRUE(WaitText(ids::IDC_RTC_TIME, QStringLiteral("01/01/09 12:00:00")));
    EXPECT_TRUE(Item(ids::IDC_SET_RTC)->isEnabled());
    // One above the largest signed 32-bit number: it is not turned into a date but shown as an
    // error with the unsigned number.
    m_board->Set(VarId(RTC_TIME), 0x80000000);
    ASSERT_TRUE(WaitText(ids::IDC_RTC_TIME, QStringLiteral("E: 2147483648")));
    EXPECT_TRUE(Item(ids::IDC_SET_RTC)->isEnabled());
}

TEST_F(LiveDispatchTest, CalibrationShowsBits21To25InHex)
{
    BoardOptions o = Options();
    // All ones in bits 21 to 25, with bits 0 to 20 and the top two set around them, so a missing
    // shift or mask would show something other than 0x1f.
    o.calibration = 0x1Fu << 21 | 0x1FFFFF | 0xC0000000u;
    Connect(o);
    ASSERT_TRUE(WaitText(ids::IDC_CALIBRATION, QStringLiteral("0x1f")));
    m_board->Set(VarId(CALIBRATION), 1u << 21);
    ASSERT_TRUE(WaitText(ids::IDC_CALIBRATION, QStringLiteral("0x1")));
    m_board->Set(VarId(CALIBRATION), 0);
    ASSERT_TRUE(WaitText(ids::IDC_CALIBRATION, QStringLiteral("0x0")));
}

TEST_F(LiveDispatchTest, StateLabelsShowTheCatalogueTexts)
{
    BoardOptions o = Options();
    o.capabilities.xbusTest = false;
    Connect(o);
    m_board->Set(VarId(COMM_TEST_STATE), 4);
    m_board->Set(VarId(TWI_TEST_STATE), 2);
    ASSERT_TRUE(WaitText(ids::IDC_COMM_STATE, QStringLiteral("NO RESPONSE")));
    ASSERT_TRUE(WaitText(ids::IDC_TWI_STATE, QStringLiteral("OK")));
    m_board->Set(VarId(COMM_TEST_STATE), 9);
    ASSERT_TRUE(WaitText(ids::IDC_COMM_STATE, QStringLiteral("???")));
    // A board without an XBUS test.
    ASSERT_TRUE(WaitText(ids::IDC_XBUS_STATE, QStringLiteral("N/A")));
    EXPECT_FALSE(Item(ids::IDC_XBUS_ADDR)->isEnabled());
    EXPECT_FALSE(Item(ids::IDC_XBUS_DATA)->isEnabled());
    EXPECT_TRUE(Checked(*m_dlg, ids::IDC_XBUS_NONE));
    EXPECT_EQ(XbusLinesPoll.load(), 0);
}

TEST_F(LiveDispatchTest, CapabilitiesEnableExactlyTheBoardsTestsOncePerConnection)
{
    BoardOptions o = Options();
    o.capabilities.canCount = 1;
    o.capabilities.uartCount = 2;
    o.capabilities.linkPresent = false;
    o.capabilities.twiDeviceCount = 3;
    Connect(o);
    // The mask reaches 64 when all six capability values of the connection have come in and the
    // panels are set; an earlier check could find the buttons not yet enabled.
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->CapabilityMask() >= 64; }));
    const std::array<std::pair<int, bool>, 11> expected{{
        {ids::IDC_COMM_CAN0, true},
        {ids::IDC_COMM_CAN1, false},
        {ids::IDC_COMM_KVLINK2, false},
        {ids::IDC_COMM_UART0, true},
        {ids::IDC_COMM_UART0 + 1, true},
        {ids::IDC_COMM_UART0 + 2, false},
        {ids::IDC_COMM_UART0 + 3, false},
        {ids::IDC_TWI_DEVICE0, true},
        {ids::IDC_TWI_DEVICE0 + 1, true},
        {ids::IDC_TWI_DEVICE0 + 2, true},
        {ids::IDC_TWI_DEVICE0 + 3, false},
    }};
    for (auto [id, enabled] : expected)
        EXPECT_EQ(Item(id)->isEnabled(), enabled) << id;
    EXPECT_TRUE(Checked(*m_dlg, ids::IDC_COMM_NONE));
    EXPECT_TRUE(Checked(*m_dlg, ids::IDC_TWI_NONE));

    // Enabled once: a button turned off afterwards stays off through later polls.
    Item(ids::IDC_COMM_CAN0)->setEnabled(false);
    // Twelve more answers let the poll go on after the button was turned off, so a repeated
    // enabling would have time to show.
    const uint64_t answers = m_board->Stats().answersSent;
    ASSERT_TRUE(WaitUntil([&] { return m_board->Stats().answersSent >= answers + 12; }));
    EXPECT_FALSE(Item(ids::IDC_COMM_CAN0)->isEnabled());

    // The next connection enables them again, after the disconnect turned the comm tests off.
    Click(ids::IDC_CONNECT);
    ASSERT_FALSE(m_dlg->Connected());
    for (int id : kCommTests)
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    EXPECT_TRUE(Item(ids::IDC_TWI_DEVICE0 + 2)->isEnabled());
    // Back to 0, so the next connection collects its six values afresh and enables the panels
    // again.
    EXPECT_EQ(m_dlg->CapabilityMask(), 0u);
    Click(ids::IDC_CONNECT);
    ASSERT_TRUE(m_dlg->Connected());
    ASSERT_TRUE(WaitUntil([&] { return Item(ids::IDC_COMM_CAN0)->isEnabled(); }));
    EXPECT_TRUE(Item(ids::IDC_COMM_UART0 + 1)->isEnabled());
    EXPECT_FALSE(Item(ids::IDC_COMM_CAN1)->isEnabled());
}

TEST_F(LiveDispatchTest, SelectionAtConnectChecksItsButton)
{
    BoardOptions o = Options();
    // The self-test outlasts the whole test, so the state still reads "Running" at the last check.
    o.selfTestTime = std::chrono::hours(1);
    OpenWindow();
    StartBoard(o);
    // Both selections are among the six capability values, so they must be on the board before the
    // connection asks for them. Device selections count from 1: 2 checks the button at
    // IDC_TWI_DEVICE0 + 1.
    ASSERT_TRUE(m_board->Set(VarId(COMM_TEST_SELECT), 4));
    ASSERT_TRUE(m_board->Set(VarId(TWI_TEST_SELECT), 2));
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->CapabilityMask() >= 64; }));
    EXPECT_TRUE(Checked(*m_dlg, ids::IDC_COMM_UART0 + 1));
    EXPECT_FALSE(Checked(*m_dlg, ids::IDC_COMM_NONE));
    EXPECT_TRUE(Checked(*m_dlg, ids::IDC_TWI_DEVICE0 + 1));
    EXPECT_FALSE(Checked(*m_dlg, ids::IDC_TWI_NONE));
    ASSERT_TRUE(WaitText(ids::IDC_COMM_STATE, QStringLiteral("Running")));
}

TEST_F(LiveDispatchTest, AddressTestAtConnectShowsTheLines)
{
    OpenWindow();
    StartBoard(Options());
    // Mode 2 is the address test. It is set on the board before the window connects, so the panel
    // must come up from the polled value and not from a click.
    ASSERT_TRUE(m_board->Set(VarId(XBUS_TEST), 2));
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitText(ids::IDC_XBUS_STATE, QStringLiteral("Addr test")));
    EXPECT_TRUE(Checked(*m_dlg, ids::IDC_XBUS_ADDR));
    EXPECT_FALSE(Checked(*m_dlg, ids::IDC_XBUS_NONE));
    EXPECT_TRUE(Item(ids::IDC_XBUS_ADDR)->isEnabled());
    EXPECT_TRUE(Item(ids::IDC_XBUS_DATA)->isEnabled());
    EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isVisible());
    EXPECT_TRUE(Item(ids::IDC_XBUS_B)->isVisible());
    EXPECT_EQ(m_dlg->XbusMode(), 2);
    EXPECT_EQ(XbusLinesPoll.load(), 1);
    // The lines are read every cycle: what the board pins shows.
    m_board->Set(VarId(XBUS_LINES), 0x02);
    // Bit 0 stands for line A and bit 1 for line B, and a set bit shows as an enabled item.
    ASSERT_TRUE(WaitUntil([&] { return Item(ids::IDC_XBUS_B)->isEnabled() && !Item(ids::IDC_XBUS_A)->isEnabled(); }));
    m_board->Set(VarId(XBUS_LINES), 0x01);
    ASSERT_TRUE(WaitUntil([&] { return Item(ids::IDC_XBUS_A)->isEnabled() && !Item(ids::IDC_XBUS_B)->isEnabled(); }));
}

// These tests have a window but no board: values go straight into the dispatcher and take effect
// before the call returns, so nothing waits. Fixture helpers that read m_board, such as WritesTo
// or ConnectToBoard, cannot be used here.
class LiveDispatchUnitTest : public LiveTest {
protected:
    void SetUp() override { OpenWindow(); }
};

TEST_F(LiveDispatchUnitTest, ListTakesEachValueAtItsCatalogueOffset)
{
    // The array does not hide the namespace ids, because a name before :: is looked up among
    // namespaces and types only.
    const uint32_t ids[] = {VarId(IO_ANALOG_IN, 0), VarId(RTC_TIME), VarId(IO_DIG_IN, 0)};
    // Packed without gaps in the order of the ids: E8 03 is 1000 in two bytes at offset 0, the
    // four bytes from offset 2 are 0x495CB040, and 0B is the single byte at offset 6.
    const uint8_t values[] = {0xE8, 0x03, 0x40, 0xB0, 0x5C, 0x49, 0x0B};
    EXPECT_EQ(m_dlg->Incoming().ApplyVarList(3, ids, values, sizeof values), 3u);
    EXPECT_EQ(Text(*m_dlg, ids::IDC_AI_VALUE0), QStringLiteral("1000"));
    EXPECT_EQ(Text(*m_dlg, ids::IDC_RTC_TIME), QStringLiteral("01/01/09 12:00:00"));
    EXPECT_EQ(m_dlg->InputGate(0)->ShownByte(), 0x0B);
}

TEST_F(LiveDispatchUnitTest, SixCapabilitiesInOneListEnableThePanelsOnceAfterTheLast)
{
    const uint32_t ids[] = {VarId(COMM_TEST_SELECT), VarId(COMM_LINK_PRESENT), VarId(COMM_CAN_COUNT),
                            VarId(COMM_UART_COUNT),  VarId(TWI_TEST_SELECT),   VarId(TWI_DEVICE_COUNT),
                            VarId(COMM_CAN_COUNT)};
    // Selections 9 and 5 are beyond every button: nothing stays checked.
    const uint8_t values[] = {9, 1, 2, 4, 5, 4, 1};
    EXPECT_EQ(m_dlg->Incoming().ApplyVarList(6, ids, values, 6), 6u);
    // Exactly 64: the bits of the six values have given way to the one that marks the panels as
    // enabled.
    EXPECT_EQ(m_dlg->CapabilityMask(), 64u);
    for (int id : kCommTests)
        EXPECT_TRUE(Item(id)->isEnabled()) << id;
    for (int id : {ids::IDC_COMM_NONE, ids::IDC_COMM_CAN0, ids::IDC_TWI_NONE, ids::IDC_TWI_DEVICE0 + 3})
        EXPECT_FALSE(Checked(*m_dlg, id)) << id;

    // A seventh value sets its bit again but enables nothing a second time.
    m_dlg->DisableCommTests();
    // The comm tests are off at this point, so a second enabling would be seen. The repeated CAN
    // count only adds its bit, 1, to the 64.
    m_dlg->Incoming().ApplyVarList(1, ids + 6, values + 6, 1);
    EXPECT_EQ(m_dlg->CapabilityMask(), 65u);
    for (int id : kCommTests)
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    EXPECT_TRUE(Item(ids::IDC_TWI_DEVICE0 + 3)->isEnabled());
}

TEST_F(LiveDispatchUnitTest, XbusLinesChangeNothingOutsideTheAddressTest)
{
    for (uint8_t mode : {1, 3}) {
        m_dlg->InitXbusPanel(mode);
        ASSERT_EQ(m_dlg->XbusMode(), mode);
        Apply(*m_dlg, VarId(XBUS_LINES), 0x03);
        EXPECT_FALSE(Item(ids::IDC_XBUS_A)->isEnabled());
        EXPECT_FALSE(Item(ids::IDC_XBUS_B)->isEnabled());
        EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isHidden());
        EXPECT_TRUE(Item(ids::IDC_XBUS_B)->isHidden());
    }
    m_dlg->InitXbusPanel(2);
    Apply(*m_dlg, VarId(XBUS_LINES), 0x03);
    EXPECT_TRUE(Item(ids::IDC_XBUS_A)->isEnabled());
    EXPECT_TRUE(Item(ids::IDC_XBUS_B)->isEnabled());
    EXPECT_FALSE(Item(ids::IDC_XBUS_A)->isHidden());
}

TEST_F(LiveDispatchUnitTest, ConfirmationShowsOnlyTheConfirmedOutputPort)
{
    CDigGate* gate = m_dlg->OutputGate(3);
    gate->Invert();
    ASSERT_EQ(gate->PendingByte(), 0xFF);
    EXPECT_EQ(gate->ShownByte(), 0x00);
    // None of these may light the gate: index 3 of other variables, another output port, and
    // indexes 6 and 63 beyond the last output port, 5.
    for (uint32_t id : {VarId(IO_ANALOG_OUT, 3), VarId(COMM_TEST_SELECT), VarId(IO_DIG_OUT, 2), VarId(IO_DIG_IN, 3),
                        VarId(IO_DIG_OUT, 6), VarId(IO_DIG_OUT, 63)})
        m_dlg->Incoming().ConfirmVarWrite(id);
    EXPECT_EQ(gate->ShownByte(), 0x00);
    // The confirmation carries no value: the shown cells take over the pending byte.
    m_dlg->Incoming().ConfirmVarWrite(VarId(IO_DIG_OUT, 3));
    EXPECT_EQ(gate->ShownByte(), 0xFF);
    // A polled value overwrites both the pending and the shown cells.
    Apply(*m_dlg, VarId(IO_DIG_OUT, 3), 0x81);
    EXPECT_EQ(gate->PendingByte(), 0x81);
    EXPECT_EQ(gate->ShownByte(), 0x81);
}
