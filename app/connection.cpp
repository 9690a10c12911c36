#include "app/brisko_dlg.h"

#include "app/brisko_app.h"
#include "app/port_box.h"
#include "app/retry_timer.h"
#include "app/settings.h"
#include "resources/resource_ids.h"
#include "stack/core.h"
#include "stack/link.h"
#include "stack/msg.h"
#include "stack/varex.h"
#include "ui/ui_thread.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr size_t kPortTextBuffer = 100; // bytes of the narrow copy, its terminator included

// The narrow copy of the port box text: plain ASCII that fits the buffer, or nothing.
std::optional<std::string> NarrowPortText(const QString& text)
{
    if (text.size() >= qsizetype(kPortTextBuffer))
        return std::nullopt;
    std::string narrow;
    narrow.reserve(size_t(text.size()));
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
        narrow.push_back(char(c.unicode()));
    }
    return narrow;
}

// The port number of a port text: a text of digits alone is the number itself, as brisko-cli
// reads a port; any other gives the number from its fourth character on, as atoi reads: blanks,
// one sign, digits.
std::optional<long long> PortNumberOf(const std::string& text)
{
    const bool digitsOnly = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digitsOnly && text.size() < 4)
        return std::nullopt;
    size_t i = digitsOnly ? 0 : 3;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 32);
    return negative ? -value : value;
}

} // namespace

void CBriskoDlg::ConnectToggle()
{
    const QString text = ItemText(ids::IDC_PORT);
    if (Connected() || m_reconnecting)
        Disconnect();
    else
        Connect(text);
    DisableCommTests();
}

void CBriskoDlg::Connect(const QString& portText)
{
    m_lastConnectDetail.clear();
    const std::optional<std::string> narrow = NarrowPortText(portText);
    const std::optional<long long> number = narrow ? PortNumberOf(*narrow) : std::nullopt;
    if (!number || *number < 1 || *number > 255) {
        m_lastConnectDetail = !narrow ? QStringLiteral("The port name is too long or holds characters other than plain ASCII.")
                                      : QStringLiteral("The port name gives no port number from 1 to 255.");
        ShowError(QStringLiteral("Connection failure!"), QStringLiteral("Error"), true, m_lastConnectDetail);
        return;
    }
    m_lastConnectDetail = OpenConnection(unsigned(*number));
    if (!m_lastConnectDetail.isEmpty())
        ShowError(QStringLiteral("Connection failure!"), QStringLiteral("Error"), true, m_lastConnectDetail);
}

QString CBriskoDlg::OpenConnection(unsigned number)
{
    // A poll thread left by a link failure ends before the stack opens again: never two of them.
    JoinPollThread();
    if (!VarExchangeOpen(uint8_t(number))) {
        const QString reason = QString::fromUtf8(VarExchangeLastError());
        return reason.isEmpty() ? QStringLiteral("COM%1: the board link could not be started.").arg(number) : reason;
    }
    m_port = number;
    m_answered = false;
    m_connected.store(true, std::memory_order_relaxed);
    MsgInstallHooks(TheMsgLayer(), IncomingDispatchHooks());
    PollStopClear();
    try {
        m_pollThread = std::thread(PollThreadMain);
    } catch (const std::system_error&) {
        m_connected.store(false, std::memory_order_relaxed);
        VarExchangeClose();
        return QStringLiteral("The poll thread could not be started.");
    }
    // The hooks wait for this thread, so the controls are in place before the first value lands.
    ShowConnectedControls();
    return {};
}

void CBriskoDlg::ShowConnectedControls()
{
    if (m_portBox)
        m_portBox->SetWatching(false);
    SetItemText(ids::IDC_CONNECT, QStringLiteral("Disconnect"));
    if (QWidget* box = Item(ids::IDC_PORT))
        box->setEnabled(false);
}

void CBriskoDlg::Disconnect()
{
    StopReconnecting();
    if (Connected()) {
        m_connected.store(false, std::memory_order_relaxed);
        DisableConnectButton();
        PollStopSet();
        // The thread's hook calls in flight are served meanwhile, then no hook runs any more.
        JoinPollThread();
        VarExchangeClose();
        if (m_answered)
            SetInputsStale(true);
    }
    ShowDisconnected();
}

