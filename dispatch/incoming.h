#pragma once
// Incoming-value dispatch, without Qt: what the board's values and confirmations do to a window.
// The stack's hooks land on an IncomingDispatch, which decodes each value by the catalogue,
// keeps the protocol state the test panels need (capabilities, test selections, the XBUS mode,
// the analog divisors) and calls a BoardView. The window implements the view; a test records it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "board/values.h"

struct MsgAppHooks;

// The comm test panel once the capabilities are in: which test buttons the board has, and the
// button to check by the value it writes (0 "No test", 1-2 CAN, 3-6 UART, 7 kvLink2), -1 for none.
struct CommTestPanel {
    bool can[2];
    bool link;
    bool uart[4];
    int checked;
};

// The TWI panel: which device buttons the board has, and the button to check (0 "No test",
// k + 1 for device k), -1 for none.
struct TwiTestPanel {
    bool device[4];
    int checked;
};

// The XBUS panel as the first XBUS_TEST value of a connection sets it up.
struct XbusPanel {
    enum class Indicators : uint8_t { kKeep, kShow, kHide };
    bool testsEnabled;     // "Test addr/IRQ" and "Test data"
    int checked;           // the mode whose button is checked (1 none, 2 address, 3 data), 0 for none
    Indicators indicators; // "A" and "B"
};

// What incoming values change on a window. Every call but Call and LinkFailed arrives on the
// view's thread, inside a Call.
class BoardView {
public:
    virtual ~BoardView() = default;

    // Runs fn on the view's thread and returns once it has run (the hooks wait for it).
    virtual void Call(const std::function<void()>& fn) = 0;

    // A digital port shows `bits`, bit 7 in the leftmost cell; shown and pending cells alike.
    virtual void ShowInputPort(int port, uint8_t bits) = 0;
    virtual void ShowOutputPort(int port, uint8_t bits) = 0;
    // The board confirmed a write of the output port: its pending cells become the shown ones.
    virtual void ConfirmOutputPort(int port) = 0;
    // The bar at the raw reading, the value text the reading divided by AIDivide.
    virtual void ShowAnalogInput(int channel, int32_t raw, int32_t shown) = 0;
    // The slider at the position (0-65536), the edit text the position divided by AODivide. The
    // text is an edit change like any other: the window writes it back to the board.
    virtual void ShowAnalogOutput(int channel, int32_t position, int32_t shown) = 0;
    // The clock text; "Set RTC" is enabled while the board's clock is not 0.
    virtual void ShowClock(std::string_view text, bool settable) = 0;
    virtual void ShowCalibration(std::string_view text) = 0;
    virtual void ShowCommTestState(std::u16string_view text) = 0;
    virtual void ShowTwiTestState(std::u16string_view text) = 0;
    virtual void ShowXbusState(std::u16string_view text) = 0;
    // Lines A and B of the XBUS address test: lit when set, greyed otherwise.
    virtual void ShowXbusLines(bool a, bool b) = 0;
    virtual void ShowCommTests(const CommTestPanel& panel) = 0;
    virtual void ShowTwiTests(const TwiTestPanel& panel) = 0;
    virtual void ShowXbusPanel(const XbusPanel& panel) = 0;

    // On the poll thread, inside the message layer's service pass, without the global lock: a
    // request got no answer after all resends.
    virtual void LinkFailed() = 0;
};

// What a window shows of an analog channel: an input's raw reading divided by AIDivide; an
// output's raw setting as a position 0-65536 (0xFFFF stands for full scale, 65536) and that
// divided by AODivide. A divisor below 1 counts as 1.
int32_t AnalogInputShown(uint32_t raw, int32_t divide);
int32_t AnalogOutputPosition(uint32_t raw);
int32_t AnalogOutputShown(uint32_t raw, int32_t divide);

// Told of the values a window shows, on the view's thread, for a part that records them (the
// plot of the analog channels). It must not keep the caller waiting: the stack's hooks wait for it.
class ValueListener {
public:
    virtual ~ValueListener() = default;
    // A value from the board, as the dispatcher applies it.
    virtual void BoardValue(const VarValue& v) = 0;
    // A value the operator set on the window, as it goes to the board.
    virtual void OperatorValue(const VarValue& v) = 0;
};

