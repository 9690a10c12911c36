/*
 * Tests a spin control that steps the number written in a neighbouring line edit, its buddy. The
 * stepping cases build both widgets under one host, put text in the edit, set limits and step,
 * then trigger steps by call, click or key and read the text back. The value lives in the edit's
 * text, while the control keeps a separate integer position that follows a range change, a sync or
 * a step, but not typing. Tables of rows feed the parameterised bodies, and the hold tests replace
 * the clock so that acceleration needs no waiting for real seconds.
 */
#include "controls/num_spin_ctrl.h"

#include <QDir>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cfloat>
#include <ostream>
#include <string>

namespace {

// The host must stay the first member: the initialisers of the two children take its address as
// their parent. Its destructor deletes them both, so nothing here frees the raw pointers.
struct Spin {
    QWidget host;
    QLineEdit* edit = new QLineEdit(&host);
    CNumSpinCtrl* spin = new CNumSpinCtrl(&host);
    Spin() { spin->SetBuddy(edit); }
};

} // namespace

TEST(NumSpinCtrl, NewControlHasTheDefaults)
{
    CNumSpinCtrl spin;
    EXPECT_EQ(spin.Lower(), 0.0);
    EXPECT_EQ(spin.Upper(), 100.0);
    EXPECT_EQ(spin.Step(), 1.0);
    EXPECT_EQ(spin.Positions(), 100);
    EXPECT_EQ(spin.RangeHigh(), 100);
    EXPECT_EQ(spin.Position(), 0);
    EXPECT_EQ(spin.Buddy(), nullptr);
    // With no buddy there is no text to parse, so the value reads as 0 and is still 0 after a show
    // and a step.
    EXPECT_EQ(spin.ReadValue(), 0.0);
    spin.ShowValue(5); // nothing to show it in
    spin.StepBy(1);
    EXPECT_EQ(spin.ReadValue(), 0.0);
}

struct RangeCase {
    double lower, upper, step;
    int positions;
    // GoogleTest finds this by argument-dependent lookup and prints it for a failing row; without
    // it the row would appear as raw bytes.
    friend void PrintTo(const RangeCase& c, std::ostream* os)
    {
        *os << c.lower << ".." << c.upper << " step " << c.step;
    }
};

class NumSpinRange : public ::testing::TestWithParam<RangeCase> {};

// The count is the distance between the limits divided by the step, signs ignored, cut to a whole
// number and capped at 32767. 21845 / 21 = 1040.2 gives 1040, limits 10 and 0 still give 10, and
// 1e300 / 1e-300 overflows to infinity and lands on the cap.
TEST_P(NumSpinRange, PositionsFromLimitsAndStep)
{
    const RangeCase c = GetParam();
    CNumSpinCtrl spin;
    spin.SetRangeStep(c.lower, c.upper, c.step);
    EXPECT_EQ(spin.Positions(), c.positions);
    EXPECT_EQ(spin.RangeHigh(), c.positions);
}

INSTANTIATE_TEST_SUITE_P(Table, NumSpinRange,
                         ::testing::Values(RangeCase{0, 65536, 64, 1024}, RangeCase{0, 21845, 21, 1040},
                                           RangeCase{0, 1e6, 1, 32767}, RangeCase{10, 0, 1, 10},
                                           RangeCase{0, 100, -1, 100}, RangeCase{0, 1e300, 1e-300, 32767},
                                           RangeCase{5, 5, 1, 0}));

struct StepCase {
    bool wrap;
    double lower, upper, step;
    const char* text;
    int delta;
    const char* shown;
    friend void PrintTo(const StepCase& c, std::ostream* os)
    {
        *os << (c.wrap ? "wrap " : "") << c.lower << ".." << c.upper << " step " << c.step << " '" << c.text
            << "' by " << c.delta;
    }
};

class NumSpinStep : public ::testing::TestWithParam<StepCase> {};

