#pragma once
// The main window: one fixed-size dialog built from the main template. It owns the twelve
// port gates and every control, starts the run-time core, connects to the board, turns the
// operator's actions into board writes and shows what the board reports.
#include "board/catalogue.h"
#include "dispatch/incoming.h"
#include "ui/dialog.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class CDigGate;
class CLinkMonitor;
class CNumSpinCtrl;
class CPlotWindow;
class PortBox;
class QAction;
class QComboBox;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QAbstractButton;
class RetryTimer;
namespace ui {
class ToolTips;
}

// The window is the view of the incoming-value dispatch: the dispatcher decides, the window shows.
class CBriskoDlg : public ui::Dialog, private BoardView {
    Q_OBJECT
public:
    CBriskoDlg();
    ~CBriskoDlg() override; // the teardown

    bool OnInitDialog() override;
    void OnCancel() override; // "Exit", Escape and the close box
    void OnExit();
    void ShowAbout();
    // The "Link monitor" and "Plot" windows of the context menu: made at the first opening, shown
    // again (and raised) at every later one.
    void ShowLinkMonitor();
    void ShowPlot();
    CLinkMonitor* LinkMonitor() const { return m_monitor; }
    CPlotWindow* Plot() const { return m_plot; }
    // An analog channel's name as the window shows it (0-23 inputs, 24-31 outputs).
    QString AnalogName(int channel) const;

    // Connection control.
    void ConnectToggle();
    bool Connected() const { return m_connected.load(std::memory_order_relaxed); }
    // The port to select at start-up (brisko --port); set before OnInitDialog.
    void SetStartPort(unsigned number) { m_startPort = number; }
    PortBox* Ports() const { return m_portBox; }

    // Reconnecting: with "Reconnect automatically" on, a lost connection is tried again on the
    // same port, at once and then every second, until it opens and the board answers.
    static constexpr std::chrono::milliseconds kRetryInterval{1000};
    bool Reconnecting() const { return m_reconnecting; }
    // The checkable "Reconnect automatically" of the context menu.
    QAction* ReconnectAction() const { return m_reconnectAction; }
    // Replaces the timer of the attempts; a test fires its own by hand.
    void SetRetryTimer(std::unique_ptr<RetryTimer> timer);

    // The input displays show values of a connection that has ended.
    bool InputsLookStale() const { return m_stale; }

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
    void DisableCommTests();
    void InitXbusPanel(uint8_t x) { m_incoming.InitXbusPanel(x); }

    // What the board's values do to this window; the stack's hooks reach it through Call.
    IncomingDispatch& Incoming() { return m_incoming; }

    // Accessible names and descriptions of the controls without a caption of their own, after
    // the channel's caption (as a description file names it); a tip, when given, joins the
    // descriptions.
    void NameAnalogInput(int k, const QString& tip = QString());
    void NameAnalogOutput(int k, const QString& tip = QString());

    // Description files.
    void OnLoadDescriptions();
    void LoadDescriptions(const std::u16string& path); // throws a DescriptionError

    // Controls, by role; all are items of the template.
    CDigGate* InputGate(int port) const { return m_inGates[port]; }
    CDigGate* OutputGate(int port) const { return m_outGates[port]; }
    ui::ToolTips* ToolTipControl() const { return m_toolTips; }
    CNumSpinCtrl* AoSpin(int k) const;
    QSlider* AoSlider(int k) const;
    QLineEdit* AoEdit(int k) const;
    QSlider* AiBar(int k) const;

    int32_t AIDivide() const { return m_incoming.AIDivide(); }
    int32_t AODivide() const { return m_incoming.AODivide(); }
    void SetAIDivide(int32_t d) { m_incoming.SetAIDivide(d); }
    void SetAODivide(int32_t d) { m_incoming.SetAODivide(d); }
    uint32_t CapabilityMask() const { return m_incoming.CapabilityMask(); }
    int32_t XbusMode() const { return m_incoming.XbusMode(); }

