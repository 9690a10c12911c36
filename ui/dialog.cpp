/*
 * Builds a window at run time from a template of controls and routes what the user does to
 * handlers in a message map. Build turns each template entry into a Qt widget on one page, sized
 * in dialog units taken from the font, and wires its signals to Dispatch, which looks the handler
 * up by notification and id. Factories have to be registered before Build, because it asks them
 * for the custom controls. On each showing the page is fitted to the screen, inside a scroll area
 * if it is too large. Closing passes through accept, reject or EndDialog, which share a flag
 * against re-entry.
 */
#include "ui/dialog.h"

#include "ui/trackbar.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace ui {

namespace {

// A null string reads as an empty one, so a template may leave out a caption or font name.
QString Text(const char16_t* s)
{
    return s ? QString::fromUtf16(s) : QString();
}

// Windows' MulDiv for the non-negative and negative values templates hold: rounds to nearest.
int MulDiv(int value, int num, int den)
{
    // Widened before multiplying so the product cannot overflow an int. Halves round away from
    // zero: 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11, and -7 gives -11.
    const long long p = static_cast<long long>(value) * num;
    return static_cast<int>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

Qt::Alignment LabelAlignment(uint32_t styles)
{
    if (styles & AlignRight)
        return Qt::AlignRight | Qt::AlignTop;
    if (styles & AlignCenter)
        return Qt::AlignHCenter | Qt::AlignTop;
    return Qt::AlignLeft | Qt::AlignTop;
}

// Keeps a trackbar's page size at a fifth of its range, as the platform's default does.
void FollowRangeWithPage(QSlider* slider)
{
    // Set again at every range change, replacing a page step set by hand. The floor of 1 keeps
    // paging alive on short ranges: 0 to 3 would give 3 / 5 = 0.
    QObject::connect(slider, &QSlider::rangeChanged, slider, [slider](int min, int max) {
        slider->setPageStep(std::max(1, (max - min) / 5));
    });
}

} // namespace

BaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics fm(font);
    // The string has 52 letters, so width / 26 is twice the average width, and adding 1 before
    // halving rounds it. A width of 338 gives 13, then 14 / 2 = 7 for an average of 6.5.
    const int width = fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    return BaseUnits{.cx = (width / 26 + 1) / 2, .cy = fm.height()};
}

int DuToPxX(const BaseUnits& u, int du) { return MulDiv(du, u.cx, 4); }
int DuToPxY(const BaseUnits& u, int du) { return MulDiv(du, u.cy, 8); }

// Position and size are rounded separately, so a right edge can differ from the converted x + w.
// With cx = 6, x = 1 and w = 1 give 2 + 2 = 4, while 2 units convert to 3.
QRect DuToPx(const BaseUnits& u, int x, int y, int w, int h)
{
    return QRect(DuToPxX(u, x), DuToPxY(u, y), DuToPxX(u, w), DuToPxY(u, h));
}

// The two shell names stand for the system's dialog font, so they keep the application's family
// and only the size changes. A point size of zero or less becomes 8.
QFont DialogFont(const DialogTemplate& tpl)
{
    const QString name = Text(tpl.fontName);
    const int points = tpl.pointSize > 0 ? tpl.pointSize : 8;
    QFont font = QApplication::font();
    if (!name.isEmpty() && name != QLatin1String("MS Shell Dlg") && name != QLatin1String("MS Shell Dlg 2"))
        font.setFamily(name);
    font.setPointSize(points);
    return font;
}

// Inserts before the first entry that sorts after the text, ignoring case, and returns the index,
// or -1 without a box. Equal texts go after those already there: "C" added to "a", "c" lands at 2.
// The order holds only if the entries already there are sorted.
int AddString(QComboBox* box, const QString& text)
{
    if (!box)
        return -1;
    int at = box->count();
    for (int i = 0; i < box->count(); ++i) {
        if (QString::compare(text, box->itemText(i), Qt::CaseInsensitive) < 0) {
            at = i;
            break;
        }
    }
    box->insertItem(at, text);
    return at;
}

Dialog::Dialog(const DialogTemplate& tpl, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_tpl(tpl)
    , m_page(new QWidget(this))
{
    // The font comes first: the units are measured from it, and every control's place and size
    // follows from them.
    setFont(DialogFont(tpl));
    m_units = BaseUnitsOf(font());
    setWindowTitle(Text(tpl.caption));
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { KeepInView(now); });
}

