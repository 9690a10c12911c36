#pragma once
// The main window: one fixed-size dialog built from the main template. It owns the twelve
// port gates and every control, starts the run-time core, connects to the board, turns the
// operator's actions into board writes and shows what the board reports.
#include "ui/dialog.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

class CDigGate;
class CNumSpinCtrl;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QAbstractButton;
namespace ui {
class ToolTips;
}

class CBriskoDlg : public ui::Dialog {
    Q_OBJECT
public:
    CBriskoDlg();
    ~CBriskoDlg() override; // the teardown

    bool OnInitDialog() override;
    void OnCancel() override; // "Exit", Escape and the close box
    void OnExit();
    void ShowAbout();

    // Connection control.
    void ConnectToggle();
    void OnLinkFailure(); // on the poll thread: "Communication failure", then disconnect
    bool Connected() const { return m_connected.load(std::memory_order_relaxed); }

    // Output controls.
    void OnAoEditChange(int k);
    void OnAoMax(int k);
    void OnAoMin(int k);
    void OnAoSlider(int k); // a horizontal scroll notification of analog output slider k
    void OnAoDeltaPos(int k);
    void OnDigOutRequest(CDigGate* gate, uint8_t bits);
    void OnInvertPort(int p);
    void OnSetRtc();
    // Sets analog output k's edit text; its change handling runs even when the text stays the same.
    void SetAoText(int k, const QString& text);

    // Test panels.
    void OnCommTest(int value); // the value the button writes to COMM_TEST_SELECT
    void OnXbusTest(int value); // 1 no test, 2 address test, 3 data test
    void OnTwiTest(int value);  // 0 no test, k + 1 for device k
    void EnableCommTests();
    void EnableTwiTests();
    void DisableCommTests();
    void InitXbusPanel(uint8_t x);

    // Incoming values; on the UI thread (the hooks hand them over synchronously).
    // `available` is the number of value bytes that really follow `value`.
    void ApplyVarValue(uint32_t id, const uint8_t* value, size_t available);
    uint32_t ApplyVarList(uint32_t count, const uint32_t* ids, const uint8_t* values, size_t valuesLength);
    void ConfirmVarWrite(uint32_t id);

    // Accessible names and descriptions of the controls without a caption of their own, after
    // the channel's caption (as a description file names it); a tip, when given, joins the
    // descriptions.
    void NameAnalogInput(int k, const QString& tip = QString());
    void NameAnalogOutput(int k, const QString& tip = QString());

    // Description files.
    void OnLoadDescriptions();
    void LoadDescriptions(const std::u16string& path); // throws the message text (const char16_t*)

    // Controls, by role; all are items of the template.
    CDigGate* InputGate(int port) const { return m_inGates[port]; }
    CDigGate* OutputGate(int port) const { return m_outGates[port]; }
    ui::ToolTips* ToolTipControl() const { return m_toolTips; }
    CNumSpinCtrl* AoSpin(int k) const;
    QSlider* AoSlider(int k) const;
    QLineEdit* AoEdit(int k) const;
    QSlider* AiBar(int k) const;

    int32_t AIDivide() const { return m_aiDivide.load(std::memory_order_relaxed); }
    int32_t AODivide() const { return m_aoDivide.load(std::memory_order_relaxed); }
    void SetAIDivide(int32_t d) { m_aiDivide.store(d, std::memory_order_relaxed); }
    void SetAODivide(int32_t d) { m_aoDivide.store(d, std::memory_order_relaxed); }
    uint32_t CapabilityMask() const { return m_capabilityMask.load(std::memory_order_relaxed); }
    int32_t XbusMode() const { return m_xbusMode.load(std::memory_order_relaxed); }

    // Where the detail of the last "Connection failure!" came from (empty when none).
    QString LastConnectDetail() const { return m_lastConnectDetail; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BindControls();
    void NameControls();
    void BuildMessageMap();
    void FillPortBox();
    void Connect(const QString& portText);
    void Disconnect(); // steps shared by the button, Exit and the link failure
    void ShowDisconnected(); // the controls and capability state of a closed connection
    void DisableConnectButton(); // remembers whether it had the focus, which it gets back when enabled
    void JoinPollThread();
    void ShowError(const QString& text, const QString& caption, bool errorIcon, const QString& detail = {});

    // Plain members, read and written by the UI and the poll thread: atomics, relaxed.
    std::atomic<int32_t> m_canCount{0};
    std::atomic<int32_t> m_uartCount{0};
    std::atomic<int32_t> m_twiDeviceCount{0};
    std::atomic<uint32_t> m_capabilityMask{0};
    std::atomic<uint8_t> m_linkPresent{0};
    std::atomic<int32_t> m_xbusMode{1};
    std::atomic<bool> m_xbusPanelInitialised{false};
    std::atomic<int32_t> m_aiDivide{1};
    std::atomic<int32_t> m_aoDivide{1};
    CDigGate* m_inGates[6]{};
    CDigGate* m_outGates[6]{};
    std::thread m_pollThread;
    std::atomic<bool> m_connected{false};
    bool m_rtcFlag = true;
    std::atomic<uint8_t> m_commTestSelection{0};
    std::atomic<uint8_t> m_twiTestSelection{0};

    ui::ToolTips* m_toolTips = nullptr;
    QString m_lastConnectDetail;
    bool m_coreStarted = false;
    bool m_connectHadFocus = false;
};

// The process-wide main-window pointer: set by OnInitDialog before the core starts. The hooks
// and the output gates' callback reach the window through it.
extern std::atomic<CBriskoDlg*> g_mainWindow;

// The stack's application hooks (installed on connect); they run on the poll thread.
struct MsgLayer;
struct BufferNode;
void OnVarValue(MsgLayer* rec, uint32_t id, const uint8_t* value256);
void OnVarWritten(MsgLayer* rec, uint32_t id);
void OnVarList(MsgLayer* rec, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t valuesLength);
void OnLinkFailure(MsgLayer* rec, BufferNode* tx);
// The output gates' callback.
void OnDigOutRequest(CDigGate* gate, uint8_t bits);
// The RTC label's text for a board clock value: MM/dd/yy HH:mm:ss as UTC, or "E: " and the value.
QString RtcTimeText(uint32_t t);
