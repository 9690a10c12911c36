/*
 * Builds dialogs from templates measured in dialog units and checks the resulting Qt widgets:
 * pixel rectangles, styles, ids, ownership and the commands that reach the owner. The
 * DialogBuilder tests start from a dialog that SetUp has already built from kTemplate; those that
 * watch notifications call BindMap, act on the controls and compare the recorded calls, clearing
 * the list between steps. The plain Dialog and DialogFit tests make their own dialogs from small,
 * oversized or real templates. Classes for custom and up-down controls must be registered before
 * Build, and items exist only after it.
 */
#include "ui/dialog.h"

#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"
#include "resources/main_dialog.h"
#include "resources/resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

using namespace ui;

namespace {

// Order matters for the radio buttons: a GroupStart entry opens a group that runs on through the
// ones after it, so 20 to 22 form one group and 23 to 24 another. The ids matter as well, because
// BindMap covers them with ranges and the tests expect indexes counted from the start of a range.
const ControlTemplate kControls[] = {
    {ControlClass::GroupBox, -1, u"Frame", 2, 2, 150, 90, StyleNone},
    {ControlClass::Static, 10, u"Right:", 5, 12, 30, 8, AlignRight | Notify},
    {ControlClass::Edit, 11, u"", 40, 10, 40, 12, Border | Number | TabStop},
    {ControlClass::Edit, 12, u"", 40, 24, 40, 12, Border | TabStop},
    {ControlClass::UpDown, 13, nullptr, 80, 10, 11, 12, ArrowKeys},
    {ControlClass::Trackbar, 14, nullptr, 5, 40, 60, 15, BothSides | NoTicks | TabStop},
    {ControlClass::RadioButton, 20, u"A0", 100, 10, 40, 10, GroupStart | TabStop},
    {ControlClass::RadioButton, 21, u"A1", 100, 22, 40, 10, StyleNone},
    {ControlClass::RadioButton, 22, u"A2", 100, 34, 40, 10, Disabled},
    {ControlClass::RadioButton, 23, u"B0", 100, 50, 40, 10, GroupStart | TabStop},
    {ControlClass::RadioButton, 24, u"B1", 100, 62, 40, 10, StyleNone},
    {ControlClass::CheckBox, 30, u"Check", 5, 60, 40, 10, TabStop},
    {ControlClass::CheckBox, 31, u"Check", 5, 72, 40, 10, TabStop | Hidden},
    {ControlClass::Custom, 40, nullptr, 5, 95, 215, 13, StyleNone, "RavlinDigGateCtrl"},
    {ControlClass::ComboBox, 50, u"", 5, 112, 60, 40, Sorted | VScroll | TabStop},
    {ControlClass::PushButton, 60, u"B60", 70, 112, 30, 14, TabStop},
    {ControlClass::PushButton, 61, u"B61", 100, 112, 30, 14, TabStop},
    {ControlClass::PushButton, 62, u"B62", 130, 112, 30, 14, TabStop},
    {ControlClass::PushButton, 1014, u"Connect", 160, 112, 40, 14, DefaultButton | TabStop},
    {ControlClass::PushButton, IdCancel, u"Exit", 200, 112, 40, 14, TabStop},
};
// The font named here decides how many pixels a dialog unit takes, so the tests work out the
// expected sizes from it instead of fixing them in pixels.
const DialogTemplate kTemplate = {900, u"Test dialog", 250, 130, u"MS Shell Dlg", 8, kControls};

// Counts the virtual calls a dialog makes on its owner. With endOnCancel left false a cancel is
// counted and swallowed, so one test can cancel several times on the same open dialog.
class CountingDialog : public Dialog {
public:
    using Dialog::Dialog;
    int cancels = 0;
    int inits = 0;
    // Must be true before DoModal is run, or Escape would be counted without ending the modal
    // loop.
    bool endOnCancel = false;
    void OnCancel() override
    {
        ++cancels;
        // The base version is what ends the dialog, with the result Rejected.
        if (endOnCancel)
            Dialog::OnCancel();
    }
    bool OnInitDialog() override
    {
        ++inits;
        return true;
    }
};

// Supplies a built dialog with one gate. The gate belongs to the fixture, not to the dialog, and
// being declared first it is destroyed after the dialog.
struct DialogBuilder : ::testing::Test {
    std::unique_ptr<CDigGate> gate = std::make_unique<CDigGate>();
    std::unique_ptr<CountingDialog> dlg = std::make_unique<CountingDialog>(kTemplate);
    // Filled in the order the handlers run, so a comparison checks the sequence as well as the
    // contents.
    std::vector<std::pair<int, int>> calls; // (entry, index)