// A custom control already deleted is null in its QPointer and skipped, and one that has since
// moved to another parent is left there.
Dialog::~Dialog()
{
    // QDialog's destructor still moves the focus and may see a screen change; this part is gone by then.
    disconnect(m_focusWatch);
    disconnect(m_windowScreen);
    disconnect(m_screenArea);
    // Custom controls belong to whoever made them; the dialog must not delete them with itself.
    for (const QPointer<QWidget>& w : m_custom)
        if (w && w->parent() == m_page)
            w->setParent(nullptr);
}

// A second registration under the same name replaces the first. Controls already built are not
// touched.
void Dialog::RegisterCustomClass(const std::string& className, CustomFactory factory)
{
    m_factories[className] = std::move(factory);
}

// Never returns null: an unknown class, an empty factory or one that returns null clears ok and
// yields a plain widget that holds the place. A widget the factory made with this dialog as parent
// belongs to the dialog; any other is adopted and noted in m_custom, so the destructor can let it
// go.
QWidget* Dialog::CreateRegistered(const ControlTemplate& c, const char* className, bool& ok)
{
    const auto it = className ? m_factories.find(className) : m_factories.end();
    QWidget* w = it != m_factories.end() && it->second ? it->second(c, this) : nullptr;
    if (!w) {
        ok = false;
        return new QWidget(this);
    }
    if (w->parentWidget() != this) {
        w->setParent(this);
        m_custom.emplace_back(w);
    }
    return w;
}

// Creates the widget, moves it to the page, then applies geometry, focus policy and state. ok is
// only ever cleared here, so one failure stays visible to Build after later successes.
QWidget* Dialog::CreateControl(const ControlTemplate& c, bool& ok)
{
    const QString caption = Text(c.caption);
    QWidget* w = nullptr;
    switch (c.cls) {
    case ControlClass::PushButton: {
        auto* b = new QPushButton(caption, this);
        // Only the template's default button takes Enter as the default; a focused button takes
        // it itself (keyPressEvent), without becoming the default.
        b->setAutoDefault(false);
        if (c.styles & DefaultButton)
            b->setDefault(true);
        w = b;
        break;
    }
    case ControlClass::RadioButton:
        w = new QRadioButton(caption, this);
        break;
    case ControlClass::CheckBox:
        w = new QCheckBox(caption, this);
        break;
    case ControlClass::Static: {
        auto* l = new QLabel(caption, this);
        // Keeps a caption with markup characters literal, where QLabel would otherwise guess at
        // rich text.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(LabelAlignment(c.styles));
        l->setWordWrap(true);
        // A label without Notify is transparent to the mouse, so hover and clicks reach what lies under it.
        if (!(c.styles & Notify))
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        w = l;
        break;
    }
    case ControlClass::Icon: {
        auto* l = new QLabel(this);
        const QIcon icon = windowIcon().isNull() ? QApplication::windowIcon() : windowIcon();
        l->setPixmap(icon.pixmap(32, 32));
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        w = l;
        break;
    }
    case ControlClass::Edit: {
        auto* e = new QLineEdit(caption, this);
        e->setFrame(c.styles & Border);
        if (c.styles & AlignRight)
            e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        else if (c.styles & AlignCenter)
            e->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // The validator limits typing to digits and lets the field be empty; text set by code is
        // not checked by it.
        if (c.styles & Number)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        w = e;
        break;
    }
    case ControlClass::ComboBox: {
        auto* box = new QComboBox(this);
        // Has to come before setEditText, which needs the box's line edit.
        box->setEditable(true);
        // Typing never adds to the list; a sorted box gets its order from AddString.
        box->setInsertPolicy(QComboBox::NoInsert);
        if (!caption.isEmpty())
            box->setEditText(caption);
        w = box;
        break;
    }
    case ControlClass::Trackbar: {
        auto* s = new Trackbar(Qt::Horizontal, this);
        s->setTickPosition(c.styles & NoTicks ? QSlider::NoTicks
                           : c.styles & BothSides ? QSlider::TicksBothSides : QSlider::TicksBelow);
        // Connected before setRange so that it hears the new range: 0 to 100 gives a page of 20.
        FollowRangeWithPage(s);
        s->setRange(0, 100);
        w = s;
        break;
    }
    case ControlClass::UpDown:
        w = CreateRegistered(c, kUpDownClass, ok);
        break;
    case ControlClass::GroupBox: {
        auto* g = new QGroupBox(caption, this);
        // Controls drawn inside the frame are its siblings, not its children, so the frame must
        // let the mouse through to them.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        w = g;
        break;
    }
    case ControlClass::Custom:
        w = CreateRegistered(c, c.customClass, ok);
        break;
    }
    // Catches a control class the switch does not know, so the code below always has a widget.
    if (!w) {
        ok = false;
        w = new QWidget(this);
    }
    // Every control sits on the page, which scrolls on a screen too small for it.
    if (w->parentWidget() != m_page)
        w->setParent(m_page);

    // Placed only after the move to the page, because setParent puts a widget back at (0, 0) and
    // hides it; setVisible below undoes the hiding.
    QRect r = MapDialogRect(c.x, c.y, c.w, c.h);
    if (c.cls == ControlClass::Icon)
        r.setSize(QSize(32, 32));
    if (c.cls == ControlClass::ComboBox) // the template's height is that of the open list
        r.setHeight(w->sizeHint().height());
    w->setGeometry(r);

    const bool takesFocus = c.cls != ControlClass::Static && c.cls != ControlClass::Icon
                            && c.cls != ControlClass::GroupBox;
    // Radio buttons keep the policy Qt gives them. Without TabStop, a control that Tab would reach
    // falls back to click focus, while one that never took Tab, such as a NoFocus custom control,
    // stays as it is.
    if (takesFocus && c.cls != ControlClass::RadioButton) {
        if (c.styles & TabStop)
            w->setFocusPolicy(Qt::StrongFocus);
        else if (w->focusPolicy() & Qt::TabFocus)
            w->setFocusPolicy(Qt::ClickFocus);
    }
    w->setEnabled(!(c.styles & Disabled));
    w->setVisible(!(c.styles & Hidden));
    return w;
}