class IncomingDispatch {
public:
    explicit IncomingDispatch(BoardView& view)
        : m_view(view)
    {
    }
    IncomingDispatch(const IncomingDispatch&) = delete;
    IncomingDispatch& operator=(const IncomingDispatch&) = delete;

    BoardView& View() const { return m_view; }

    // The hooks' bodies, on the view's thread. Values are applied as they come, every poll.
    // `available` is the number of bytes that really follow `value`; a value cut short, or one of
    // a channel without a control, is not shown.
    void ApplyVarValue(uint32_t id, const uint8_t* value, size_t available);
    // A list answer's values in order; returns how many were walked, stopping at the first whose
    // bytes are not all there.
    uint32_t ApplyVarList(uint32_t count, const uint32_t* ids, const uint8_t* values, size_t length);
    void ConfirmVarWrite(uint32_t id);
    // The window tells of a value the operator set; the listener hears of it.
    void OperatorSet(uint32_t id, uint32_t value);

    // One listener at a time; null removes it. On the view's thread.
    void SetValueListener(ValueListener* listener) { m_listener.store(listener, std::memory_order_relaxed); }
    ValueListener* Listener() const { return m_listener.load(std::memory_order_relaxed); }

    // The panels from what the board reported; the comm and TWI panels once per connection,
    // when the six capability variables are in, the XBUS panel from its first XBUS_TEST value.
    void EnableCommTests();
    void EnableTwiTests();
    void InitXbusPanel(uint8_t x);

    // The operator's choices on the window's test buttons.
    void SelectCommTest(uint8_t value);
    void SelectTwiTest(uint8_t value);
    // 1 no test, 2 address test, 3 data test; XBUS_LINES is polled exactly during the address test.
    void SetXbusMode(int32_t mode);
    // After a disconnect the capabilities and the XBUS panel are awaited again; counts and
    // selections stay until the next connection's first read overwrites them.
    void ConnectionClosed();

    // Divisors from the description file; one below 1 never reaches a division.
    int32_t AIDivide() const { return m_aiDivide.load(std::memory_order_relaxed); }
    int32_t AODivide() const { return m_aoDivide.load(std::memory_order_relaxed); }
    void SetAIDivide(int32_t d) { m_aiDivide.store(d, std::memory_order_relaxed); }
    void SetAODivide(int32_t d) { m_aoDivide.store(d, std::memory_order_relaxed); }
    // Bits 0x01-0x20 as the capability variables arrive; 64 once the panels are enabled.
    uint32_t CapabilityMask() const { return m_capabilityMask.load(std::memory_order_relaxed); }
    int32_t XbusMode() const { return m_xbusMode.load(std::memory_order_relaxed); }

private:
    void Apply(const VarValue& v);
    void AfterValue();

    BoardView& m_view;
    std::atomic<ValueListener*> m_listener{nullptr};
    // Read and written by the view's thread and the operator's handlers: atomics, relaxed.
    std::atomic<int32_t> m_canCount{0};
    std::atomic<int32_t> m_uartCount{0};
    std::atomic<int32_t> m_twiDeviceCount{0};
    std::atomic<uint32_t> m_capabilityMask{0};
    std::atomic<uint8_t> m_linkPresent{0};
    std::atomic<int32_t> m_xbusMode{1};
    std::atomic<bool> m_xbusPanelInitialised{false};
    std::atomic<int32_t> m_aiDivide{1};
    std::atomic<int32_t> m_aoDivide{1};
    std::atomic<uint8_t> m_commTestSelection{0};
    std::atomic<uint8_t> m_twiTestSelection{0};
};

// The hooks reach one dispatcher per process (they are plain functions): the window's, set
// before the core starts. Remove clears it only while it is still `dispatch`.
void IncomingDispatchInstall(IncomingDispatch* dispatch);
void IncomingDispatchRemove(IncomingDispatch* dispatch);
IncomingDispatch* IncomingDispatchInstalled();
// The application hooks for MsgInstallHooks: values, lists and confirmations go through the
// view's Call to the dispatcher, a link failure to the view's LinkFailed, error answers nowhere.
MsgAppHooks IncomingDispatchHooks();