    void SetUp() override
    {
        // Both registrations have to come before Build: for a class it does not know, Build puts
        // in a placeholder and returns false.
        RegisterNumSpinClass(*dlg);
        // Hands out a bare pointer; the unique_ptr keeps ownership, and the dialog has to let go
        // of the gate without deleting it.
        dlg->RegisterCustomClass(CDigGate::ClassName, [this](const ControlTemplate&, QWidget*) { return gate.get(); });
        ASSERT_TRUE(dlg->Build());
    }
    void BindMap()
    {
        // Makes a handler that remembers its entry number. The inner lambda copies both this and
        // entry, so it stays valid after BindMap has returned.
        auto rec = [this](int entry) { return [this, entry](int index) { calls.emplace_back(entry, index); }; };
        // A handler gets the offset of the control's id from the first id of its range: button 61
        // in 60 to 62 gives index 1. With AnyId there is no first id to count from, and the
        // handler gets the id itself, 14 for the trackbar.
        ASSERT_TRUE(dlg->BindMessageMap({
            {Notification::Clicked, 1014, 1014, rec(1)},
            {Notification::Clicked, 60, 62, rec(2)},
            {Notification::Clicked, 20, 24, rec(3)},
            {Notification::EditChange, 11, 12, rec(4)},
            {Notification::DeltaPos, 13, 13, rec(5)},
            {Notification::HScroll, AnyId, AnyId, rec(6)},
            {Notification::Clicked, 30, 30, rec(7)},
        }));
    }
    void ShowAndWait()
    {
        // Shows the dialog without a modal loop, so the test body keeps control and can send input
        // itself.
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
};

} // namespace

// One row of the conversion table: the base units, a rectangle in dialog units and the pixels
// expected for it.
struct UnitCase {
    BaseUnits units;
    int x, y, w, h;
    QRect px;
    // GoogleTest finds this friend by argument lookup and prints a failing row as "6x13
    // 7,11,227,129" instead of as raw bytes.
    friend void PrintTo(const UnitCase& c, std::ostream* os)
    {
        *os << c.units.cx << "x" << c.units.cy << " " << c.x << "," << c.y << "," << c.w << "," << c.h;
    }
};

class DialogUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(DialogUnits, ConvertWithBaseUnitsRoundedToNearest)
{
    const UnitCase& c = GetParam();
    EXPECT_EQ(DuToPx(c.units, c.x, c.y, c.w, c.h), c.px);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DialogUnits,
    ::testing::Values(UnitCase{{6, 13}, 596, 402, 0, 0, QRect(894, 653, 0, 0)},    // 653.25
                      UnitCase{{6, 13}, 7, 11, 227, 129, QRect(11, 18, 341, 210)}, // 10.5, 17.875, 340.5, 209.6
                      UnitCase{{6, 13}, 12, 23, 215, 13, QRect(18, 37, 323, 21)},  // a gate: 322.5 wide
                      UnitCase{{7, 16}, 1, 1, 3, 5, QRect(2, 2, 5, 10)}, UnitCase{{8, 16}, 0, 0, 4, 8, QRect(0, 0, 8, 16)}));

TEST(DialogFont, BaseUnitsAreTheRoundedAverageOfTheLettersAndTheHeight)
{
    // Starts from the application's font, so the test holds for whatever font the machine offers;
    // the expected average is measured over the same 52 letters.
    QFont font = QApplication::font();
    font.setPointSize(8);
    const QFontMetrics fm(font);
    const double avg = fm.horizontalAdvance("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") / 52.0;
    const BaseUnits u = BaseUnitsOf(font);
    // Rounding to the nearest whole number can move the average by at most a half; the tiny extra
    // allows for floating-point error.
    EXPECT_LE(std::abs(u.cx - avg), 0.5 + 1e-9);
    EXPECT_EQ(u.cy, fm.height());
    EXPECT_GT(u.cx, 3);
}

TEST_F(DialogBuilder, ControlsSitAtTheirPixelRectangles)
{
    // Worked out from the template's font, apart from the dialog, so the dialog's own units are
    // checked before they are relied on for the rectangles.
    const BaseUnits u = BaseUnitsOf(DialogFont(kTemplate));
    EXPECT_EQ(dlg->Units().cx, u.cx);
    EXPECT_EQ(dlg->Units().cy, u.cy);
    EXPECT_EQ(dlg->size(), QSize(DuToPxX(u, 250), DuToPxY(u, 130)));
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()); // fixed size
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Test dialog"));
    for (const ControlTemplate& c : kControls) {
        // The frame has no id to look it up by, and the combo box does not keep its template
        // height; its position and width are checked after the loop.
        if (c.id < 0 || c.cls == ControlClass::ComboBox)
            continue;
        QWidget* w = dlg->Item(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(w->geometry(), DuToPx(u, c.x, c.y, c.w, c.h)) << c.id;
        // Geometry is relative to the parent, so these rectangles hold on the page and stay the
        // same when the page is scrolled inside the dialog.
        EXPECT_EQ(w->parentWidget(), dlg->Page());
    }
    // A combo box is as tall as its edit field; the template's height is the open list's.
    QWidget* box = dlg->Item(50);
    EXPECT_EQ(box->geometry().topLeft(), DuToPx(u, 5, 112, 60, 40).topLeft());
    EXPECT_EQ(box->width(), DuToPxX(u, 60));
}

TEST_F(DialogBuilder, ControlsOfTheRightClassFoundById)
{
    EXPECT_NE(dlg->ItemAs<QLabel>(10), nullptr);
    EXPECT_NE(dlg->ItemAs<QLineEdit>(11), nullptr);
    EXPECT_NE(dlg->ItemAs<CNumSpinCtrl>(13), nullptr);
    EXPECT_NE(dlg->ItemAs<QSlider>(14), nullptr);
    EXPECT_NE(dlg->ItemAs<QRadioButton>(20), nullptr);
    EXPECT_NE(dlg->ItemAs<QCheckBox>(30), nullptr);
    EXPECT_NE(dlg->ItemAs<QComboBox>(50), nullptr);
    EXPECT_NE(dlg->ItemAs<QPushButton>(1014), nullptr);
    // The dialog must hold the very object the factory returned.
    EXPECT_EQ(dlg->ItemAs<CDigGate>(40), gate.get());
    // ItemAs gives null for a control of another class, so a wrong id shows up as a null pointer
    // and not as a bad cast.
    EXPECT_EQ(dlg->ItemAs<QPushButton>(10), nullptr); // wrong class
    EXPECT_EQ(dlg->Item(9999), nullptr);
    // The group box carries -1 in the template, yet -1 finds nothing: it means "no id", and IdOf
    // returns it for widgets the dialog does not know and for null.
    EXPECT_EQ(dlg->Item(-1), nullptr);
    EXPECT_EQ(dlg->IdOf(dlg->Item(24)), 24);
    EXPECT_EQ(dlg->IdOf(gate.get()), 40);
    QLabel stranger;
    EXPECT_EQ(dlg->IdOf(&stranger), -1);
    EXPECT_EQ(dlg->IdOf(nullptr), -1);
}

TEST_F(DialogBuilder, StylesApply)
{
    // The mask leaves out the vertical alignment bits, which the template style does not speak of.
    EXPECT_EQ(dlg->ItemAs<QLabel>(10)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_FALSE(dlg->Item(22)->isEnabled());
    EXPECT_TRUE(dlg->Item(21)->isEnabled());
    // isHidden tells an explicitly hidden control from the rest even though the dialog has not
    // been shown yet; isVisible would be false for all of them.
    EXPECT_TRUE(dlg->Item(31)->isHidden());
    EXPECT_TRUE(dlg->ItemAs<QPushButton>(1014)->isDefault());
    EXPECT_FALSE(dlg->ItemAs<QPushButton>(60)->isDefault());
    EXPECT_TRUE(dlg->ItemAs<QComboBox>(50)->isEditable());
    EXPECT_EQ(dlg->ItemAs<QSlider>(14)->tickPosition(), QSlider::NoTicks);
    EXPECT_TRUE(dlg->ItemAs<CNumSpinCtrl>(13)->ArrowKeys());
    EXPECT_FALSE(dlg->ItemAs<CNumSpinCtrl>(13)->Wrap());
}

// The Number style filters what is typed, not what is set: from "12a-3.4" the letter, the minus
// sign and the point are dropped and 1234 remains.
TEST_F(DialogBuilder, NumberEditTakesDigitsOnly)
{
    auto* number = dlg->ItemAs<QLineEdit>(11);
    auto* plain = dlg->ItemAs<QLineEdit>(12);
    QTest::keyClicks(number, "12a-3.4");
    QTest::keyClicks(plain, "12a");
    EXPECT_EQ(number->text(), QStringLiteral("1234"));
    EXPECT_EQ(plain->text(), QStringLiteral("12a"));
    // Code may still put any text there, as a spin control's "0.5".
    number->setText("0.5");
    EXPECT_EQ(number->text(), QStringLiteral("0.5"));
}

// Clicks one button in each group in turn. A click may clear only its own group, so 23 has to stay
// checked while the choice moves from 20 to 21.
TEST_F(DialogBuilder, OneExclusiveGroupPerGroupStart)
{
    auto radio = [&](int id) { return dlg->ItemAs<QRadioButton>(id); };
    QTest::mouseClick(radio(20), Qt::LeftButton);
    QTest::mouseClick(radio(23), Qt::LeftButton);
    EXPECT_TRUE(radio(20)->isChecked());
    EXPECT_TRUE(radio(23)->isChecked());
    QTest::mouseClick(radio(21), Qt::LeftButton);
    EXPECT_FALSE(radio(20)->isChecked());
    EXPECT_TRUE(radio(21)->isChecked());
    EXPECT_TRUE(radio(23)->isChecked());
    QTest::mouseClick(radio(24), Qt::LeftButton);
    EXPECT_FALSE(radio(23)->isChecked());
    EXPECT_TRUE(radio(21)->isChecked());
}

TEST_F(DialogBuilder, MessageMapCallsTheHandlerWithTheIndex)
{
    BindMap();
    // The second call is refused and leaves the first map in force, as the clicks below still
    // reach its handlers.
    EXPECT_FALSE(dlg->BindMessageMap({})); // bound once
    ShowAndWait();
    QTest::mouseClick(dlg->ItemAs<QPushButton>(61), Qt::LeftButton);
    QTest::mouseClick(dlg->ItemAs<QPushButton>(1014), Qt::LeftButton);
    QTest::mouseClick(dlg->ItemAs<QRadioButton>(24), Qt::LeftButton);
    QTest::mouseClick(dlg->ItemAs<QCheckBox>(30), Qt::LeftButton);
    // Indexes follow from the ranges: 61 - 60 = 1, 1014 - 1014 = 0, 24 - 20 = 4 and 30 - 30 = 0.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{2, 1}, {1, 0}, {3, 4}, {7, 0}}));

    calls.clear();
    dlg->ItemAs<QLineEdit>(12)->setText("x"); // code changes notify as typing does
    QTest::keyClicks(dlg->ItemAs<QLineEdit>(11), "5");
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{4, 1}, {4, 0}}));

    calls.clear();
    auto* spin = dlg->ItemAs<CNumSpinCtrl>(13);
    // Attaching the edit adds no call of its own, since the list compared below holds just the two
    // from the click.
    spin->SetBuddy(dlg->ItemAs<QLineEdit>(11));
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    // The buddy's change comes first, then the step's own notification.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{4, 0}, {5, 0}}));
    EXPECT_EQ(dlg->ItemText(11), QStringLiteral("6"));

    calls.clear();
    auto* slider = dlg->ItemAs<QSlider>(14);
    slider->setValue(50); // code moving a trackbar does not notify
    EXPECT_TRUE(calls.empty());
    // A key press counts as the user's move, unlike setValue; one step takes the slider from 50 to
    // 51.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{6, 14}}));
    EXPECT_EQ(slider->value(), 51);
    // At the end the key moves nothing but still notifies, and leaves no notice behind
    // for the next move by code.
    slider->setValue(100);
    // Clears the call left from the Right key, so that the End key's own notification stands
    // alone.
    calls.clear();
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{6, 14}}));
    slider->setValue(10);
    // Still the one call from the End key. A pending "moved by the user" mark left over from a key
    // that moved nothing would have made setValue(10) notify as well.
    EXPECT_EQ(calls.size(), 1u);

    calls.clear();
    dlg->ItemAs<QRadioButton>(20)->setChecked(true); // checking by code is no click
    EXPECT_TRUE(calls.empty());
}