void CBriskoDlg::ShowDisconnected()
{
    if (QWidget* box = Item(ids::IDC_PORT))
        box->setEnabled(true);
    SetItemText(ids::IDC_CONNECT, QStringLiteral("Connect"));
    EnableConnectButton();
    m_incoming.ConnectionClosed();
    if (m_portBox && !m_exiting)
        m_portBox->SetWatching(true);
}

void CBriskoDlg::DisableConnectButton()
{
    QWidget* button = Item(ids::IDC_CONNECT);
    if (!button)
        return;
    // Disabling the focused button hands the focus on to the next control ("Exit"), where Enter
    // would end the program; it comes back once the button is enabled again.
    m_connectHadFocus = focusWidget() == button;
    button->setEnabled(false);
}

void CBriskoDlg::EnableConnectButton()
{
    if (QWidget* button = Item(ids::IDC_CONNECT)) {
        button->setEnabled(true);
        if (m_connectHadFocus)
            button->setFocus();
    }
    m_connectHadFocus = false;
}

void CBriskoDlg::JoinPollThread()
{
    if (!m_pollThread.joinable() || m_pollThread.get_id() == std::this_thread::get_id())
        return;
    ui::JoinServing(m_pollThread);
}

void CBriskoDlg::BoardAnswered()
{
    if (m_answered || !Connected())
        return;
    m_answered = true;
    SetInputsStale(false);
    settings::SetLastPort(m_port);
    if (m_reconnecting) {
        m_reconnecting = false;
        setWindowTitle(m_caption);
    }
}

void CBriskoDlg::LinkFailed()
{
    if (!Connected())
        return;
    bool close = false;
    ui::CallOnUiThread([&] {
        if (!Connected())
            return;
        // The box comes once, when a connection is lost; an attempt to get it back that the
        // board does not answer fails without a word, and the next one follows.
        if (!m_reconnecting) {
            QMessageBox box(this);
            box.setWindowTitle(CBriskoApp::AppName());
            box.setText(QStringLiteral("Communication failure"));
            box.setIcon(QMessageBox::NoIcon);
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
        }
        // Whoever disconnected while the box was open has done the whole disconnect.
        if (!Connected())
            return;
        m_connected.store(false, std::memory_order_relaxed);
        DisableConnectButton();
        close = true;
    });
    if (!close)
        return;
    // On the poll thread, inside the service pass: the stack's own order, and the thread ends after the hook.
    VarExchangeClose();
    PollStopSet();
    ui::CallOnUiThread([this] { AfterLinkFailure(); });
}

void CBriskoDlg::AfterLinkFailure()
{
    if (m_answered)
        SetInputsStale(true);
    if (m_reconnectAction && m_reconnectAction->isChecked() && !m_exiting) {
        // The first attempt at once, the later ones a second apart.
        WaitToReconnect(m_reconnecting ? kRetryInterval : std::chrono::milliseconds(0));
    } else {
        m_reconnecting = false;
        ShowDisconnected();
    }
    DisableCommTests();
}

void CBriskoDlg::WaitToReconnect(std::chrono::milliseconds delay)
{
    m_reconnecting = true;
    setWindowTitle(QStringLiteral("%1 - reconnecting to COM%2").arg(m_caption).arg(m_port));
    // The button stops the attempts, as it would end the connection.
    ShowConnectedControls();
    EnableConnectButton();
    m_incoming.ConnectionClosed();
    m_retry->Start(delay, [this] { RetryConnection(); });
}

void CBriskoDlg::RetryConnection()
{
    if (!m_reconnecting || Connected() || m_exiting)
        return;
    if (!OpenConnection(m_port).isEmpty() && m_reconnecting && !m_exiting)
        m_retry->Start(kRetryInterval, [this] { RetryConnection(); });
}

void CBriskoDlg::StopReconnecting()
{
    m_retry->Stop();
    if (!m_reconnecting)
        return;
    m_reconnecting = false;
    setWindowTitle(m_caption);
}

void CBriskoDlg::OnReconnectToggled(bool on)
{
    settings::SetReconnectAutomatically(on);
    if (!on && m_reconnecting) {
        Disconnect();
        DisableCommTests();
    }
}

void CBriskoDlg::SetRetryTimer(std::unique_ptr<RetryTimer> timer)
{
    if (!timer)
        return;
    m_retry->Stop();
    m_retry = std::move(timer);
}
