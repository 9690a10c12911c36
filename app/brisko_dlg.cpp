#include "app/brisko_dlg.h"

#include "app/brisko_app.h"
#include "app/group_frame.h"
#include "app/link_monitor.h"
#include "app/plot_window.h"
#include "app/port_box.h"
#include "app/reading_paint.h"
#include "app/retry_timer.h"
#include "app/settings.h"
#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"
#include "resources/main_dialog.h"
#include "resources/resource_ids.h"
#include "resources/resources.h"
#include "stack/core.h"
#include "stack/varex.h"
#include "ui/tooltips.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <vector>

std::atomic<CBriskoDlg*> g_mainWindow{nullptr};

namespace {

constexpr int kAoCount = 8;
constexpr int kAiCount = 24;

} // namespace

CBriskoDlg::CBriskoDlg()
    : ui::Dialog(kMainDialogTemplate)
    , m_retry(MakeQtRetryTimer(this))
{
    for (CDigGate*& gate : m_inGates)
        gate = new CDigGate(nullptr);
    for (CDigGate*& gate : m_outGates)
        gate = new CDigGate(::OnDigOutRequest);
    RegisterNumSpinClass(*this);
    // The builder places the gates the window owns at their template rectangles.
    RegisterCustomClass(kDigGateClass, [this](const ui::ControlTemplate& c, QWidget*) -> QWidget* {
        for (int p = 0; p < 6; ++p) {
            if (c.id == ids::kInputGates[p])
                return m_inGates[p];
            if (c.id == ids::kOutputGates[p])
                return m_outGates[p];
        }
        return nullptr;
    });
    BuildMessageMap();
}

CBriskoDlg::~CBriskoDlg()
{
    // Nothing is tried again while the window goes, not even from the waits below.
    m_exiting = true;
    m_retry->Stop();
    // No hook may run once the gates and controls start to go: the poll thread ends first.
    if (Connected()) {
        m_connected.store(false, std::memory_order_relaxed);
        PollStopSet();
    }
    JoinPollThread();
    // The plot listens to the dispatcher, a member that goes before the child windows would.
    delete m_plot;
    m_plot = nullptr;
    delete m_monitor;
    m_monitor = nullptr;
    for (CDigGate*& gate : m_inGates) {
        delete gate;
        gate = nullptr;
    }
    for (CDigGate*& gate : m_outGates) {
        delete gate;
        gate = nullptr;
    }
    if (ExchangeOpenFlag.load(std::memory_order_relaxed))
        VarExchangeClose();
    if (m_coreStarted) {
        TickStop();
        CoreResetHooks();
        CoreLockDestroy();
    }
    IncomingDispatchRemove(&m_incoming);
    CBriskoDlg* self = this;
    g_mainWindow.compare_exchange_strong(self, nullptr);
}

void CBriskoDlg::BuildMessageMap()
{
    using ui::Notification;
    std::vector<ui::MessageEntry> map;
    for (int p = 0; p < 6; ++p)
        map.push_back({Notification::Clicked, ids::kInvertBoxes[p], ids::kInvertBoxes[p], [this, p](int) { OnInvertPort(p); }});
    map.push_back({Notification::Clicked, ids::IDC_CONNECT, ids::IDC_CONNECT, [this](int) { ConnectToggle(); }});
    map.push_back({Notification::Clicked, ids::IDCANCEL, ids::IDCANCEL, [this](int) { OnExit(); }});
    map.push_back({Notification::EditChange, ids::IDC_AO_EDIT0, ids::IDC_AO_EDIT0 + 7, [this](int k) { OnAoEditChange(k); }});
    map.push_back({Notification::DeltaPos, ids::IDC_AO_SPIN0, ids::IDC_AO_SPIN0 + 7, [this](int k) { OnAoDeltaPos(k); }});
    map.push_back({Notification::Clicked, ids::IDC_AO_MAX0, ids::IDC_AO_MAX0 + 7, [this](int k) { OnAoMax(k); }});
    map.push_back({Notification::Clicked, ids::IDC_AO_MIN0, ids::IDC_AO_MIN0 + 7, [this](int k) { OnAoMin(k); }});
    map.push_back({Notification::HScroll, ids::IDC_AO_SLIDER0, ids::IDC_AO_SLIDER0 + 7, [this](int k) { OnAoSlider(k); }});
    map.push_back({Notification::Clicked, ids::IDC_SET_RTC, ids::IDC_SET_RTC, [this](int) { OnSetRtc(); }});
    map.push_back({Notification::Clicked, ids::IDC_LOAD_DESCRIPTIONS, ids::IDC_LOAD_DESCRIPTIONS, [this](int) { OnLoadDescriptions(); }});
    map.push_back({Notification::Clicked, ids::IDC_COMM_NONE, ids::IDC_COMM_NONE, [this](int) { OnCommTest(0); }});
    map.push_back({Notification::Clicked, ids::IDC_COMM_KVLINK2, ids::IDC_COMM_KVLINK2, [this](int) { OnCommTest(7); }});
    map.push_back({Notification::Clicked, ids::IDC_COMM_CAN0, ids::IDC_COMM_UART0 + 3, [this](int i) { OnCommTest(i + 1); }});
    map.push_back({Notification::Clicked, ids::IDC_XBUS_NONE, ids::IDC_XBUS_DATA, [this](int i) { OnXbusTest(i + 1); }});
    map.push_back({Notification::Clicked, ids::IDC_TWI_NONE, ids::IDC_TWI_DEVICE0 + 3, [this](int i) { OnTwiTest(i); }});
    BindMessageMap(std::move(map));
}