// The page step has to follow later range changes, not just the range at build time: 100 / 5 = 20,
// and 65536 / 5 = 13107.2 is cut to 13107.
TEST_F(DialogBuilder, TrackbarPageIsAFifthOfTheRange)
{
    auto* slider = dlg->ItemAs<QSlider>(14);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->pageStep(), 20);
    slider->setRange(0, 65536);
    EXPECT_EQ(slider->pageStep(), 13107);
}

// Enter in an edit field must reach the Connect handler once and must not close the dialog;
// closing is left to the handlers.
TEST_F(DialogBuilder, EnterPressesTheDefaultButton)
{
    BindMap();
    ShowAndWait();
    auto* edit = dlg->ItemAs<QLineEdit>(12);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_TRUE(dlg->isVisible());
}

// By default an editable QComboBox adds the typed text to its list on Enter. Here the list must
// keep its single entry, while the typed text stays in the edit and the key goes on to the default
// button.
TEST_F(DialogBuilder, EnterInTheComboEditAddsNothingAndPressesTheDefaultButton)
{
    BindMap();
    ShowAndWait();
    auto* box = dlg->ItemAs<QComboBox>(50);
    AddString(box, "COM1");
    box->setFocus();
    // Selects whatever the edit holds, so the typed text replaces it instead of being joined to
    // it.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "COM7");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentText(), QStringLiteral("COM7"));
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}}));
}