// Runs once; later calls return true whatever the first returned. False means at least one control
// was replaced by a placeholder, but the dialog is complete otherwise.
bool Dialog::Build()
{
    if (m_built)
        return true;
    m_built = true;
    bool ok = true;
    QButtonGroup* group = nullptr;
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& c : m_tpl.controls) {
        // The flag ends the current radio group on any kind of control, and the next radio button
        // opens a new one. Radios A and B, a check box with GroupStart, then radio C make two
        // groups: A with B, and C alone.
        if (c.styles & GroupStart)
            group = nullptr;
        QWidget* w = CreateControl(c, ok);
        if (c.cls == ControlClass::RadioButton) {
            if (!group) {
                group = new QButtonGroup(this);
                group->setExclusive(true);
            }
            group->addButton(static_cast<QAbstractButton*>(w));
        }
        if (c.cls == ControlClass::GroupBox)
            groupBoxes.push_back(w);
        // Set even when the id is a duplicate, so IdOf answers for every control while Item finds
        // only the first with that id.
        w->setProperty("ui_id", c.id);
        // Several labels and frames may share the "no id" value; only real ids are looked up.
        if (c.id >= 0 && !m_items.count(c.id))
            m_items[c.id] = w;
        // Connected after the caption is in place, so filling in the initial text sends no
        // EditChange.
        ConnectNotifications(w, c);
    }
    // Done once all controls exist, so every frame lies behind the controls it surrounds.
    for (QWidget* g : groupBoxes)
        g->lower();
    m_page->setFixedSize(DuToPxX(m_units, m_tpl.w), DuToPxY(m_units, m_tpl.h));
    setFixedSize(m_page->size());
    return ok;
}

