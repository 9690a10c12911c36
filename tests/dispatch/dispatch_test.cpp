// The incoming-value dispatch against a recording view: what each board value, list answer and
// confirmation tells a window, the capability mask and the panels it enables, the XBUS state,
// and the hooks with the real stack on the virtual board.
#include "tests/dispatch/view_recorder.h"

#include "board/catalogue.h"
#include "board/values.h"
#include "sim/virtual_board.h"
#include "stack/core.h"
#include "stack/msg.h"
#include "stack/varex.h"
#include "tests/support/leak_check.h"
#include "tests/support/pty.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace dispatchtest;

namespace {

using Calls = std::vector<std::string>;

// Each test gets a fresh dispatcher that reports to a recorder. XbusLinesPoll lives outside both
// and outlasts the fixture, so it is cleared before and after; otherwise a test that ends with
// polling on would change what the next one sees.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { XbusLinesPoll.store(0); }
    void TearDown() override { XbusLinesPoll.store(0); }

    // A value of id as the board sends it: little-endian, of its catalogue size.
    void Apply(uint32_t id, uint32_t value)
    {
        uint8_t bytes[4] = {};
        PutLittleEndian(value, sizeof bytes, bytes);
        m_dispatch.ApplyVarValue(id, bytes, VarValueSize(VarNumber(id)));
    }

    ViewRecorder m_view;
    // Holds a reference to m_view, so the recorder is declared first: it is built before the
    // dispatcher and destroyed after it.
    IncomingDispatch m_dispatch{m_view};
};