// In a QDialog, a push button with autoDefault becomes the default one when it gets the focus.
// This dialog must keep Connect as its default and still let Enter press the focused button.
TEST_F(DialogBuilder, EnterPressesTheFocusedButtonWithoutMakingItTheDefault)
{
    BindMap();
    ShowAndWait();
    auto* connect = dlg->ItemAs<QPushButton>(1014);
    // Counts the default buttons in the whole dialog; more than one would leave it unclear which
    // button Enter presses.
    auto defaults = [&] {
        int n = 0;
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            n += b->isDefault();
        return n;
    };
    for (int id : {60, 61, 62}) {
        SCOPED_TRACE(id);
        auto* button = dlg->ItemAs<QPushButton>(id);
        button->setFocus();
        EXPECT_FALSE(button->isDefault());
        EXPECT_TRUE(connect->isDefault());
        EXPECT_EQ(defaults(), 1);
        calls.clear();
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        // Return and the keypad's Enter are different keys in Qt, so each must give one click: for
        // button 61 that is {2, 1} twice.
        EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{2, id - 60}, {2, id - 60}}));
    }
    // Once the focus has left the buttons, Enter is the default button's again.
    auto* edit = dlg->ItemAs<QLineEdit>(12);
    edit->setFocus();
    calls.clear();
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 0}}));
    // A disabled default button takes nothing, and no other button stands in for it.
    connect->setEnabled(false);
    calls.clear();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(defaults(), 1);
}