// The page keeps its full size; only the window around it shrinks. May be called again whenever
// the screen changes, and moves the page into or out of the scroll area as needed.
void Dialog::FitToScreen()
{
    if (!m_built)
        return;
    const QSize page = m_page->size();
    QSize room = page;
    if (const QScreen* s = screen())
        room = s->availableGeometry().size();
    if (const QWindow* w = windowHandle()) {
        const QMargins frame = w->frameMargins();
        room -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    room = room.expandedTo(QSize(1, 1));
    // Moving the page to another parent can take the focus from its control, so it is remembered
    // here and restored at the end.
    QPointer<QWidget> focus = focusWidget();

    if (page.width() <= room.width() && page.height() <= room.height()) {
        if (m_scroll) {
            // Takes the page back from the area, which owns it and would delete it along with
            // itself.
            m_scroll->takeWidget();
            m_page->setParent(this);
            m_page->move(0, 0);
            m_page->show();
            delete m_scroll;
            m_scroll = nullptr;
        }
        setFixedSize(page);
    } else {
        if (!m_scroll) {
            m_scroll = new QScrollArea(this);
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control, never to the area
            m_scroll->setWidget(m_page);
            m_scroll->show();
        }
        // A scroll bar takes room across the other direction, which may then need one as well.
        const int bar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
        // Page 400 x 600, room 410 x 500, bar 16: the height does not fit, so a vertical bar is
        // needed; 400 + 16 exceeds 410, so a horizontal one is too, and the window becomes 410 x
        // 500. In a room 800 wide it would be 416 x 500.
        bool across = page.width() > room.width();
        bool down = page.height() > room.height();
        across = across || (down && page.width() + bar > room.width());
        down = down || (across && page.height() + bar > room.height());
        setFixedSize(std::min(room.width(), page.width() + (down ? bar : 0)),
                     std::min(room.height(), page.height() + (across ? bar : 0)));
        m_scroll->setGeometry(rect());
    }
    if (focus && focusWidget() != focus)
        focus->setFocus();
    KeepInView(focusWidget());
}

// Keeps two connections: one to the window for moves between screens, made once, and one to the
// current screen for changes of its free area. Does nothing until the native window exists.
void Dialog::FollowScreen()
{
    QWindow* window = windowHandle();
    if (!window)
        return;
    if (!m_windowScreen) {
        m_windowScreen = connect(window, &QWindow::screenChanged, this, [this] {
            FollowScreen();
            FitToScreen();
        });
    }
    if (m_followedScreen == window->screen())
        return;
    // The old screen is let go first, or changes on a screen the dialog has left would still refit
    // it.
    disconnect(m_screenArea);
    m_followedScreen = window->screen();
    if (m_followedScreen)
        m_screenArea = connect(m_followedScreen, &QScreen::availableGeometryChanged, this, [this] { FitToScreen(); });
}

void Dialog::KeepInView(QWidget* widget)
{
    // Before the dialog shows, the view's size is not settled; setVisible comes back here.
    if (!m_scroll || !isVisible() || !widget || !m_page->isAncestorOf(widget))
        return;
    // The whole control with a small margin, not only an edit's text cursor as ensureWidgetVisible does.
    const QRect r(widget->mapTo(m_page, QPoint(0, 0)), widget->size());
    const int margin = m_units.cx;
    // ensureVisible takes a point and margins around it, so half the size plus the margin covers
    // the control: 100 wide with cx = 6 asks for 56 on each side of the centre.
    m_scroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + margin, r.height() / 2 + margin);
}

void Dialog::setVisible(bool visible)
{
    // Only the step from hidden to shown fits the window, before it appears; showing a visible
    // dialog again leaves its size alone.
    if (visible && m_built && !isVisible()) {
        // The window's frame counts in what fits; it is known once the window exists.
        if (!windowHandle())
            create();
        FitToScreen();
        FollowScreen();
    }
    QDialog::setVisible(visible);
    if (visible)
        KeepInView(focusWidget());
}

// Goes by the widget's Qt type, not its template class, so a custom control derived from one of
// these is wired as well. Other widgets send nothing from here.
void Dialog::ConnectNotifications(QWidget* w, const ControlTemplate& c)
{
    const int id = c.id;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Cancel goes to reject, which consults the map itself. OK closes through OnOK only if no
        // entry takes it, and here a catch-all entry counts as taking it.
        connect(b, &QAbstractButton::clicked, this, [this, id] {
            if (id == IdCancel)
                reject();
            else if (id == IdOk && !Find(Notification::Clicked, IdOk))
                OnOK();
            else
                Dispatch(Notification::Clicked, id);
        });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // textChanged also fires for text set by code, so SetItemText on an edit can reach the
        // EditChange handler.
        connect(e, &QLineEdit::textChanged, this, [this, id] { Dispatch(Notification::EditChange, id); });
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        connect(box, &QComboBox::editTextChanged, this, [this, id] { Dispatch(Notification::EditChange, id); });
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
        // Only the user's moves notify, once the new value is in place; code setting a position does not.
        // The flag is a plain bool: a bar the board moves at every poll looks it up at every value.
        auto userMove = std::make_shared<bool>(false);
        // Qt emits this with the slider position already moved but the value still old. From 40
        // with a page of 20 the position is 60, so the flag waits for valueChanged; at the maximum
        // both are equal and no valueChanged would follow.
        connect(s, &QAbstractSlider::actionTriggered, this, [this, s, id, userMove](int action) {
            if (action == QAbstractSlider::SliderNoAction)
                return;
            // An action at the end of the range moves nothing, yet it is still the user's scroll.
            if (s->sliderPosition() == s->value())
                Dispatch(Notification::HScroll, id);
            else
                *userMove = true;
        });
        connect(s, &QAbstractSlider::valueChanged, this, [this, id, userMove] {
            if (!*userMove)
                return;
            *userMove = false;
            // The flag is cleared before this call, so a handler that sets the position itself
            // does not trigger another notification.
            Dispatch(Notification::HScroll, id);
        });
        connect(s, &QAbstractSlider::sliderReleased, this, [this, id] { Dispatch(Notification::HScroll, id); });
    }
}

