#include "app/brisko_dlg.h"

#include "app/brisko_app.h"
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

// The port number read from the fourth character on, as atoi reads: blanks, one sign, digits.
std::optional<long long> PortNumberOf(const std::string& text)
{
    if (text.size() < 4)
        return std::nullopt;
    size_t i = 3;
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
    if (Connected())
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
    // A poll thread left by a link failure ends before the stack opens again: never two of them.
    JoinPollThread();
    if (!VarExchangeOpen(uint8_t(*number))) {
        const QString reason = QString::fromUtf8(SerialLastError());
        m_lastConnectDetail = reason.isEmpty() ? QStringLiteral("COM%1: the board link could not be started.").arg(*number)
                                               : reason;
        ShowError(QStringLiteral("Connection failure!"), QStringLiteral("Error"), true, m_lastConnectDetail);
        return;
    }
    SetItemText(ids::IDC_CONNECT, QStringLiteral("Disconnect"));
    if (QWidget* box = Item(ids::IDC_PORT))
        box->setEnabled(false);
    m_connected.store(true, std::memory_order_relaxed);
    MsgInstallHooks(TheMsgLayer(), IncomingDispatchHooks());
    PollStopClear();
    try {
        m_pollThread = std::thread(PollThreadMain);
    } catch (const std::system_error&) {
        m_connected.store(false, std::memory_order_relaxed);
        VarExchangeClose();
        ShowDisconnected();
        m_lastConnectDetail = QStringLiteral("The poll thread could not be started.");
        ShowError(QStringLiteral("Connection failure!"), QStringLiteral("Error"), true, m_lastConnectDetail);
    }
}

void CBriskoDlg::Disconnect()
{
    m_connected.store(false, std::memory_order_relaxed);
    DisableConnectButton();
    PollStopSet();
    // The thread's hook calls in flight are served meanwhile, then no hook runs any more.
    JoinPollThread();
    VarExchangeClose();
    ShowDisconnected();
}

void CBriskoDlg::ShowDisconnected()
{
    if (QWidget* box = Item(ids::IDC_PORT))
        box->setEnabled(true);
    SetItemText(ids::IDC_CONNECT, QStringLiteral("Connect"));
    if (QWidget* button = Item(ids::IDC_CONNECT)) {
        button->setEnabled(true);
        if (m_connectHadFocus)
            button->setFocus();
    }
    m_connectHadFocus = false;
    m_incoming.ConnectionClosed();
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

void CBriskoDlg::JoinPollThread()
{
    if (!m_pollThread.joinable() || m_pollThread.get_id() == std::this_thread::get_id())
        return;
    ui::JoinServing(m_pollThread);
}

void CBriskoDlg::LinkFailed()
{
    if (!Connected())
        return;
    bool close = false;
    ui::CallOnUiThread([&] {
        if (!Connected())
            return;
        QMessageBox box(this);
        box.setWindowTitle(CBriskoApp::AppName());
        box.setText(QStringLiteral("Communication failure"));
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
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
    ui::CallOnUiThread([this] {
        ShowDisconnected();
        DisableCommTests();
    });
}
