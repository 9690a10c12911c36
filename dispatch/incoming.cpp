/*
 * Brings variable values from the message layer to the operator's view. The hooks find the
 * installed IncomingDispatch through one atomic pointer; values, lists and write confirmations run
 * through the view's Call, while a link failure goes straight to the view. Single values and list
 * entries meet in Apply, which updates the view or stored state by variable number and then tells
 * the listener. AfterValue follows and enables the test panels once the capability variables are
 * complete. ConnectionClosed clears that progress, so the next connection has to deliver them
 * again.
 */
#include "dispatch/incoming.h"

#include <algorithm>
#include <optional>

#include "board/catalogue.h"
#include "stack/core.h"
#include "stack/lock_check.h"
#include "stack/msg.h"
#include "stack/varex.h"

namespace {

// The capability variables: once all six have arrived the test panels are enabled.
constexpr uint32_t kCapCan = 0x01;
constexpr uint32_t kCapUart = 0x02;
constexpr uint32_t kCapCommSelect = 0x04;
constexpr uint32_t kCapLink = 0x08;
constexpr uint32_t kCapTwiSelect = 0x10;
constexpr uint32_t kCapTwiCount = 0x20;
// The six bits above together. A further capability variable needs its own bit here, and
// kCapPanelsEnabled must stay outside this mask.
constexpr uint32_t kCapAll = 0x3F;
constexpr uint32_t kCapPanelsEnabled = 0x40;

// 0xFFFF stands for full scale, one above it.
constexpr int32_t kAnalogFullScale = 65536;

// Null while nothing is installed; the hooks then drop what arrives.
std::atomic<IncomingDispatch*> g_installed{nullptr};

// The hooks wait for the view's thread, which may be waiting for the global lock: they must
// never be called with it held.

void OnVarValue(MsgLayer*, uint32_t id, const uint8_t* value256)
{
    AssertUnlocked();
    // The lambda captures this frame's arguments by reference, so Call must not return before it
    // has run.
    if (IncomingDispatch* d = g_installed.load())
        d->View().Call([&] { d->ApplyVarValue(id, value256, kMsgMaxValueBytes); });
}

void OnVarWritten(MsgLayer*, uint32_t id)
{
    AssertUnlocked();
    if (IncomingDispatch* d = g_installed.load())
        d->View().Call([&] { d->ConfirmVarWrite(id); });
}

void OnVarList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t valuesLength)
{
    AssertUnlocked();
    if (IncomingDispatch* d = g_installed.load())
        d->View().Call([&] { d->ApplyVarList(count, ids, values, valuesLength); });
}

void OnLinkFailure(MsgLayer*, BufferNode*)
{
    AssertUnlocked();
    if (IncomingDispatch* d = g_installed.load())
        d->View().LinkFailed();
}

} // namespace

int32_t AnalogInputShown(uint32_t raw, int32_t divide)
{
    // A divisor of zero or less counts as 1. The quotient is cut: 1023 by 4 shows 255.
    return static_cast<int32_t>(raw) / std::max(1, divide);
}

int32_t AnalogOutputPosition(uint32_t raw)
{
    return raw == 0xFFFF ? kAnalogFullScale : static_cast<int32_t>(raw);
}

int32_t AnalogOutputShown(uint32_t raw, int32_t divide)
{
    // Dividing the position, not the raw value, lets full scale come out even: 0xFFFF by 64 shows
    // 65536 / 64 = 1024, where 65535 / 64 would show 1023.
    return AnalogOutputPosition(raw) / std::max(1, divide);
}

void IncomingDispatch::ApplyVarValue(uint32_t id, const uint8_t* value, size_t available)
{
    if (const std::optional<VarValue> v = DecodeVarValue(id, value, available))
        Apply(*v);
    // Runs even when nothing was decoded; it acts only on a complete mask.
    AfterValue();
}

uint32_t IncomingDispatch::ApplyVarList(uint32_t count, const uint32_t* ids, const uint8_t* values, size_t length)
{
    VarListWalk walk(count, ids, values, length);
    for (VarValue v; walk.Next(v);) {
        if (v.size > 0)
            Apply(v);
        // Checked after each entry, so the panels are enabled as soon as the last capability value
        // in a list is applied, before the entries behind it.
        AfterValue();
    }
    return walk.Walked();
}