namespace {

// A template far larger than the test screen, with a control in each far corner.
const ControlTemplate kHugeControls[] = {
    {ControlClass::PushButton, 70, u"Near", 2, 2, 40, 14, TabStop},
    {ControlClass::Edit, 71, u"", 1500, 500, 40, 12, Border | TabStop},
    {ControlClass::PushButton, 72, u"Far", 1500, 950, 40, 14, TabStop},
};
// Meant to overflow the screen in both directions, so the dialog has to scroll; the test using it
// asserts that it does.
const DialogTemplate kHugeTemplate = {901, u"Huge", 1550, 970, u"MS Shell Dlg", 8, kHugeControls};

// The part of a control the dialog's window shows, in the dialog's coordinates.
QRect Shown(const Dialog& dlg, const QWidget* w)
{
    // mapTo goes through the parents, so the current scroll offset is already contained in this
    // rectangle.
    const QRect inDialog(w->mapTo(&dlg, QPoint(0, 0)), w->size());
    QRect shown = inDialog & dlg.rect();
    if (const QScrollArea* area = dlg.ScrollArea()) {
        const QWidget* view = area->viewport();
        // The viewport leaves out the scroll bars, so a control lying under one does not count as
        // shown.
        shown &= QRect(view->mapTo(&dlg, QPoint(0, 0)), view->size());
    }
    // The result has the control's full size only when no part of it is cut off, which is how the
    // tests use it.
    return shown;
}

} // namespace

TEST(DialogFit, TheTemplateSizeWhenTheScreenHoldsIt)
{
    Dialog dlg(kTemplate);
    // No control classes are registered, so the gate and the up-down control become placeholders
    // and Build returns false. The result is not needed, because only the sizes are checked.
    dlg.Build();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // No scroll area is made when the page fits: the page sits directly in the dialog, at its
    // origin and with the same size.
    EXPECT_EQ(dlg.ScrollArea(), nullptr);
    EXPECT_EQ(dlg.Page()->parentWidget(), &dlg);
    EXPECT_EQ(dlg.Page()->pos(), QPoint(0, 0));
    EXPECT_EQ(dlg.size(), dlg.Page()->size());
    EXPECT_EQ(dlg.Page()->size(), dlg.MapDialogRect(0, 0, 250, 130).size());
}

TEST(DialogFit, APageLargerThanTheScreenScrollsAndFollowsTheFocus)
{
    Dialog dlg(kHugeTemplate);
    dlg.Build();
    const QRect screen = dlg.screen()->availableGeometry();
    // The test means something only if the page really is too large. On a screen of 1920 by 1200
    // that takes base units of at least 5 by 10: 1550 * 5 / 4 = 1937.5 and 970 * 10 / 8 = 1212.5.
    ASSERT_GT(dlg.Page()->width(), screen.width());
    ASSERT_GT(dlg.Page()->height(), screen.height());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_NE(dlg.ScrollArea(), nullptr);
    // The frame with its title bar and borders has to fit the screen, not just the client area.
    EXPECT_TRUE(screen.contains(dlg.frameGeometry())) << dlg.frameGeometry().width() << "x" << dlg.frameGeometry().height();
    // As large as the screen allows.
    EXPECT_GE(dlg.frameGeometry().width(), screen.width() - 1);
    EXPECT_GE(dlg.frameGeometry().height(), screen.height() - 1);
    // The controls keep their places on the page.
    EXPECT_EQ(dlg.Item(72)->geometry(), dlg.MapDialogRect(1500, 950, 40, 14));

    // The window must be active for setFocus to give a control the real keyboard focus, and the
    // scrolling follows the focus.
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Runs from the bottom right corner back to the top left, so the page has to scroll in both
    // directions and not merely reach its end.
    for (int id : {72, 71, 70}) {
        SCOPED_TRACE(id);
        dlg.Item(id)->setFocus();
        EXPECT_EQ(Shown(dlg, dlg.Item(id)).size(), dlg.Item(id)->size());
    }
    // Tab moves from control to control, and the page follows.
    QTest::keyClick(dlg.Item(70), Qt::Key_Tab);
    ASSERT_EQ(dlg.focusWidget(), dlg.Item(71));
    EXPECT_EQ(Shown(dlg, dlg.Item(71)).size(), dlg.Item(71)->size());
    // A scroll area that took the focus would be a Tab stop of its own between the controls.
    EXPECT_EQ(dlg.ScrollArea()->focusPolicy(), Qt::NoFocus);
}