void CBriskoDlg::BindControls()
{
    // The builder has made every item; the members are found by id from here on.
    Build();
    auto* frames = new GroupFrameStyle(this);
    for (QGroupBox* group : Page()->findChildren<QGroupBox*>())
        group->setStyle(frames);
    // What the board's values change at every poll paints its own background, so a new value
    // repaints that control alone and not the page and the group frame behind it as well.
    std::vector<int> streamed{ids::IDC_RTC_TIME, ids::IDC_COMM_STATE, ids::IDC_XBUS_STATE, ids::IDC_TWI_STATE};
    auto* readings = new ReadingPaint(this);
    for (int k = 0; k < kAnalogInputs; ++k) {
        m_aiBars[k] = ItemAs<QSlider>(ids::IDC_AI_BAR0 + k);
        m_aiValues[k] = ItemAs<QLabel>(ids::IDC_AI_VALUE0 + k);
        readings->Watch(m_aiValues[k]);
        streamed.push_back(ids::IDC_AI_VALUE0 + k);
        streamed.push_back(ids::IDC_AI_BAR0 + k);
    }
    for (int id : streamed)
        if (QWidget* w = Item(id))
            w->setAutoFillBackground(true);
    // The calibration box fills its panel itself; what shows round its frame is the window's colour.
    if (QWidget* calibration = Item(ids::IDC_CALIBRATION)) {
        calibration->setBackgroundRole(QPalette::Window);
        calibration->setAutoFillBackground(true);
    }
}

bool CBriskoDlg::OnInitDialog()
{
    BindControls();
    AddContextMenuItem(QStringLiteral("&Link monitor"), [this] { ShowLinkMonitor(); });
    AddContextMenuItem(QStringLiteral("&Plot"), [this] { ShowPlot(); });
    if (const QString about = QString::fromUtf16(kAboutMenuText); !about.isEmpty())
        AddContextMenuItem(about, [this] { ShowAbout(); });
    setWindowIcon(resources::AppIcon());
    g_mainWindow.store(this);
    IncomingDispatchInstall(&m_incoming);
    CoreStart();
    m_coreStarted = true;
    m_caption = windowTitle();
    m_reconnectAction = new QAction(QStringLiteral("Reconnect automatically"), this);
    m_reconnectAction->setCheckable(true);
    m_reconnectAction->setChecked(settings::ReconnectAutomatically());
    connect(m_reconnectAction, &QAction::toggled, this, [this](bool on) { OnReconnectToggled(on); });
    FillPortBox();

    const int aoDivide = std::max(1, AODivide());
    for (int k = 0; k < kAoCount; ++k) {
        if (QSlider* slider = AoSlider(k)) {
            slider->setRange(0, 65536);
            slider->setValue(0);
        }
        QLineEdit* edit = AoEdit(k);
        if (edit)
            edit->setText(QStringLiteral("0"));
        if (CNumSpinCtrl* spin = AoSpin(k)) {
            spin->SetBuddy(edit);
            spin->SetRangeStep(0, 65536 / aoDivide, 64 / aoDivide);
        }
    }
    for (int k = 0; k < kAiCount; ++k) {
        if (QSlider* bar = AiBar(k)) {
            bar->setRange(0, 65535);
            bar->setValue(0);
        }
    }
    m_toolTips = new ui::ToolTips(this);
    if (QWidget* connect = Item(ids::IDC_CONNECT))
        connect->setFocus();
    for (int id : {ids::IDC_COMM_NONE, ids::IDC_TWI_NONE})
        if (auto* b = ItemAs<QAbstractButton>(id))
            b->setChecked(true);
    for (int id : {ids::IDC_XBUS_A, ids::IDC_XBUS_B})
        if (QWidget* w = Item(id))
            w->hide();
    NameControls();
    return false;
}