// A step reads the edit's text, adds delta times the step and writes the result back. Beyond a
// limit it clamps to that limit, or with wrap jumps to the opposite one without carrying the
// excess: 65500 + 64 = 65564 becomes 0, not 28.
TEST_P(NumSpinStep, ArrowStepClampsOrWraps)
{
    const StepCase c = GetParam();
    Spin s;
    s.spin->SetWrap(c.wrap);
    s.spin->SetRangeStep(c.lower, c.upper, c.step);
    s.edit->setText(QString::fromLatin1(c.text));
    s.spin->StepBy(c.delta);
    // Wrapping the expected text in std::string compares characters; two char pointers would be
    // compared by address.
    EXPECT_EQ(s.edit->text().toStdString(), std::string(c.shown));
}

// Landing exactly on a limit is no overrun, so 64 - 64 shows 0 even with wrap, while 65536 + 64
// wraps to 0. Text without a leading number counts as 0, hence "abc" steps to 64. "  12.5e1xyz"
// reads as 125, so one step gives 126, or 100 where that is the upper limit.
INSTANTIATE_TEST_SUITE_P(
    Table, NumSpinStep,
    ::testing::Values(StepCase{false, 0, 65536, 64, "100", 1, "164"}, StepCase{false, 0, 65536, 64, "65500", 1, "65536"},
                      StepCase{false, 0, 65536, 64, "30", -1, "0"}, StepCase{true, 0, 65536, 64, "65500", 1, "0"},
                      StepCase{true, 0, 65536, 64, "30", -1, "65536"},
                      StepCase{true, 0, 65536, 64, "65536", 1, "0"}, StepCase{true, 0, 65536, 64, "64", -1, "0"},
                      StepCase{false, 0, 65536, 64, "65536", 1, "65536"},
                      // 0.2 + 0.1 is 0.30000000000000004: inside the tolerance, so no wrap.
                      StepCase{true, 0, 0.3, 0.1, "0.2", 1, "0.3"}, StepCase{true, 0, 0.3, 0.1, "0.1", -1, "0"},
                      StepCase{false, 0, 65536, 64, "abc", 1, "64"}, StepCase{false, 0, 100, 1, "  12.5e1xyz", 1, "100"},
                      StepCase{false, 0, 1000, 1, "  12.5e1xyz", 1, "126"}, StepCase{false, 0, 100, 1, "0x10", 1, "1"},
                      StepCase{false, 0, 100, 1, "nan", 1, "1"}, StepCase{false, 0, 100, 1, "1e999", 1, "100"},
                      StepCase{false, 0, 100, 1, "-1e999", -1, "0"}, StepCase{false, -5, 5, 0.5, "-4.75", -1, "-5"},
                      // A zero step writes the value back, reformatted.
                      StepCase{false, 0, 100, 0, "42.50", 1, "42.5"}, StepCase{false, 0, 100, 0, "042", -1, "42"},
                      // Equal limits still clamp.
                      StepCase{false, 5, 5, 1, "3", -1, "5"}, StepCase{false, 5, 5, 1, "9", 1, "5"}));