TEST_F(DialogBuilder, EscapeCloseBoxAndCancelButtonRunTheCancelCommand)
{
    BindMap();
    ShowAndWait();
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(dlg->cancels, 1);
    EXPECT_TRUE(dlg->isVisible()); // the handler decides whether the dialog ends
    // Closing the window is turned into a cancel command, so the dialog stays open as long as
    // OnCancel does not end it.
    dlg->close();
    EXPECT_EQ(dlg->cancels, 2);
    EXPECT_TRUE(dlg->isVisible());
    QTest::mouseClick(dlg->ItemAs<QPushButton>(IdCancel), Qt::LeftButton);
    EXPECT_EQ(dlg->cancels, 3);
    // The map has no entry for IdCancel, so the button goes to OnCancel and no recorded handler
    // runs.
    EXPECT_TRUE(calls.empty());

    dlg->endOnCancel = true;
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(dlg->cancels, 4);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(DialogBuilder, CancelEntryInTheMapTakesThePlaceOfOnCancel)
{
    int exits = 0;
    // A map entry for IdCancel replaces the virtual call completely: cancels stays 0, and the
    // handler has to end the dialog itself.
    ASSERT_TRUE(dlg->BindMessageMap({{Notification::Clicked, IdCancel, IdCancel, [&](int) {
                                          ++exits;
                                          dlg->EndDialog(QDialog::Rejected);
                                      }}}));
    ShowAndWait();
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(dlg->cancels, 0);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(DialogBuilder, DoModalInitialisesThenRuns)
{
    dlg->endOnCancel = true;
    // Queued before DoModal because that call blocks; the timer fires once the modal loop runs,
    // when the dialog is already visible.
    QTimer::singleShot(0, dlg.get(), [this] {
        EXPECT_TRUE(dlg->isVisible());
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
    });
    EXPECT_EQ(dlg->DoModal(), QDialog::Rejected);
    // Building in SetUp and running modally together initialise the dialog exactly once.
    EXPECT_EQ(dlg->inits, 1);
}

TEST_F(DialogBuilder, ContextMenuOffersTheOwnersItems)
{
    // Sent before any item has been added, to check that an empty list opens no menu.
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg.get(), &none);
    EXPECT_EQ(dlg->findChild<QMenu*>(), nullptr); // nothing to offer, no menu

    int about = 0;
    dlg->AddContextMenuItem(QStringLiteral("&About Brisko..."), [&] { ++about; });
    ShowAndWait();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns while the menu is still open, so the menu does not run a blocking loop and
    // the test can look at it and trigger its action.
    QApplication::sendEvent(dlg.get(), &ev);
    auto* menu = dlg->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("&About Brisko..."));
    menu->actions()[0]->trigger();
    EXPECT_EQ(about, 1);
    menu->close();
}

TEST_F(DialogBuilder, CustomControlsStayTheirMakersInEitherOrder)
{
    // A QPointer turns null when its object is destroyed, which shows that the gate is really gone
    // and not merely released.
    QPointer<CDigGate> watch = gate.get();
    gate.reset(); // as the main window's destructor deletes its gates
    EXPECT_TRUE(watch.isNull());
    // The dialog must forget a control deleted behind its back, or this lookup and the dialog's
    // destruction would use a dangling pointer.
    EXPECT_EQ(dlg->Item(40), nullptr);
    dlg.reset();

    auto second = std::make_unique<CDigGate>();
    auto dialog = std::make_unique<Dialog>(kTemplate);
    RegisterNumSpinClass(*dialog);
    dialog->RegisterCustomClass(CDigGate::ClassName, [&](const ControlTemplate&, QWidget*) { return second.get(); });
    EXPECT_TRUE(dialog->Build());
    EXPECT_EQ(second->parentWidget(), dialog->Page());
    // The reverse order: the dialog goes first. It has to detach the gate before its page deletes
    // its children, or the unique_ptr would delete the gate a second time.
    dialog.reset();
    EXPECT_EQ(second->parentWidget(), nullptr); // still alive, deleted by its maker below
}