TEST_F(DispatchTest, EachValueTellsTheViewWhatItShows)
{
    // The divisors scale only the shown number, and the division truncates: 1000 by 3 gives 333.
    // Divisors 0 and -7 leave the value unscaled. An analog output of 0xFFFF counts as the full
    // 65536 before the division, hence 65536 / 4 = 16384, while 0xFFFE stays 65534. Calibration is
    // taken from bit 21 upwards; the first such case also sets the low 21 bits and the top two to
    // show that they do not reach the 0x1f.
    const struct {
        uint32_t id;
        uint32_t value;
        int32_t aiDivide;
        int32_t aoDivide;
        const char* call; // nullptr: the view hears nothing
    } cases[] = {
        {VarId(IO_DIG_IN, 2), 0x81, 1, 1, "input 2 0x81"},
        {VarId(IO_DIG_OUT, 5), 0x0E, 1, 1, "output 5 0x0e"},
        {VarId(IO_ANALOG_IN, 5), 1000, 10, 1, "analog-in 5 1000 100"},
        {VarId(IO_ANALOG_IN, 5), 1000, 3, 1, "analog-in 5 1000 333"},
        {VarId(IO_ANALOG_IN, 5), 1000, 0, 1, "analog-in 5 1000 1000"},
        {VarId(IO_ANALOG_IN, 23), 65535, -7, 1, "analog-in 23 65535 65535"},
        {VarId(IO_ANALOG_OUT, 1), 0xFFFF, 1, 1, "analog-out 1 65536 65536"},
        {VarId(IO_ANALOG_OUT, 6), 0xFFFE, 1, 1, "analog-out 6 65534 65534"},
        {VarId(IO_ANALOG_OUT, 0), 0xFFFF, 1, 4, "analog-out 0 65536 16384"},
        {VarId(IO_ANALOG_OUT, 7), 1000, 1, 3, "analog-out 7 1000 333"},
        {VarId(IO_ANALOG_OUT, 7), 1000, 1, 0, "analog-out 7 1000 1000"},
        {VarId(RTC_TIME), 0, 1, 1, "clock 01/01/70 00:00:00 fixed"},
        {VarId(RTC_TIME), 0x495CB040, 1, 1, "clock 01/01/09 12:00:00 settable"},
        {VarId(RTC_TIME), 0x80000000, 1, 1, "clock E: 2147483648 settable"},
        {VarId(CALIBRATION), 0x1Fu << 21 | 0x1FFFFF | 0xC0000000u, 1, 1, "calibration 0x1f"},
        {VarId(CALIBRATION), 1u << 21, 1, 1, "calibration 0x1"},
        {VarId(CALIBRATION), 0, 1, 1, "calibration 0x0"},
        {VarId(COMM_TEST_STATE), 4, 1, 1, "comm-state NO RESPONSE"},
        {VarId(COMM_TEST_STATE), 9, 1, 1, "comm-state ???"},
        {VarId(TWI_TEST_STATE), 2, 1, 1, "twi-state OK"},
        {VarId(COMM_CAN_COUNT), 2, 1, 1, nullptr},
        {VarId(COMM_TEST_SELECT), 3, 1, 1, nullptr},
        {VarId(XBUS_LINES), 3, 1, 1, nullptr}, // no address test running
        {VarId(0), 0xFFFFFFFF, 1, 1, nullptr},
        {VarId(8), 0xFF, 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(VarValueText(c.id, c.value));
        m_dispatch.SetAIDivide(c.aiDivide);
        m_dispatch.SetAODivide(c.aoDivide);
        Apply(c.id, c.value);
        // Take empties the recorder, so a call from one case cannot count for the next. A null
        // call expects an empty list.
        EXPECT_EQ(m_view.Take(), c.call ? Calls{c.call} : Calls{});
    }
    EXPECT_EQ(m_view.HandOvers(), 0) << "a direct call needs no hand-over";
}

TEST_F(DispatchTest, ListTakesEachValueAtItsCatalogueOffset)
{
    // Sizes 2, 4 and 1 put the values at offsets 0, 2 and 6: E8 03 is 1000, 40 B0 5C 49 is
    // 0x495CB040 and 0B is the port. One wrong size would shift every value after it.
    const uint32_t ids[] = {VarId(IO_ANALOG_IN, 0), VarId(RTC_TIME), VarId(IO_DIG_IN, 0)};
    const uint8_t values[] = {0xE8, 0x03, 0x40, 0xB0, 0x5C, 0x49, 0x0B};
    EXPECT_EQ(m_dispatch.ApplyVarList(3, ids, values, sizeof values), 3u);
    EXPECT_EQ(m_view.Take(), (Calls{"analog-in 0 1000 1000", "clock 01/01/09 12:00:00 settable", "input 0 0x0b"}));
}

TEST_F(DispatchTest, ListStopsAtTheFirstValueBeyondItsBytes)
{
    // Unknown numbers take no bytes; the clock needs four where two are left.
    const uint32_t ids[] = {VarId(IO_DIG_IN, 1),    25, 4095, VarId(IO_ANALOG_IN, 2),
                            VarId(RTC_TIME), VarId(IO_DIG_IN, 3)};
    const uint8_t values[] = {0x11, 0x34, 0x12, 0x00, 0x00};
    // One byte goes to the input and two to the analog value (34 12 is 0x1234, or 4660). The
    // result counts the entries passed, unknown numbers included, so it is 4. The last input would
    // fit in the two bytes left, yet it is not applied once the clock has failed.
    EXPECT_EQ(m_dispatch.ApplyVarList(6, ids, values, sizeof values), 4u);
    EXPECT_EQ(m_view.Take(), (Calls{"input 1 0x11", "analog-in 2 4660 4660"}));

    // Heap copies so that a read past the end is caught by the address checker.
    for (size_t length = 0; length < 3; ++length) {
        std::vector<uint8_t> cut(values, values + length);
        const uint32_t oneAnalog[] = {VarId(IO_ANALOG_IN, 9)};
        // With 0 or 1 byte the two-byte value does not fit. At length 2 the bytes 11 34 make
        // 0x3411, or 13329, the single call expected after the loop.
        EXPECT_EQ(m_dispatch.ApplyVarList(1, oneAnalog, cut.data(), cut.size()), length >= 2 ? 1u : 0u);
    }
    EXPECT_EQ(m_view.Take(), Calls{"analog-in 9 13329 13329"});
    EXPECT_EQ(m_dispatch.ApplyVarList(3, ids, nullptr, 0), 0u);
    EXPECT_EQ(m_dispatch.ApplyVarList(3, nullptr, values, sizeof values), 0u);
    EXPECT_TRUE(m_view.Take().empty());
}

TEST_F(DispatchTest, ShortValuesAndChannelsWithoutControlsAreRefused)
{
    // A heap block of exactly one byte, so reading four bytes for the clock or two for the analog
    // input would run past the allocation.
    auto value = std::make_unique<uint8_t[]>(1);
    value[0] = 0x40;
    m_dispatch.ApplyVarValue(VarId(RTC_TIME), value.get(), 1);
    m_dispatch.ApplyVarValue(VarId(IO_ANALOG_IN, 3), value.get(), 1);
    m_dispatch.ApplyVarValue(VarId(IO_DIG_IN, 2), value.get(), 0);
    m_dispatch.ApplyVarValue(VarId(IO_DIG_IN, 2), nullptr, 4);
    EXPECT_TRUE(m_view.Take().empty());

    const uint8_t four[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The first four indexes lie beyond the controls: ports run from 0 to 5, analog inputs from 0
    // to 23 and analog outputs from 0 to 7. COMM_CAN_COUNT with an index must not count as a
    // capability either, so the mask stays 0.
    for (uint32_t id : {VarId(IO_DIG_IN, 6), VarId(IO_DIG_OUT, 63), VarId(IO_ANALOG_IN, 24), VarId(IO_ANALOG_OUT, 8),
                        VarId(RTC_TIME, 1), VarId(COMM_CAN_COUNT, 5), uint32_t(25), uint32_t(0xFFF), uint32_t(0)})
        m_dispatch.ApplyVarValue(id, four, sizeof four);
    EXPECT_TRUE(m_view.Take().empty());
    EXPECT_EQ(m_dispatch.CapabilityMask(), 0u);

    // Bits outside number and index are ignored when decoding.
    m_dispatch.ApplyVarValue(VarId(IO_DIG_IN, 5) | 0x7000 | 0xFFE00000u, four, 1);
    EXPECT_EQ(m_view.Take(), Calls{"input 5 0xff"});
}

TEST_F(DispatchTest, SixCapabilitiesInOneListEnableThePanelsOnceAfterTheLast)
{
    const uint32_t ids[] = {VarId(COMM_TEST_SELECT), VarId(COMM_LINK_PRESENT), VarId(COMM_CAN_COUNT),
                            VarId(COMM_UART_COUNT),  VarId(TWI_TEST_SELECT),   VarId(TWI_DEVICE_COUNT),
                            VarId(COMM_CAN_COUNT)};
    // Selections 9 and 5 are beyond every button: nothing is checked.
    const uint8_t values[] = {9, 1, 2, 4, 5, 4, 1};
    EXPECT_EQ(m_dispatch.ApplyVarList(5, ids, values, 5), 5u);
    EXPECT_TRUE(m_view.Take().empty()) << "five of six change nothing on the window";
    EXPECT_EQ(m_dispatch.ApplyVarList(1, ids + 5, values + 5, 1), 1u);
    // A count becomes that many leading flags: 2 gives 11 for CAN, 4 gives 1111 for the UARTs and
    // the TWI devices. -1 means no button is checked.
    EXPECT_EQ(m_view.Take(), (Calls{"comm-tests 11 1 1111 checked -1", "twi-tests 1111 checked -1"}));
    // Completing the set leaves 64 alone in the mask. The repeated COMM_CAN_COUNT below adds its
    // own bit, 1, which makes 65, and its new count is not shown.
    EXPECT_EQ(m_dispatch.CapabilityMask(), 64u);

    // A seventh value sets its bit again but enables nothing a second time.
    m_dispatch.ApplyVarList(1, ids + 6, values + 6, 1);
    EXPECT_EQ(m_dispatch.CapabilityMask(), 65u);
    EXPECT_TRUE(m_view.Take().empty());

    // After a disconnect the next connection's six enable the panels again, with its counts.
    m_dispatch.ConnectionClosed();
    EXPECT_EQ(m_dispatch.CapabilityMask(), 0u);
    const uint8_t next[] = {4, 0, 1, 2, 2, 3};
    EXPECT_EQ(m_dispatch.ApplyVarList(6, ids, next, sizeof next), 6u);
    EXPECT_EQ(m_view.Take(), (Calls{"comm-tests 10 0 1100 checked 4", "twi-tests 1110 checked 2"}));
}

TEST_F(DispatchTest, OperatorsSelectionIsCheckedWhenThePanelsAreEnabled)
{
    // No counts have arrived, so all flags are 0 and the selection stands out. 7 and 4 are the
    // highest buttons of their groups; 8 is the first comm selection that checks none.
    m_dispatch.SelectCommTest(7);
    m_dispatch.SelectTwiTest(4);
    m_dispatch.EnableCommTests();
    m_dispatch.EnableTwiTests();
    EXPECT_EQ(m_view.Take(), (Calls{"comm-tests 00 0 0000 checked 7", "twi-tests 0000 checked 4"}));
    m_dispatch.SelectCommTest(8);
    m_dispatch.EnableCommTests();
    EXPECT_EQ(m_view.Take(), Calls{"comm-tests 00 0 0000 checked -1"});
}

TEST_F(DispatchTest, XbusPanelFromEveryValue)
{
    // Values above 3 check button 0 and fall back to mode 1. The order matters: 2 stands directly
    // before 0, so the mode kept is 2 and can be told from the fallback, and 255 then has a mode
    // to change.
    const struct {
        uint8_t x;
        const char* panel;
        int mode;
    } cases[] = {
        {1, "xbus-panel enabled checked 1 hide", 1}, {2, "xbus-panel enabled checked 2 show", 2},
        {3, "xbus-panel enabled checked 3 hide", 3}, {4, "xbus-panel enabled checked 0 hide", 1},
        {2, "xbus-panel enabled checked 2 show", 2}, {0, "xbus-panel disabled checked 1 keep", 2}, // 0 keeps the mode
        {255, "xbus-panel enabled checked 0 hide", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.x));
        m_dispatch.InitXbusPanel(c.x);
        EXPECT_EQ(m_view.Take(), Calls{c.panel});
        EXPECT_EQ(m_dispatch.XbusMode(), c.mode);
    }
}

TEST_F(DispatchTest, FirstXbusValueSetsUpThePanelLaterOnesOnlyThePolling)
{
    Apply(VarId(XBUS_TEST), 3);
    EXPECT_EQ(m_view.Take(), (Calls{"xbus-panel enabled checked 3 hide", "xbus-state Data test"}));
    EXPECT_EQ(m_dispatch.XbusMode(), 3);
    EXPECT_EQ(XbusLinesPoll.load(), 0);
    // The mode stays at 3, taken from the connection's first value, because the panel is not set
    // up again. The polling flag follows the latest value instead: 2 turns it on and 7 turns it
    // off.
    Apply(VarId(XBUS_TEST), 2);
    EXPECT_EQ(m_view.Take(), Calls{"xbus-state Addr test"});
    EXPECT_EQ(m_dispatch.XbusMode(), 3);
    EXPECT_EQ(XbusLinesPoll.load(), 1);
    Apply(VarId(XBUS_TEST), 7);
    EXPECT_EQ(m_view.Take(), Calls{"xbus-state ???"});
    EXPECT_EQ(XbusLinesPoll.load(), 0);

    // The next connection sets the panel up again from its first value.
    m_dispatch.ConnectionClosed();
    Apply(VarId(XBUS_TEST), 0);
    EXPECT_EQ(m_view.Take(), (Calls{"xbus-panel disabled checked 1 keep", "xbus-state N/A"}));
}

TEST_F(DispatchTest, XbusLinesShowOnlyDuringTheAddressTest)
{
    for (int32_t mode : {1, 3}) {
        m_dispatch.SetXbusMode(mode);
        EXPECT_EQ(XbusLinesPoll.load(), 0);
        Apply(VarId(XBUS_LINES), 0x03);
        EXPECT_TRUE(m_view.Take().empty()) << mode;
    }
    m_dispatch.SetXbusMode(2);
    EXPECT_EQ(XbusLinesPoll.load(), 1);
    // Bit 0 is line A and bit 1 is line B. 0xFC sets the other six bits and must show neither
    // line.
    for (uint8_t lines : {0x03, 0x02, 0x01, 0x00, 0xFC})
        Apply(VarId(XBUS_LINES), lines);
    EXPECT_EQ(m_view.Take(),
              (Calls{"xbus-lines AB", "xbus-lines -B", "xbus-lines A-", "xbus-lines --", "xbus-lines --"}));
}

TEST_F(DispatchTest, OnlyAConfirmedOutputPortWriteReachesTheView)
{
    for (uint32_t id : {VarId(IO_ANALOG_OUT, 3), VarId(COMM_TEST_SELECT), VarId(IO_DIG_IN, 3), VarId(IO_DIG_OUT, 6),
                        VarId(IO_DIG_OUT, 63), VarId(RTC_TIME)})
        m_dispatch.ConfirmVarWrite(id);
    EXPECT_TRUE(m_view.Take().empty());
    m_dispatch.ConfirmVarWrite(VarId(IO_DIG_OUT, 3));
    m_dispatch.ConfirmVarWrite(VarId(IO_DIG_OUT, 5) | 0x7000);
    EXPECT_EQ(m_view.Take(), (Calls{"confirm 3", "confirm 5"}));
}

TEST_F(DispatchTest, HooksHandEachCallOverToTheInstalledDispatcher)
{
    const MsgAppHooks hooks = IncomingDispatchHooks();
    ASSERT_TRUE(hooks.value && hooks.written && hooks.list && hooks.failure && hooks.error);
    // The value hook is passed no length, so it gets a buffer of the largest value size.
    uint8_t value256[kMsgMaxValueBytes] = {0x81};
    const uint32_t ids[] = {VarId(IO_DIG_IN, 1)};
    const uint8_t values[] = {0x42};

    // Nothing installed: the calls go nowhere.
    hooks.value(TheMsgLayer(), VarId(IO_DIG_IN, 0), value256);
    EXPECT_EQ(m_view.HandOvers(), 0);

    IncomingDispatchInstall(&m_dispatch);
    EXPECT_EQ(IncomingDispatchInstalled(), &m_dispatch);
    hooks.value(TheMsgLayer(), VarId(IO_DIG_IN, 0), value256);
    hooks.list(TheMsgLayer(), 1, ids, values, sizeof values);
    hooks.written(TheMsgLayer(), VarId(IO_DIG_OUT, 2));
    hooks.failure(TheMsgLayer(), nullptr);
    // A failure reaches LinkFailed without passing through Call, so the four hooks make three
    // hand-overs.
    EXPECT_EQ(m_view.HandOvers(), 3) << "one hand-over per value, list and confirmation";
    EXPECT_EQ(m_view.LinkFailures(), 1);
    EXPECT_EQ(m_view.Take(), (Calls{"input 0 0x81", "input 1 0x42", "confirm 2"}));

    // Only the dispatcher that is installed can remove itself.
    ViewRecorder otherView;
    IncomingDispatch other(otherView);
    IncomingDispatchRemove(&other);
    EXPECT_EQ(IncomingDispatchInstalled(), &m_dispatch);
    IncomingDispatchRemove(&m_dispatch);
    EXPECT_EQ(IncomingDispatchInstalled(), nullptr);
}

// The real stack polls the virtual board over a pty on this thread; the hooks reach the recorder.
TEST_F(DispatchTest, BoardValuesReachTheViewThroughTheStack)
{
    static std::once_flag once;
    std::call_once(once, [] { CoreStartManualTick(); });
    const testsupport::LeakCheck leaks;
    testsupport::ScopedPortDir dir;
    BoardOptions options;
    options.portDir = dir.Path();
    options.capabilities.canCount = 1;
    options.capabilities.twiDeviceCount = 2;
    std::string error;
    std::unique_ptr<VirtualBoard> board = VirtualBoard::StartOnPty(options, &error);
    ASSERT_TRUE(board) << error;
    ASSERT_TRUE(board->Set(VarId(IO_DIG_IN, 2), 0x81));
    ASSERT_TRUE(VarExchangeOpen(static_cast<uint8_t>(board->ComNumber()))) << SerialLastError();
    MsgInstallHooks(TheMsgLayer(), IncomingDispatchHooks());
    IncomingDispatchInstall(&m_dispatch);

    std::vector<std::string> seen;
    // Since Take empties the recorder, the lines are collected in seen and a call found once can
    // be found again. Collecting comes before the search, so nothing is lost when the first saw
    // fails and && skips the second.
    auto saw = [&](const std::string& call) {
        for (const std::string& c : m_view.Take())
            seen.push_back(c);
        return std::find(seen.begin(), seen.end(), call) != seen.end();
    };
    const bool panels = testsupport::WaitUntil([&] {
        AppPoll();
        return saw("comm-tests 10 1 1111 checked 0") && saw("input 2 0x81");
    });
    // The dispatcher is removed first, so closing the port can no longer reach the recorder; the
    // board goes last. The wait's result is checked only afterwards, so a timeout still runs this
    // cleanup.
    IncomingDispatchRemove(&m_dispatch);
    VarExchangeClose();
    board.reset();
    EXPECT_TRUE(leaks.NothingLeft());
    EXPECT_TRUE(panels);
    EXPECT_TRUE(saw("twi-tests 1100 checked 0"));
    EXPECT_TRUE(saw("input 2 0x81"));
    EXPECT_TRUE(saw("xbus-panel enabled checked 1 hide"));
    EXPECT_GT(m_view.HandOvers(), 0);
}

} // namespace