// Only the first call counts, even with an empty list; later ones return false and leave the map
// as it is.
bool Dialog::BindMessageMap(std::vector<MessageEntry> entries)
{
    if (m_mapBound)
        return false;
    m_mapBound = true;
    m_map = std::move(entries);
    return true;
}

// The first match wins, so specific entries belong before an AnyId one. Ranges include both ends,
// and entries without a handler are passed over. The pointer leads into m_map.
const MessageEntry* Dialog::Find(Notification code, int id) const
{
    for (const MessageEntry& e : m_map) {
        if (e.code == code && e.handler && (e.firstId == AnyId || (id >= e.firstId && id <= e.lastId)))
            return &e;
    }
    return nullptr;
}

// A range handler gets the offset in its range: id 103 in 100 to 109 arrives as 3. An AnyId
// handler gets the id itself. Without an entry nothing happens.
void Dialog::Dispatch(Notification code, int id)
{
    if (const MessageEntry* e = Find(code, id))
        e->handler(e->firstId == AnyId ? id : id - e->firstId);
}

// OnInitDialog runs on every call, once the controls exist and before they show. A caller that
// wants Build's result can call Build first, since the second call does nothing.
int Dialog::DoModal()
{
    Build();
    OnInitDialog();
    return exec();
}

QWidget* Dialog::Item(int id) const
{
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second.data();
}

// Only direct children of the page count, so the line edit inside a combo box gives -1.
int Dialog::IdOf(const QWidget* widget) const
{
    if (!widget || widget->parentWidget() != m_page)
        return -1;
    const QVariant id = widget->property("ui_id");
    return id.isValid() ? id.toInt() : -1;
}

// An unknown id gives a null widget, which fails every cast and ends in false, as does a control
// without text such as a trackbar.
bool Dialog::SetItemText(int id, const QString& text)
{
    QWidget* w = Item(id);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* box = qobject_cast<QComboBox*>(w))
        box->setEditText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else
        return false;
    return true;
}

// An empty result can mean an empty text, an unknown id or a control without text.
QString Dialog::ItemText(int id) const
{
    QWidget* w = Item(id);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* box = qobject_cast<QComboBox*>(w))
        return box->currentText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

void Dialog::AddContextMenuItem(const QString& text, std::function<void()> action)
{
    m_menuItems.emplace_back(text, std::move(action));
}

// Makes a new menu on each call. Every entry holds its own copy of the action, so the menu does
// not depend on m_menuItems afterwards, and an empty action gives an entry that does nothing.
QMenu* Dialog::CreateContextMenu(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    for (const auto& [text, action] : m_menuItems) {
        auto fn = action;
        menu->addAction(text, menu, [fn] {
            if (fn)
                fn();
        });
    }
    return menu;
}

void Dialog::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_menuItems.empty()) {
        event->ignore();
        return;
    }
    QMenu* menu = CreateContextMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier by itself and still counts as plain; Ctrl+Enter or
    // Shift+Enter does not.
    const bool plain = !event->modifiers() || (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (enter && plain) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button && button->isEnabled() && button->isVisible() && isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    // Everything else is left to QDialog, which gives Enter to the default button and turns Escape
    // into reject.
    QDialog::keyPressEvent(event);
}

void Dialog::OnCancel() { EndDialog(QDialog::Rejected); }

void Dialog::OnOK() { EndDialog(QDialog::Accepted); }

void Dialog::EndDialog(int result)
{
    // While done runs, accept and reject return at once, so closing cannot start a second command.
    m_ending = true;
    QDialog::done(result);
    m_ending = false;
}

// A catch-all entry does not take over cancelling; only an entry that names IdCancel does. Its
// handler then decides whether to close, since nothing here ends the dialog after it.
void Dialog::reject()
{
    if (m_ending)
        return;
    // Escape, the close box and the cancel button are one command, whoever handles it.
    if (const MessageEntry* e = Find(Notification::Clicked, IdCancel); e && e->firstId != AnyId)
        e->handler(IdCancel - e->firstId);
    else
        OnCancel();
}

// Goes straight to OnOK without looking in the map, unlike a click on the OK button.
void Dialog::accept()
{
    if (m_ending)
        return;
    OnOK();
}

} // namespace ui