TEST(Dialog, UnknownCustomClassLeavesAPlaceholder)
{
    const ControlTemplate controls[] = {
        {ControlClass::Custom, 5, nullptr, 0, 0, 20, 10, StyleNone, "NoSuchClass"},
        {ControlClass::Custom, 6, nullptr, 0, 0, 20, 10, StyleNone, nullptr},
        {ControlClass::PushButton, 7, u"OK", 0, 20, 20, 10, StyleNone},
    };
    const DialogTemplate tpl = {1, u"x", 50, 50, nullptr, 0, controls};
    Dialog dlg(tpl);
    // False reports the two controls without a maker, one with an unknown class name and one with
    // none. Building still goes on: both get a widget under their id, and the button after them is
    // made normally.
    EXPECT_FALSE(dlg.Build());
    EXPECT_NE(dlg.Item(5), nullptr);
    EXPECT_NE(dlg.Item(6), nullptr);
    EXPECT_NE(dlg.ItemAs<QPushButton>(7), nullptr);
    EXPECT_TRUE(dlg.Build()); // once only
}

TEST(Dialog, UpDownIsBuiltByItsRegisteredClassAndBelongsToTheDialog)
{
    const ControlTemplate controls[] = {
        {ControlClass::UpDown, 5, nullptr, 0, 0, 11, 12, Wrap},
        {ControlClass::PushButton, 7, u"OK", 0, 20, 20, 10, StyleNone},
    };
    const DialogTemplate tpl = {1, u"x", 50, 50, nullptr, 0, controls};
    // With no class registered, control 5 gets a plain placeholder, which can be found by its id
    // but is not a CNumSpinCtrl.
    Dialog bare(tpl);
    EXPECT_FALSE(bare.Build()) << "no class registered for the up-down control";
    EXPECT_NE(bare.Item(5), nullptr);
    EXPECT_EQ(bare.ItemAs<CNumSpinCtrl>(5), nullptr);

    QPointer<CNumSpinCtrl> spin;
    {
        Dialog dlg(tpl);
        RegisterNumSpinClass(dlg);
        ASSERT_TRUE(dlg.Build());
        spin = dlg.ItemAs<CNumSpinCtrl>(5);
        ASSERT_FALSE(spin.isNull());
        // Wrap without ArrowKeys, the opposite of control 13 in kControls, so each style is seen
        // both set and clear.
        EXPECT_TRUE(spin->Wrap());
        EXPECT_FALSE(spin->ArrowKeys());
    }
    EXPECT_TRUE(spin.isNull()) << "the dialog deletes the up-down controls it built";
}

TEST(Dialog, SetAndReadItemTexts)
{
    const ControlTemplate controls[] = {
        {ControlClass::Static, 1081, u" 0:00", 0, 0, 40, 8, AlignCenter},
        {ControlClass::PushButton, 1014, u"Connect", 0, 10, 40, 14, StyleNone},
        {ControlClass::Edit, 1163, u"", 0, 30, 40, 12, Border},
        {ControlClass::GroupBox, 1165, u"TWI test", 0, 50, 40, 40, StyleNone},
        {ControlClass::ComboBox, 1013, u"", 0, 95, 40, 40, Sorted},
        {ControlClass::Trackbar, 2040, nullptr, 0, 140, 40, 15, StyleNone},
    };
    const DialogTemplate tpl = {1, u"x", 60, 160, u"MS Shell Dlg", 8, controls};
    Dialog dlg(tpl);
    dlg.Build();
    EXPECT_EQ(dlg.ItemText(1081), QStringLiteral(" 0:00"));
    // One control of each kind that carries text. The combo box takes a text that is not in its
    // list, because its edit field is editable.
    for (int id : {1081, 1014, 1163, 1165, 1013}) {
        EXPECT_TRUE(dlg.SetItemText(id, QStringLiteral("text %1").arg(id)));
        EXPECT_EQ(dlg.ItemText(id), QStringLiteral("text %1").arg(id));
    }
    // A trackbar has no text, so setting one is refused in the same way as for an unknown id.
    EXPECT_FALSE(dlg.SetItemText(2040, "x"));
    EXPECT_FALSE(dlg.SetItemText(4242, "x"));
}

// AddString finds the place by comparing text, not numbers: "COM10" comes before "COM2" because
// '1' sorts before '2'. It returns -1 when there is no box.
TEST(Dialog, SortedComboBoxKeepsTextOrder)
{
    QComboBox box;
    for (int n : {2, 10, 1, 200, 3})
        AddString(&box, QStringLiteral("COM%1").arg(n));
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    EXPECT_EQ(items, QStringList({"COM1", "COM10", "COM2", "COM200", "COM3"}));
    EXPECT_EQ(AddString(nullptr, "x"), -1);
}