void CBriskoDlg::keyPressEvent(QKeyEvent* event)
{
    // The analog outputs are written as they are typed and the calibration box only shows a
    // value: Enter there has nothing to confirm, and must not press "Connect" (which would
    // disconnect the board under the operator's fingers).
    const int id = IdOf(focusWidget());
    const bool valueBox = (id >= ids::IDC_AO_EDIT0 && id < ids::IDC_AO_EDIT0 + kAoCount) || id == ids::IDC_CALIBRATION;
    if (valueBox && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    ui::Dialog::keyPressEvent(event);
}

void CBriskoDlg::FillPortBox()
{
    auto* box = ItemAs<QComboBox>(ids::IDC_PORT);
    if (!box)
        return;
    box->clear();
    m_portBox = new PortBox(box, this);
    m_portBox->SetWatching(true);
    // The port asked for on the command line, even when unlisted; else the last one that
    // connected, when listed; else the first entry, which the refresh has selected.
    if (m_startPort != 0) {
        m_portBox->Choose(QStringLiteral("COM%1").arg(m_startPort));
    } else if (const std::optional<unsigned> last = settings::LastPort()) {
        const QString name = QStringLiteral("COM%1").arg(*last);
        if (box->findText(name, Qt::MatchExactly) >= 0)
            m_portBox->Choose(name);
    }
}

void CBriskoDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu(this);
    if (m_reconnectAction) {
        menu->insertAction(menu->actions().value(0), m_reconnectAction);
        if (QAction* next = menu->actions().value(1))
            menu->insertSeparator(next);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void CBriskoDlg::OnCancel()
{
    OnExit();
}

void CBriskoDlg::OnExit()
{
    m_exiting = true;
    if (Connected() || m_reconnecting)
        ConnectToggle();
    ui::Dialog::OnCancel();
}

void CBriskoDlg::ShowAbout()
{
    ui::Dialog about(kAboutDialogTemplate, this);
    about.setWindowIcon(windowIcon());
    about.DoModal();
}

void CBriskoDlg::ShowLinkMonitor()
{
    if (!m_monitor)
        m_monitor = new CLinkMonitor(this);
    m_monitor->show();
    m_monitor->raise();
    m_monitor->activateWindow();
}

void CBriskoDlg::ShowPlot()
{
    if (!m_plot)
        m_plot = new CPlotWindow(m_incoming, [this](int channel) { return AnalogName(channel); }, this);
    m_plot->show();
    m_plot->raise();
    m_plot->activateWindow();
}

QString CBriskoDlg::AnalogName(int channel) const
{
    if (channel >= 0 && channel < kAiCount)
        return ItemText(ids::IDC_AI_LABEL0 + channel);
    if (channel >= kAiCount && channel < kAiCount + kAoCount)
        return ItemText(ids::IDC_AO_LABEL0 + channel - kAiCount);
    return QString();
}

CNumSpinCtrl* CBriskoDlg::AoSpin(int k) const
{
    return k >= 0 && k < kAoCount ? ItemAs<CNumSpinCtrl>(ids::IDC_AO_SPIN0 + k) : nullptr;
}

QSlider* CBriskoDlg::AoSlider(int k) const
{
    return k >= 0 && k < kAoCount ? ItemAs<QSlider>(ids::IDC_AO_SLIDER0 + k) : nullptr;
}

QLineEdit* CBriskoDlg::AoEdit(int k) const
{
    return k >= 0 && k < kAoCount ? ItemAs<QLineEdit>(ids::IDC_AO_EDIT0 + k) : nullptr;
}

QSlider* CBriskoDlg::AiBar(int k) const
{
    return k >= 0 && k < kAiCount ? m_aiBars[k] : nullptr;
}

void CBriskoDlg::ShowError(const QString& text, const QString& caption, bool errorIcon, const QString& detail)
{
    QMessageBox box(this);
    box.setWindowTitle(caption.isEmpty() ? CBriskoApp::AppName() : caption);
    box.setText(text);
    box.setIcon(errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        // The box takes the width of its short message, so a reason would wrap into short lines;
        // it gets room for a line of up to about 70 characters.
        if (auto* reason = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            // A detail quotes names from files and devices: "<b>" is an element here, not bold.
            reason->setTextFormat(Qt::PlainText);
            const QFontMetrics fm(reason->font());
            reason->setMinimumWidth(std::min(fm.horizontalAdvance(detail) + fm.averageCharWidth(), 70 * fm.averageCharWidth()));
        }
    }
    box.exec();
}
