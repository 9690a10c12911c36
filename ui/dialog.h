#pragma once
// A fixed-size dialog built from a DialogTemplate: controls found by their numeric id,
// a message-map table bound once, the cancel command and a context-menu hook. The controls sit
// on one page of the template's size; on a screen too small for it the page scrolls.
#include "ui/dialog_template.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class QMenu;
class QScreen;
class QScrollArea;

namespace ui {

// Command ids with a fixed meaning, as on the platform the templates come from.
constexpr int IdOk = 1;
constexpr int IdCancel = 2;
// In a message-map entry: every control that sends the notification.
constexpr int AnyId = -1;

// Dialog base units of a font: x px = du * cx / 4, y px = du * cy / 8.
struct BaseUnits {
    int cx = 0; // average width of a-z and A-Z, rounded
    int cy = 0; // font height
};
BaseUnits BaseUnitsOf(const QFont& font);
// One dialog-unit coordinate or length to pixels, rounded to nearest.
int DuToPxX(const BaseUnits& u, int du);
int DuToPxY(const BaseUnits& u, int du);
QRect DuToPx(const BaseUnits& u, int x, int y, int w, int h);

// The font a template names; "MS Shell Dlg" stands for the desktop's UI font.
QFont DialogFont(const DialogTemplate& tpl);

enum class Notification : uint8_t {
    Clicked,    // push button, radio button, check box: the user clicked (or click() was called)
    EditChange, // line edit or combo edit field: the text changed, by typing or by code
    DeltaPos,   // up-down control: after an arrow step
    HScroll,    // trackbar: the user moved it (mouse, keys, wheel)
};

struct MessageEntry {
    Notification code;
    int firstId; // AnyId matches every control
    int lastId;  // equal to firstId for a single control
    // index = id - firstId within a range (0 for a single id); the id itself for AnyId.
    std::function<void(int index)> handler;
};

// Creates the widget of a custom class; returns the widget to place or nullptr. A widget made
// as the child of `parent` (the dialog) is the dialog's. Any other the dialog places as its
// child but never deletes: whoever made it owns it, and may delete it before or after the dialog.
using CustomFactory = std::function<QWidget*(const ControlTemplate& control, QWidget* parent)>;

// The class name under which up-down controls are registered (the platform's own name for them);
// the dialog layer knows no up-down widget of its own.
inline constexpr const char* kUpDownClass = "msctls_updown32";

class Dialog : public QDialog {
    Q_OBJECT
public:
    // The template is kept by reference: static data that outlives the dialog.
    explicit Dialog(const DialogTemplate& tpl, QWidget* parent = nullptr);
    ~Dialog() override;

    // Before Build: custom classes by the template's class name, e.g. "RavlinDigGateCtrl", and
    // the up-down controls' class, kUpDownClass.
    void RegisterCustomClass(const std::string& className, CustomFactory factory);
    // Runs the message map's handler of a control's notification; controls of a registered
    // class report theirs here.
    void Dispatch(Notification code, int id);

    // Creates every control at its pixel rectangle and fixes the dialog's size. Runs once;
    // false if a custom class had no factory (an empty placeholder stands in for it).
    bool Build();
    bool IsBuilt() const { return m_built; }

    // Binds the message map once; a second call is refused with false.
    bool BindMessageMap(std::vector<MessageEntry> entries);

    // Build() if needed, then OnInitDialog(), then the modal loop; returns the result code.
    int DoModal();

    // The widget the controls sit on, at the template's size.
    QWidget* Page() const { return m_page; }
    // The scroll area around the page while the screen is too small for it, else nullptr.
    QScrollArea* ScrollArea() const { return m_scroll; }
    // Fits the dialog into its screen's available area: the template's size when it fits (no
    // scroll area), else as large as fits, with the page scrolled and the focus kept in view.
    // Runs when the dialog shows and when its screen or the screen's area changes.
    void FitToScreen();

    QWidget* Item(int id) const;
    template <class T> T* ItemAs(int id) const { return qobject_cast<T*>(Item(id)); }
    int IdOf(const QWidget* widget) const; // -1 for a widget that is no control of this dialog
    // Texts of buttons, labels, edits, combo edit fields and group boxes.
    bool SetItemText(int id, const QString& text);
    QString ItemText(int id) const;

    const DialogTemplate& Template() const { return m_tpl; }
    BaseUnits Units() const { return m_units; }
    QRect MapDialogRect(int x, int y, int w, int h) const { return DuToPx(m_units, x, y, w, h); }

    // Context menu on right click over the dialog; the menu shows only if it has items.
    void AddContextMenuItem(const QString& text, std::function<void()> action);
    QMenu* CreateContextMenu(QWidget* parent = nullptr) const; // caller owns the menu

    // Cancel command: the IdCancel button, Escape and the close box all end up here.
    // A Clicked entry for IdCancel in the message map takes the place of OnCancel().
    virtual void OnCancel();
    // The IdOk button (and Enter when it is the default button); accepts by default.
    virtual void OnOK();
    // Called by DoModal after Build and before the dialog shows.
    virtual bool OnInitDialog() { return true; }

    // Ends the dialog with a result code, as the platform's EndDialog.
    void EndDialog(int result);

    void reject() override; // routes to the cancel command
    void accept() override; // routes to OnOK
    void setVisible(bool visible) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Enter presses the focused push button, else the default button, as on the platform the
    // templates come from; no other button ever becomes the default.
    void keyPressEvent(QKeyEvent* event) override;

private:
    const MessageEntry* Find(Notification code, int id) const;
    void ConnectNotifications(QWidget* widget, const ControlTemplate& control);
    QWidget* CreateControl(const ControlTemplate& control, bool& ok);
    QWidget* CreateRegistered(const ControlTemplate& control, const char* className, bool& ok);
    void FollowScreen();
    void KeepInView(QWidget* widget);

    const DialogTemplate& m_tpl;
    BaseUnits m_units;
    QWidget* m_page = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPointer<QScreen> m_followedScreen;
    QMetaObject::Connection m_focusWatch;
    QMetaObject::Connection m_windowScreen;
    QMetaObject::Connection m_screenArea;
    bool m_built = false;
    bool m_mapBound = false;
    bool m_ending = false;
    std::map<std::string, CustomFactory> m_factories;
    std::map<int, QPointer<QWidget>> m_items;
    std::vector<MessageEntry> m_map;
    std::vector<QPointer<QWidget>> m_custom;
    std::vector<std::pair<QString, std::function<void()>>> m_menuItems;
};

// Adds a string to a combo box in text order, as a sorted box does; returns its index.
int AddString(QComboBox* box, const QString& text);

} // namespace ui