struct ReadCase {
    const char* text;
    double value;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class NumSpinRead : public ::testing::TestWithParam<ReadCase> {};

// The comparison is exact, without a tolerance, because the reader should give the nearest double
// for these texts.
TEST_P(NumSpinRead, LeadingDecimalNumber)
{
    Spin s;
    // One row holds a no-break space, so the text is decoded as UTF-8 here, unlike the plain ASCII
    // rows of the step table.
    s.edit->setText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(s.spin->ReadValue(), GetParam().value) << GetParam().text;
}

// Reading stops at the first character that cannot continue a decimal number: "1e+" gives 1
// because the exponent has no digits, and "12,5" gives 12. Hex, infinity and NaN spellings are not
// accepted, and overflow saturates at DBL_MAX with the sign kept.
INSTANTIATE_TEST_SUITE_P(Table, NumSpinRead,
                         ::testing::Values(ReadCase{"  42", 42}, ReadCase{"\t-7", -7}, ReadCase{"+3.5e2", 350},
                                           ReadCase{"1e", 1}, ReadCase{"1e+", 1}, ReadCase{".5", 0.5},
                                           ReadCase{"5.", 5}, ReadCase{".", 0}, ReadCase{"-", 0}, ReadCase{"", 0},
                                           ReadCase{"0x10", 0}, ReadCase{"inf", 0}, ReadCase{"nan", 0},
                                           ReadCase{"12,5", 12}, ReadCase{"1e999", DBL_MAX},
                                           ReadCase{"-1e999", -DBL_MAX}, ReadCase{"1e-999", 0},
                                           ReadCase{"\u00a0" "5", 0}, ReadCase{"65536abc", 65536}));

// Six significant digits are kept, so 1234567 loses its last digit and shows as 1.23457e+06. The
// exponent form starts at 1e6 and below 0.0001.
TEST(NumSpinCtrl, FormatNumberIsPercentG)
{
    const std::pair<double, const char*> cases[] = {
        {65536, "65536"}, {164, "164"}, {0.5, "0.5"}, {0, "0"}, {-3, "-3"}, {1e6, "1e+06"},
        {123456, "123456"}, {1234567, "1.23457e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {0.1 + 0.2, "0.3"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(CNumSpinCtrl::FormatNumber(value).toStdString(), text);
}

TEST(NumSpinCtrl, ShowValueSetsTheBuddyAndFiresItsChange)
{
    Spin s;
    QSignalSpy changed(s.edit, &QLineEdit::textChanged);
    s.spin->ShowValue(1024);
    EXPECT_EQ(s.edit->text(), QStringLiteral("1024"));
    EXPECT_EQ(changed.count(), 1);
    // QLineEdit by itself emits textChanged only when the text differs. A count of 2 therefore
    // proves that the control makes the change fire for an equal text too.
    s.spin->ShowValue(1024.0000001); // the same text
    EXPECT_EQ(changed.count(), 2);
    // A clamped step at the limit still tells the owner.
    s.spin->SetRangeStep(0, 1024, 64);
    // 1024 + 64 is clamped back to 1024, so the text stays the same; the range change and this
    // step together add one signal.
    s.spin->StepBy(1);
    EXPECT_EQ(s.edit->text(), QStringLiteral("1024"));
    EXPECT_EQ(changed.count(), 3);
}

TEST(NumSpinCtrl, PositionFollowsTheValueOnSetRangeStep)
{
    Spin s;
    // The text has to be in place before the range is set, since SetRangeStep derives the position
    // from it: 32768 / 64 = 512.
    s.edit->setText("32768");
    s.spin->SetRangeStep(0, 65536, 64);
    EXPECT_EQ(s.spin->Position(), 512);
    // A value outside the limits gives the nearest end of the position range: 70000 / 64 would be
    // 1093, but the top is 1024.
    s.spin->SyncPosition(70000);
    EXPECT_EQ(s.spin->Position(), 1024);
    s.spin->SyncPosition(-5);
    EXPECT_EQ(s.spin->Position(), 0);
    s.spin->SyncPosition(95); // 1.48 + 0.5 truncates to 1
    EXPECT_EQ(s.spin->Position(), 1);
    s.spin->SyncPosition(97); // 1.52 + 0.5 truncates to 2
    EXPECT_EQ(s.spin->Position(), 2);
    // Typing does not move the position.
    s.edit->setText("0");
    EXPECT_EQ(s.spin->Position(), 2);
}

TEST(NumSpinCtrl, ZeroStepKeepsRangeAndPosition)
{
    Spin s;
    s.edit->setText("50");
    s.spin->SetRangeStep(0, 100, 1);
    ASSERT_EQ(s.spin->Position(), 50);
    // The new upper limit is stored, but a zero step cannot divide the range, so the position
    // count and the position stay as they were.
    s.spin->SetRangeStep(0, 65536, 0);
    EXPECT_EQ(s.spin->Positions(), 100);
    EXPECT_EQ(s.spin->Position(), 50);
    EXPECT_EQ(s.spin->Upper(), 65536);
}

TEST(NumSpinCtrl, EqualLimitsNeverSetThePosition)
{
    Spin s;
    s.edit->setText("50");
    s.spin->SetRangeStep(0, 100, 1);
    ASSERT_EQ(s.spin->Position(), 50);
    // With equal limits there are zero positions and no place to compute, so the old 50 remains
    // although it now lies outside the range. An explicit sync leaves it alone as well.
    s.spin->SetRangeStep(7, 7, 1);
    EXPECT_EQ(s.spin->Positions(), 0);
    EXPECT_EQ(s.spin->Position(), 50);
    s.spin->SyncPosition(7);
    EXPECT_EQ(s.spin->Position(), 50);
}

TEST(NumSpinCtrl, StepMovesThePositionInsideTheRange)
{
    for (const bool wrap : {false, true}) {
        Spin s;
        s.spin->SetWrap(wrap);
        s.edit->setText("0");
        s.spin->SetRangeStep(0, 3, 1);
        ASSERT_EQ(s.spin->Position(), 0);
        s.spin->StepBy(-1);
        EXPECT_EQ(s.spin->Position(), wrap ? 3 : 0);
        s.edit->setText("3");
        // Setting the same range again is what carries the typed 3 into the position, because
        // typing alone does not move it.
        s.spin->SetRangeStep(0, 3, 1);
        s.spin->StepBy(1);
        EXPECT_EQ(s.spin->Position(), wrap ? 0 : 3);
    }
}

TEST(NumSpinCtrl, DeltaPosComesAfterTheBuddyShowsTheValue)
{
    Spin s;
    s.spin->SetRangeStep(0, 65536, 64);
    s.edit->setText("100");
    QStringList seen;
    // The slot reads the edit while the signal is being delivered, so the recorded text shows
    // whether the value was written before deltaPos went out.
    QObject::connect(s.spin, &CNumSpinCtrl::deltaPos, [&](int, int delta) {
        seen << QStringLiteral("delta %1 at %2").arg(delta).arg(s.edit->text());
    });
    s.spin->StepBy(1);
    s.spin->StepBy(-1);
    EXPECT_EQ(seen, QStringList({"delta 1 at 164", "delta -1 at 100"}));
}

TEST(NumSpinCtrl, ArrowButtonsStep)
{
    Spin s;
    s.host.resize(200, 40);
    s.spin->setGeometry(100, 0, 17, 22);
    s.spin->SetRangeStep(0, 65536, 64);
    s.edit->setText("100");
    QSignalSpy deltas(s.spin, &CNumSpinCtrl::deltaPos);
    // A widget sized while hidden gets its resize event before it is shown, so the buttons have
    // their place when the clicks arrive.
    s.host.show();
    QTest::mouseClick(s.spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(s.edit->text(), QStringLiteral("164"));
    QTest::mouseClick(s.spin->DownButton(), Qt::LeftButton);
    QTest::mouseClick(s.spin->DownButton(), Qt::LeftButton);
    EXPECT_EQ(s.edit->text(), QStringLiteral("36"));
    ASSERT_EQ(deltas.count(), 3);
    // Argument 1 of the signal is the delta; one signal per click, with the sign telling the
    // arrow.
    EXPECT_EQ(deltas[0][1].toInt(), 1);
    EXPECT_EQ(deltas[2][1].toInt(), -1);
    EXPECT_TRUE(s.spin->UpButton()->autoRepeat());
    EXPECT_TRUE(s.spin->DownButton()->autoRepeat());
    // The halves split the control's height.
    EXPECT_EQ(s.spin->UpButton()->geometry(), QRect(0, 0, 17, 11));
    EXPECT_EQ(s.spin->DownButton()->geometry(), QRect(0, 11, 17, 11));
}

TEST(NumSpinCtrl, ArrowKeysInBuddyAndControl)
{
    for (const bool keys : {true, false}) {
        Spin s;
        s.spin->SetArrowKeys(keys);
        s.spin->SetRangeStep(0, 100, 1);
        s.edit->setText("10");
        QTest::keyClick(s.edit, Qt::Key_Up);
        QTest::keyClick(s.edit, Qt::Key_Up);
        QTest::keyClick(s.spin, Qt::Key_Down);
        // With the keys on, 10 goes up twice and down once to 11, whichever of the two widgets
        // received the key. With them off it stays 10.
        EXPECT_EQ(s.edit->text(), keys ? QStringLiteral("11") : QStringLiteral("10")) << keys;
    }
}

TEST(NumSpinCtrl, Screenshot)
{
    // The macro must expand to a string literal, as the paths below are joined to it by the
    // preprocessor's literal concatenation.
    QDir().mkpath(BRISKO_SCREENSHOT_DIR);
    QWidget host;
    host.setAutoFillBackground(true);
    auto* edit = new QLineEdit(&host);
    edit->setAlignment(Qt::AlignLeft);
    auto* spin = new CNumSpinCtrl(&host);
    edit->setGeometry(4, 4, 63, 23);
    spin->setGeometry(67, 4, 17, 23);
    spin->SetBuddy(edit);
    spin->SetRangeStep(0, 65536, 64);
    edit->setText("164");
    host.resize(90, 31);
    // grab() renders the host without showing it. The test checks that the images can be saved,
    // not what their pixels are.
    const QImage shot = host.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(BRISKO_SCREENSHOT_DIR "/num_spin_ctrl.png")));
    // The fast transformation copies pixels without blending, so the enlarged picture keeps its
    // hard edges.
    EXPECT_TRUE(shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(QStringLiteral(BRISKO_SCREENSHOT_DIR "/num_spin_ctrl_x3.png")));
}

TEST(NumSpinCtrl, HoldingStepsFaster)
{
    CNumSpinCtrl spin;
    const std::pair<int64_t, int> held[] = {{0, 1}, {1999, 1}, {2000, 5}, {4999, 5}, {5000, 20}, {60000, 20}};
    for (const auto& [ms, increment] : held)
        EXPECT_EQ(spin.HeldIncrement(ms), increment) << ms;
    // Entries are seconds and increment, and need not be sorted: the later threshold comes first
    // here, yet 0 ms gives 2 and 3000 ms gives 10. An empty table falls back to 1.
    spin.SetAccel({{3, 10}, {0, 2}});
    EXPECT_EQ(spin.HeldIncrement(0), 2);
    EXPECT_EQ(spin.HeldIncrement(3000), 10);
    spin.SetAccel({});
    EXPECT_EQ(spin.HeldIncrement(9000), 1);
}

TEST(NumSpinCtrl, HeldButtonRepeatsWithTheHeldIncrement)
{
    Spin s;
    int64_t now = 1000;
    s.spin->SetClock([&] { return now; });
    s.host.resize(200, 40);
    s.spin->setGeometry(100, 0, 17, 22);
    s.spin->SetRangeStep(0, 65536, 64);
    s.edit->setText("0");
    s.host.show();
    QTest::mousePress(s.spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(s.edit->text(), QStringLiteral("64")); // the first step comes with the press
    // The fake clock now says the button was held for 2500 ms, which falls in the 2000 to 4999
    // range of five steps.
    now += 2500;
    // The button's own repeat timer makes the next step, five positions at once by now.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.edit->text() != QStringLiteral("64"); }, 5000));
    QTest::mouseRelease(s.spin->UpButton(), Qt::LeftButton);
    const QString released = s.edit->text();
    const int value = released.toInt();
    EXPECT_GT(value, 64);
    // The repeat timer runs in real time, so the number of repeats is not fixed. Each adds 5 * 64
    // = 320, making 384, 704 and so on valid.
    EXPECT_EQ((value - 64) % (5 * 64), 0) << value; // every repeat moved five steps
    QCoreApplication::processEvents();
    EXPECT_EQ(s.edit->text(), released); // letting go is no step
}

TEST(NumSpinCtrl, HeldKeyRepeatsWithTheHeldIncrement)
{
    Spin s;
    int64_t now = 0;
    s.spin->SetClock([&] { return now; });
    s.spin->SetRangeStep(0, 1000, 1);
    s.edit->setText("100");
    // The event is built by hand to set its auto-repeat flag, which tells a held key from a fresh
    // press. sendEvent delivers it before returning, so a local event object is enough.
    auto key = [&](QWidget* target, int code, bool repeat) {
        QKeyEvent ev(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &ev);
    };
    key(s.edit, Qt::Key_Up, false);
    now = 5000;
    // The first press made 101; after 5000 ms of holding, this repeat adds 20.
    key(s.edit, Qt::Key_Up, true);
    EXPECT_EQ(s.edit->text(), QStringLiteral("121"));
    key(s.edit, Qt::Key_Down, false); // a fresh press starts slow again
    EXPECT_EQ(s.edit->text(), QStringLiteral("120"));
    now = 7100;
    key(s.spin, Qt::Key_Down, false);
    // The hold is counted from the fresh press just before it, so this repeat moves by 1. Counted
    // from the press at 5000 it would be 2100 ms long and move by 5.
    key(s.spin, Qt::Key_Down, true);
    EXPECT_EQ(s.edit->text(), QStringLiteral("118"));
}