void IncomingDispatch::Apply(const VarValue& v)
{
    const uint16_t number = VarNumber(v.id);
    const uint8_t index = VarIndex(v.id);
    // An index beyond the variable's channels is dropped here, before both the view and the
    // listener.
    if (index >= VarChannelCount(number))
        return;
    // The low eight bits serve the byte-sized variables; analog values, the clock and the
    // calibration use the full value below.
    const uint8_t byte = static_cast<uint8_t>(v.value);
    switch (static_cast<BoardVar>(number)) {
    case IO_DIG_IN:
        m_view.ShowInputPort(index, byte);
        break;
    case IO_DIG_OUT:
        m_view.ShowOutputPort(index, byte);
        break;
    case IO_ANALOG_IN:
        m_view.ShowAnalogInput(index, static_cast<int32_t>(v.value), AnalogInputShown(v.value, AIDivide()));
        break;
    case IO_ANALOG_OUT:
        m_view.ShowAnalogOutput(index, AnalogOutputPosition(v.value), AnalogOutputShown(v.value, AODivide()));
        break;
    case RTC_TIME:
        m_view.ShowClock(ClockText(v.value), v.value != 0);
        break;
    case COMM_UART_COUNT:
        // Each capability case stores its value before setting its bit, since the panels are
        // filled from the stored values once the mask is complete. A repeated value sets the same
        // bit again; after the panels are enabled it changes only the stored value.
        m_uartCount.store(byte, std::memory_order_relaxed);
        m_capabilityMask.fetch_or(kCapUart, std::memory_order_relaxed);
        break;
    case COMM_CAN_COUNT:
        m_canCount.store(byte, std::memory_order_relaxed);
        m_capabilityMask.fetch_or(kCapCan, std::memory_order_relaxed);
        break;
    case COMM_TEST_STATE:
        m_view.ShowCommTestState(TestStateText(byte));
        break;
    case COMM_TEST_SELECT:
        m_commTestSelection.store(byte, std::memory_order_relaxed);
        m_capabilityMask.fetch_or(kCapCommSelect, std::memory_order_relaxed);
        break;
    case XBUS_TEST:
        // Only the first value of a connection sets up the panel; later ones switch the polling.
        if (!m_xbusPanelInitialised.load(std::memory_order_relaxed)) {
            InitXbusPanel(byte);
            m_xbusPanelInitialised.store(true, std::memory_order_relaxed);
        }
        m_view.ShowXbusState(XbusStateText(byte));
        XbusLinesPoll.store(byte == 2 ? 1 : 0, std::memory_order_relaxed);
        break;
    case XBUS_LINES:
        // Line states that arrive while another mode is set leave the view alone.
        if (XbusMode() == 2)
            m_view.ShowXbusLines(byte & 0x01, byte & 0x02);
        break;
    case COMM_LINK_PRESENT:
        m_linkPresent.store(byte, std::memory_order_relaxed);
        m_capabilityMask.fetch_or(kCapLink, std::memory_order_relaxed);
        break;
    case CALIBRATION:
        m_view.ShowCalibration(CalibrationText(v.value));
        break;
    case TWI_TEST_SELECT:
        m_twiTestSelection.store(byte, std::memory_order_relaxed);
        m_capabilityMask.fetch_or(kCapTwiSelect, std::memory_order_relaxed);
        break;
    case TWI_DEVICE_COUNT:
        m_twiDeviceCount.store(byte, std::memory_order_relaxed);
        m_capabilityMask.fetch_or(kCapTwiCount, std::memory_order_relaxed);
        break;
    case TWI_TEST_STATE:
        m_view.ShowTwiTestState(TestStateText(byte));
        break;
    }
    // Comes after the view is updated. Numbers without a case above also get here if their index
    // is in range.
    if (ValueListener* listener = Listener())
        listener->BoardValue(v);
}

void IncomingDispatch::AfterValue()
{
    // The mask stays at 64 or more until the next disconnect: the panels are enabled once.
    uint32_t complete = kCapAll;
    // Swaps exactly 0x3F for 0x40 in one step, so only one caller can enable the panels. Later
    // bits add to 0x40, as in 0x42, and cannot make 0x3F again.
    if (m_capabilityMask.compare_exchange_strong(complete, kCapPanelsEnabled, std::memory_order_relaxed)) {
        EnableCommTests();
        EnableTwiTests();
    }
}

void IncomingDispatch::ConfirmVarWrite(uint32_t id)
{
    const uint8_t index = VarIndex(id);
    // Only digital outputs show a pending state that waits for confirmation; other writes are
    // ignored here.
    if (VarNumber(id) == IO_DIG_OUT && index < VarChannelCount(IO_DIG_OUT))
        m_view.ConfirmOutputPort(index);
}