    // Where the detail of the last "Connection failure!" came from (empty when none).
    QString LastConnectDetail() const { return m_lastConnectDetail; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BindControls();
    void NameControls();
    void BuildMessageMap();
    void FillPortBox();
    void Connect(const QString& portText);
    // Opens the stack on the port and starts polling; the reason when it could not.
    QString OpenConnection(unsigned number);
    void Disconnect(); // steps shared by the button, Exit and the link failure
    void ShowDisconnected(); // the controls and capability state of a closed connection
    void ShowConnectedControls(); // "Disconnect", the port box disabled
    // On the UI thread after every hook call: the first of a connection makes it live.
    void BoardAnswered();
    void AfterLinkFailure(); // on the UI thread, the stack closed
    void WaitToReconnect(std::chrono::milliseconds delay);
    void RetryConnection();
    void StopReconnecting();
    void OnReconnectToggled(bool on);
    void SetInputsStale(bool stale);
    void DisableConnectButton(); // remembers whether it had the focus, which it gets back when enabled
    void EnableConnectButton();
    void JoinPollThread();
    void ShowError(const QString& text, const QString& caption, bool errorIcon, const QString& detail = {});

    // The view of the incoming values (dispatch.cpp, panels.cpp); on the UI thread.
    void Call(const std::function<void()>& fn) override;
    void ShowInputPort(int port, uint8_t bits) override;
    void ShowOutputPort(int port, uint8_t bits) override;
    void ConfirmOutputPort(int port) override;
    void ShowAnalogInput(int channel, int32_t raw, int32_t shown) override;
    void ShowAnalogOutput(int channel, int32_t position, int32_t shown) override;
    void ShowClock(std::string_view text, bool settable) override;
    void ShowCalibration(std::string_view text) override;
    void ShowCommTestState(std::u16string_view text) override;
    void ShowTwiTestState(std::u16string_view text) override;
    void ShowXbusState(std::u16string_view text) override;
    void ShowXbusLines(bool a, bool b) override;
    void ShowCommTests(const CommTestPanel& panel) override;
    void ShowTwiTests(const TwiTestPanel& panel) override;
    void ShowXbusPanel(const XbusPanel& panel) override;
    // On the poll thread: "Communication failure", then disconnect.
    void LinkFailed() override;

    IncomingDispatch m_incoming{*this};
    CDigGate* m_inGates[6]{};
    // The analog inputs' bars and readings, found once: the board moves them at every poll.
    static constexpr int kAnalogInputs = VarChannelCount(IO_ANALOG_IN);
    QSlider* m_aiBars[kAnalogInputs]{};
    QLabel* m_aiValues[kAnalogInputs]{};
    CDigGate* m_outGates[6]{};
    std::thread m_pollThread;
    std::atomic<bool> m_connected{false};
    bool m_rtcFlag = true;

    ui::ToolTips* m_toolTips = nullptr;
    CLinkMonitor* m_monitor = nullptr; // a child window, deleted first by the teardown
    CPlotWindow* m_plot = nullptr;
    QString m_lastConnectDetail;
    bool m_coreStarted = false;
    bool m_connectHadFocus = false;

    // The connection's state on the UI thread: its port, whether the board has answered it,
    // whether a lost one is being tried again, and whether the window is going away.
    PortBox* m_portBox = nullptr;
    unsigned m_startPort = 0;
    unsigned m_port = 0;
    bool m_answered = false;
    bool m_reconnecting = false;
    bool m_exiting = false;
    bool m_stale = false;
    QString m_caption;
    QAction* m_reconnectAction = nullptr;
    std::unique_ptr<RetryTimer> m_retry;
};

// The process-wide main-window pointer: set by OnInitDialog before the core starts. The output
// gates' callback reaches the window through it; the stack's hooks reach its dispatcher.
extern std::atomic<CBriskoDlg*> g_mainWindow;

// The output gates' callback.
void OnDigOutRequest(CDigGate* gate, uint8_t bits);