TEST(Dialog, MainTemplateBuildsWithEveryItem)
{
    resources::Init();
    QApplication::setWindowIcon(resources::AppIcon());
    // Owns the gates the factory makes, as the dialog does not. They are cleared by hand at the
    // end, while the dialog is still alive.
    std::vector<std::unique_ptr<CDigGate>> gates;
    Dialog dlg(kMainDialogTemplate);
    RegisterNumSpinClass(dlg);
    dlg.RegisterCustomClass(CDigGate::ClassName, [&](const ControlTemplate& c, QWidget*) {
        const bool output = (c.id >= 1004 && c.id <= 1007) || c.id >= 1017;
        // Output gates get a callback that does nothing, input gates none. The unary plus turns
        // the lambda into a plain function pointer.
        gates.push_back(std::make_unique<CDigGate>(output ? +[](CDigGate*, uint8_t) {} : nullptr));
        return gates.back().get();
    });
    ASSERT_TRUE(dlg.Build());
    // The factory runs once for each custom control in the template, so this is the number of
    // gates on the main dialog.
    EXPECT_EQ(gates.size(), 12u);
    for (const ControlTemplate& c : kMainDialogTemplate.controls) {
        if (c.id >= 0) {
            EXPECT_NE(dlg.Item(c.id), nullptr) << c.id;
        }
    }
    for (int k = 0; k < 8; ++k) {
        auto* spin = dlg.ItemAs<CNumSpinCtrl>(2030 + k);
        ASSERT_NE(spin, nullptr);
        // Pairs each spin control with the edit ten ids below it, 2030 with 2020 and so on;
        // ShowValue then puts 0, 1000 up to 7000 there.
        spin->SetBuddy(dlg.ItemAs<QLineEdit>(2020 + k));
        spin->ShowValue(k * 1000);
    }
    for (int p = 0; p < 6; ++p) {
        // The input gates lie in two runs of ids: p 0 to 3 gives 1000 to 1003, and p 4 and 5 give
        // 1015 and 1016.
        auto* in = dlg.ItemAs<CDigGate>(p < 4 ? 1000 + p : 1015 + p - 4);
        for (int bit = 0; bit < 8; ++bit)
            in->SetBitName(bit, QStringLiteral("I%1.%2").arg(p).arg(bit));
        // Cell 0 takes the highest bit. For p = 0 the value 0x5A is 01011010, so the cells read 0,
        // 1, 0, 1, 1, 0, 1, 0; each further gate shows it shifted right by one more.
        for (int cell = 0; cell < 8; ++cell)
            in->SetCell(unsigned(cell), ((0x5A >> p) >> (7 - cell)) & 1);
    }
    // Saving an image does not create missing directories, so the path is made first.
    QDir().mkpath(BRISKO_SCREENSHOT_DIR);
    // grab paints the dialog into a pixmap without showing it on a screen.
    EXPECT_TRUE(dlg.grab().save(QStringLiteral(BRISKO_SCREENSHOT_DIR "/main_template.png")));
    gates.clear();
}

TEST(Dialog, AboutTemplateShowsTheIconAndEndsWithOk)
{
    Dialog about(kAboutDialogTemplate);
    about.setWindowIcon(resources::AppIcon());
    ASSERT_TRUE(about.Build());
    QLabel* icon = nullptr;
    // Looks for the icon by its pixmap, so the test does not depend on the label's id.
    for (QLabel* l : about.findChildren<QLabel*>())
        if (!l->pixmap().isNull())
            icon = l;
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(32, 32));
    EXPECT_EQ(icon->pos(), about.MapDialogRect(14, 14, 0, 0).topLeft());
    // Runs inside DoModal's loop. Enter on the OK button must end the dialog with Accepted, with
    // no message map bound.
    QTimer::singleShot(0, &about, [&] {
        auto* ok = about.ItemAs<QPushButton>(IdOk);
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        QTest::keyClick(ok, Qt::Key_Return);
    });
    EXPECT_EQ(about.DoModal(), QDialog::Accepted);
}

// childAt skips widgets that are transparent to the mouse, so a null result means that a click at
// that point goes to the page behind. A group box must let clicks through as well, or it would
// cover the controls placed inside it.
TEST(Dialog, LabelsWithoutNotifyLetTheMouseThrough)
{
    const ControlTemplate controls[] = {
        {ControlClass::Static, 10, u"plain", 0, 0, 40, 8, StyleNone},
        {ControlClass::Static, 11, u"notify", 0, 10, 40, 8, Notify},
        {ControlClass::GroupBox, 12, u"frame", 0, 20, 40, 40, StyleNone},
    };
    const DialogTemplate tpl = {1, u"x", 50, 70, u"MS Shell Dlg", 8, controls};
    Dialog dlg(tpl);
    dlg.Build();
    // An item's geometry is relative to the page, the same coordinates that childAt on the page
    // expects.
    auto centre = [&](int id) { return dlg.Item(id)->geometry().center(); };
    EXPECT_EQ(dlg.Page()->childAt(centre(10)), nullptr);
    EXPECT_EQ(dlg.Page()->childAt(centre(11)), dlg.Item(11));
    EXPECT_EQ(dlg.Page()->childAt(centre(12)), nullptr);
}