void IncomingDispatch::OperatorSet(uint32_t id, uint32_t value)
{
    // A variable number with a value size of 0 is not reported to the listener.
    const uint8_t size = VarValueSize(VarNumber(id));
    ValueListener* listener = Listener();
    if (listener && size > 0)
        listener->OperatorValue(VarValue{.id = id, .size = size, .value = value});
}

void IncomingDispatch::EnableCommTests()
{
    const int32_t can = m_canCount.load(std::memory_order_relaxed);
    const int32_t uart = m_uartCount.load(std::memory_order_relaxed);
    const uint8_t s = m_commTestSelection.load(std::memory_order_relaxed);
    // Counts become one flag per channel: a uart count of 3 gives true, true, true, false. A
    // selection above 7 is passed as -1.
    const CommTestPanel panel{
        .can = {can >= 1, can >= 2},
        .link = m_linkPresent.load(std::memory_order_relaxed) != 0,
        .uart = {uart >= 1, uart >= 2, uart >= 3, uart >= 4},
        .checked = s <= 7 ? s : -1,
    };
    m_view.ShowCommTests(panel);
}

void IncomingDispatch::EnableTwiTests()
{
    const int32_t devices = m_twiDeviceCount.load(std::memory_order_relaxed);
    const uint8_t t = m_twiTestSelection.load(std::memory_order_relaxed);
    // Built like the panel above, but here selections 0 to 4 are valid.
    const TwiTestPanel panel{
        .device = {devices >= 1, devices >= 2, devices >= 3, devices >= 4},
        .checked = t <= 4 ? t : -1,
    };
    m_view.ShowTwiTests(panel);
}

void IncomingDispatch::InitXbusPanel(uint8_t x)
{
    // A board without an XBUS test: the mode and the indicators stay as they are.
    if (x == 0) {
        m_view.ShowXbusPanel({.testsEnabled = false, .checked = 1, .indicators = XbusPanel::Indicators::kKeep});
        return;
    }
    // A value of 2 checks 2, shows the indicators and sets mode 2. An unexpected value such as 5
    // checks 0, hides the indicators and falls back to mode 1.
    m_view.ShowXbusPanel({.testsEnabled = true,
                          .checked = x <= 3 ? x : 0,
                          .indicators = x == 2 ? XbusPanel::Indicators::kShow : XbusPanel::Indicators::kHide});
    m_xbusMode.store(x == 2 ? 2 : x == 3 ? 3 : 1, std::memory_order_relaxed);
}

void IncomingDispatch::SelectCommTest(uint8_t value)
{
    // Only remembered: the view is not told, and no capability bit is set, so the board's own
    // value is still awaited. EnableCommTests uses whichever value was stored last.
    m_commTestSelection.store(value, std::memory_order_relaxed);
}

void IncomingDispatch::SelectTwiTest(uint8_t value)
{
    m_twiTestSelection.store(value, std::memory_order_relaxed);
}

void IncomingDispatch::SetXbusMode(int32_t mode)
{
    // Polling runs in mode 2 only, the same rule that Apply uses for a received XBUS_TEST value.
    XbusLinesPoll.store(mode == 2 ? 1 : 0, std::memory_order_relaxed);
    m_xbusMode.store(mode, std::memory_order_relaxed);
}

void IncomingDispatch::ConnectionClosed()
{
    // Also clears the bit that marks the panels as enabled. The stored counts and selections stay,
    // but every one is overwritten before the mask can be complete again.
    m_capabilityMask.store(0, std::memory_order_relaxed);
    m_xbusPanelInitialised.store(false, std::memory_order_relaxed);
}

void IncomingDispatchInstall(IncomingDispatch* dispatch)
{
    g_installed.store(dispatch);
}

void IncomingDispatchRemove(IncomingDispatch* dispatch)
{
    // Clears the pointer only if this dispatch is still the installed one, so removing an old
    // dispatch does not unhook its successor.
    g_installed.compare_exchange_strong(dispatch, nullptr);
}

IncomingDispatch* IncomingDispatchInstalled()
{
    return g_installed.load();
}

MsgAppHooks IncomingDispatchHooks()
{
    // Message errors get an empty hook, so they have no effect in this dispatch; only a link
    // failure reaches the view.
    return MsgAppHooks{.value = OnVarValue,
                       .written = OnVarWritten,
                       .list = OnVarList,
                       .error = &EmptyHook<MsgLayer*, uint16_t, BufferNode*, BufferNode*>,
                       .failure = OnLinkFailure};
}
