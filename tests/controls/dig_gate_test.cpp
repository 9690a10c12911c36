/*
 * Tests the eight-cell bit gate by driving it with mouse, keyboard, direct calls and accessibility
 * actions, then checking its bytes, its reports and its painted pixels. Cell 0 is the leftmost and
 * stands for bit 7, cell 7 for bit 0. User input changes the pending byte and sends it to the
 * callback, which appends it to a shared list; the shown byte, and so the picture, follows only on
 * ConfirmPending. SetCell, the path for board data, changes both bytes. The fixture empties the
 * shared list before each test, so the counts in a test start from zero.
 */
#include "controls/dig_gate.h"
#include "tests/support/gate_picture.h"
#include "tests/support/paint_counter.h"
#include "ui/tooltips.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace {

// One callback call: the gate that made it and the whole pending byte after the change, not just
// the bit that changed.
struct Report {
    CDigGate* gate;
    uint8_t byte;
};
// Shared by every test here because the callback gets nothing but the gate and the byte, so it has
// no other place to leave its result.
std::vector<Report> g_reports;

// Passing this to a gate's constructor makes it clickable; a gate built without a callback is an
// input gate that refuses clicks, keys and Invert.
void Record(CDigGate* gate, uint8_t byte) { g_reports.push_back({gate, byte}); }

class DigGate : public ::testing::Test {
protected:
    // Runs before the body of the parameterised tests too, since their fixtures derive from this
    // one.
    void SetUp() override { g_reports.clear(); }
};

// Compared for equality with single pixels, so the fill of a lit cell must be exactly this colour,
// with no shading.
const QColor kGreen(0, 255, 0);

// A pixel inside the frame and clear of the centred caption.
QPoint FillPixel(const QRect& cell) { return {cell.left() + 2, cell.bottom() - 2}; }

// Loads a byte the way board data arrives, one SetCell per bit, so shown and pending end up equal.
// For 0x24, binary 00100100, cells 2 and 5 become set.
void SetByte(CDigGate& gate, uint8_t byte)
{
    // Cell n takes bit 7 - n. The count runs down from cell 7, so the lowest bit is written first.
    for (int cell = 7; cell >= 0; --cell)
        gate.SetCell(unsigned(cell), (byte >> (7 - cell)) & 1);
}

} // namespace

// The pitch is the width divided by eight without remainder: 322 / 8 = 40. A cell is one pixel
// narrower than the pitch, 39, which leaves a gap column after it. Cell 7 starts at 7 * 40 = 280,
// and the last two columns belong to no cell. An index outside 0 to 7 gives a null rectangle.
TEST_F(DigGate, GeometryAt322Pixels)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    EXPECT_EQ(gate.CellRect(0), QRect(0, 0, 39, 21)); // x 0 to 38
    EXPECT_EQ(gate.CellRect(1), QRect(40, 0, 39, 21));
    EXPECT_EQ(gate.CellRect(7), QRect(280, 0, 39, 21));
    EXPECT_TRUE(gate.CellRect(8).isNull());
    EXPECT_TRUE(gate.CellRect(-1).isNull());
}

// A click position and the byte it must report; an empty report means the click must hit nothing.
// GoogleTest finds PrintTo through the argument's type and uses it to show the position in a
// failure message.
struct ClickCase {
    int x, y;
    std::optional<uint8_t> report;
    friend void PrintTo(const ClickCase& c, std::ostream* os) { *os << "x " << c.x << " y " << c.y; }
};

class DigGateClicks : public DigGate, public ::testing::WithParamInterface<ClickCase> {};

// The gates start at zero, so the reported byte is the single bit of the cell that was hit.
TEST_P(DigGateClicks, RealMouseClickTogglesTheCellUnderIt)
{
    const ClickCase c = GetParam();
    CDigGate gate(Record);
    gate.resize(322, 21);
    gate.show();
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, c.y));
    if (c.report) {
        // Must stop the test on failure, because the next lines index the list.
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].gate, &gate);
        EXPECT_EQ(g_reports[0].byte, *c.report);
    } else {
        EXPECT_TRUE(g_reports.empty());
    }
    EXPECT_EQ(gate.ShownByte(), 0); // the picture waits for the confirmation
}

// The cell hit is x / 40. Column 39 is the gap after cell 0 and still counts as cell 0, while 40
// is the first column of cell 1. Column 319 is the gap after cell 7, tried on the top and bottom
// rows, and 320 / 40 = 8 is past the last cell.
INSTANTIATE_TEST_SUITE_P(Edges, DigGateClicks,
                         ::testing::Values(ClickCase{0, 10, 0x80}, ClickCase{38, 10, 0x80}, ClickCase{39, 10, 0x80},
                                           ClickCase{40, 10, 0x40}, ClickCase{319, 0, 0x01}, ClickCase{319, 20, 0x01},
                                           ClickCase{320, 10, std::nullopt}, ClickCase{321, 10, std::nullopt}));

// The point lies in cell 0, where a left click would report 0x80.
TEST_F(DigGate, RightButtonDoesNothing)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    QTest::mouseClick(&gate, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(g_reports.empty());
}

// The second click builds on the first although nothing has been confirmed. x 5 is cell 0, giving
// 0x80; x 300 is 300 / 40 = 7, adding 0x01 for 0x81. Starting from the shown byte instead would
// lose the first click when clicks come faster than confirmations.
TEST_F(DigGate, ClicksAccumulateInThePendingByte)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(300, 5));
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].byte, 0x80);
    EXPECT_EQ(g_reports[1].byte, 0x81);
    EXPECT_EQ(gate.PendingByte(), 0x81);
    EXPECT_EQ(gate.ShownByte(), 0x00);
    gate.ConfirmPending();
    EXPECT_EQ(gate.ShownByte(), 0x81);
}

// x 125 is in cell 3, which is bit 4 or 0x10. The first press reports 0x24 ^ 0x10 = 0x34 and the
// second returns to 0x24, so a double click counts as two toggles and neither press is swallowed.
TEST_F(DigGate, DoubleClickReportsTwiceAndEndsWhereItBegan)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    SetByte(gate, 0x24);
    gate.show();
    // The click below needs windowHandle(), which is null until the widget's native window has
    // been created.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gate));
    // Through the window, so the platform pipeline itself turns the second press into a double click.
    QTest::mouseDClick(gate.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(125, 8));
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].byte, 0x24 ^ 0x10);
    EXPECT_EQ(g_reports[1].byte, 0x24);
}

// Without a callback the gate still takes values through SetCell, but user input and Invert leave
// even the pending byte alone.
TEST_F(DigGate, InputGateIgnoresClicksAndInvert)
{
    CDigGate gate;
    gate.resize(322, 21);
    EXPECT_FALSE(gate.Clickable());
    SetByte(gate, 0x0F);
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseDClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(45, 5));
    gate.Invert();
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(gate.PendingByte(), 0x0F);
    EXPECT_EQ(gate.ShownByte(), 0x0F);
}

TEST_F(DigGate, SetCellOutsideTheEightIsIgnoredWithoutRepaint)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    gate.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gate));
    testsupport::PaintCounter counter(&gate);

    gate.SetCell(0, 1);
    // Seeing this repaint first shows that the counter works, so the zero expected later means
    // something.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.Total() > 0; }, 5000));

    counter.Clear();
    gate.SetCell(8, 1);
    gate.SetCell(1000, 1);
    // update() only posts a request, so the queue is emptied before the count is read; otherwise a
    // wrong repaint could still be waiting there.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.Total(), 0);
    EXPECT_EQ(gate.ShownByte(), 0x80);
    EXPECT_EQ(gate.PendingByte(), 0x80);
}

// Counts paint events rather than calls: several cells changed before control returns to the event
// loop share one repaint.
TEST_F(DigGate, RepaintsOnlyWhenACellChangesColour)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    gate.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gate));
    testsupport::PaintCounter counter(&gate);
    // Each step waits for the repaint it expects, then lets any further one come.
    auto paintsOf = [&](const std::function<void()>& step, int expected) {
        // Forgets the paints of the previous step, so that the result belongs to this step alone.
        counter.Clear();
        step();
        if (expected > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return counter.Total() > 0; }, 5000));
        }
        testsupport::SettleRepaints();
        return counter.Total();
    };
    EXPECT_EQ(paintsOf([&] { SetByte(gate, 0xA5); }, 1), 1);
    // The board reports the same byte at every poll.
    EXPECT_EQ(paintsOf([&] { SetByte(gate, 0xA5); }, 0), 0);
    // Eight cells changing paint once.
    EXPECT_EQ(paintsOf([&] { SetByte(gate, 0x5A); }, 1), 1);
    EXPECT_EQ(gate.ShownByte(), 0x5A);
    // A click changes only the pending cells; the picture waits for the confirmation.
    EXPECT_EQ(paintsOf([&] { gate.ToggleCell(0); }, 0), 0);
    // The toggle of cell 0 made the pending byte 0x5A ^ 0x80 = 0xDA. Confirming shows that
    // difference once, and a second confirmation finds nothing to change.
    EXPECT_EQ(paintsOf([&] { gate.ConfirmPending(); }, 1), 1);
    EXPECT_EQ(gate.ShownByte(), 0xDA);
    EXPECT_EQ(paintsOf([&] { gate.ConfirmPending(); }, 0), 0);
}

// A state of 2 must be stored as one set bit. The click on cell 1 then checks the pending byte as
// well: 0x80 | 0x40 = 0xC0, with no stray bit left from the 2.
TEST_F(DigGate, NonBinaryStateCountsAsSet)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    gate.SetCell(0, 2);
    EXPECT_EQ(gate.ShownByte(), 0x80);
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(45, 5));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].byte, 0xC0);
}

// 0xA5 is 10100101, so reading from the left cells 0, 2, 5 and 7 are lit. Invert reports the
// complement, 0x5A, but the picture must stay equal pixel for pixel until the confirmation.
TEST_F(DigGate, ByteA5LightsCells0257AndInvertLeavesThePicture)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    SetByte(gate, 0xA5);
    EXPECT_EQ(gate.ShownByte(), 0xA5);
    const QImage before = gate.grab().toImage();
    const QColor background = gate.palette().color(QPalette::Window);
    for (int cell = 0; cell < 8; ++cell) {
        const bool lit = cell == 0 || cell == 2 || cell == 5 || cell == 7;
        const QColor c = before.pixelColor(FillPixel(gate.CellRect(cell)));
        EXPECT_EQ(c, lit ? kGreen : background) << "cell " << cell;
    }
    // The gap column and the unused right columns keep the background.
    EXPECT_EQ(before.pixelColor(39, 10), background);
    // Column 321 is past the eight pitches of 40, which end at column 319.
    EXPECT_EQ(before.pixelColor(321, 10), background);

    gate.Invert();
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].byte, 0x5A);
    EXPECT_EQ(gate.ShownByte(), 0xA5);
    EXPECT_EQ(gate.grab().toImage(), before);

    gate.ConfirmPending();
    // The shown byte is now 0x5A, so cell 1 has become lit and cell 0 clear.
    const QImage after = gate.grab().toImage();
    EXPECT_EQ(after.pixelColor(FillPixel(gate.CellRect(1))), kGreen);
    EXPECT_EQ(after.pixelColor(FillPixel(gate.CellRect(0))), background);
}

// Takes the four sides of cell 0, which is clear, and the left side of cell 1, which is lit. The
// frame must have the palette's text colour in both, with a light and with a dark window.
TEST_F(DigGate, FramesAndCaptionsFollowThePalette)
{
    for (const bool dark : {false, true}) {
        CDigGate gate(Record);
        QPalette pal = gate.palette();
        if (dark) {
            pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
            pal.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
        }
        gate.setPalette(pal);
        gate.resize(322, 21);
        gate.SetCell(1, 1);
        const QImage img = gate.grab().toImage();
        const QColor ink = pal.color(QPalette::WindowText);
        // One-pixel frame inside the cell rectangle, on clear and lit cells alike.
        EXPECT_EQ(img.pixelColor(0, 10), ink) << dark;
        EXPECT_EQ(img.pixelColor(38, 10), ink) << dark;
        EXPECT_EQ(img.pixelColor(20, 0), ink) << dark;
        EXPECT_EQ(img.pixelColor(20, 20), ink) << dark;
        EXPECT_EQ(img.pixelColor(40, 10), ink) << dark;
        // If ink and background were equal, the frame checks above would pass with no frame drawn
        // at all.
        EXPECT_NE(ink, pal.color(QPalette::Window));
    }
}

// The text colour is set to white, so black strokes on a lit cell cannot come from the palette.
// Bit 7 names cell 0, and three wide letters give enough strokes to count.
TEST_F(DigGate, CaptionOnGreenIsBlack)
{
    CDigGate gate(Record);
    QPalette pal = gate.palette();
    pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    pal.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0xFF));
    gate.setPalette(pal);
    gate.resize(322, 21);
    gate.SetBitName(7, QStringLiteral("WWW"));
    gate.SetCell(0, 1);
    const QImage img = gate.grab().toImage();
    int dark = 0, light = 0;
    // Leaves out the one-pixel frame, which is drawn in the palette's text colour: columns 1 to 37
    // and rows 1 to 19 remain.
    const QRect inner = gate.CellRect(0).adjusted(1, 1, -1, -1);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Pure green has a lightness of about half the range of 255, well above 60, so the
            // fill itself is not counted.
            dark += c.lightness() < 60;
            light += c != kGreen && c.lightness() > 200 && c.green() < 250;
        }
    EXPECT_GT(dark, 10); // the caption's strokes
    EXPECT_EQ(light, 0);
}

// Names are set by bit but read by cell, with cell = 7 - bit. Bits 8 and -1 are ignored, and the
// loop over the middle cells shows that they did not land elsewhere.
TEST_F(DigGate, BitNamesCountFromTheRight)
{
    CDigGate gate;
    gate.SetBitName(0, QStringLiteral("LSB"));
    gate.SetBitName(7, QStringLiteral("MSB"));
    gate.SetBitName(8, QStringLiteral("none"));
    gate.SetBitName(-1, QStringLiteral("none"));
    EXPECT_EQ(gate.CellName(7), QStringLiteral("LSB"));
    EXPECT_EQ(gate.CellName(0), QStringLiteral("MSB"));
    for (int cell = 1; cell < 7; ++cell)
        EXPECT_TRUE(gate.CellName(cell).isEmpty());
}

// Each bit's tip is registered as a rectangle of the gate, not as a tip for the whole widget. Bit
// 0 lies over cell 7 and bit 7 over cell 0; bit 8 adds nothing.
TEST_F(DigGate, BitTipsCoverTheirCells)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    ui::ToolTips tips;
    for (int bit = 0; bit < 8; ++bit)
        gate.AddBitTip(bit, tips, QStringLiteral("bit %1").arg(bit));
    gate.AddBitTip(8, tips, QStringLiteral("ignored"));
    const std::vector<ui::Tool> tools = tips.ToolsFor(&gate);
    ASSERT_EQ(tools.size(), 8u);
    for (int bit = 0; bit < 8; ++bit) {
        const ui::Tool& t = tools[size_t(bit)];
        // The eight tools have the same id and differ by their rectangles.
        EXPECT_EQ(t.id, 1);
        EXPECT_FALSE(t.whole);
        EXPECT_EQ(t.rect, gate.CellRect(7 - bit));
        EXPECT_EQ(tips.TipAt(&gate, gate.CellRect(7 - bit).center()), QStringLiteral("bit %1").arg(bit));
    }
    // Clicks and tips differ here: a click on column 39 toggles cell 0, but the tip covers only
    // the cell's own rectangle.
    EXPECT_TRUE(tips.TipAt(&gate, QPoint(39, 5)).isEmpty()); // the gap is no cell's tool
}

TEST_F(DigGate, BitmapsAreCompiledIn)
{
    CDigGate gate;
    EXPECT_TRUE(gate.LoadBitmaps());
    // The caption must fit within a cell 21 pixels high, and the lower limit keeps it from
    // shrinking further.
    EXPECT_LE(QFontMetrics(gate.CaptionFont()).height(), 12);
    EXPECT_GE(QFontMetrics(gate.CaptionFont()).height(), 10);
}

TEST_F(DigGate, Screenshot)
{
    // The result is not checked here, as a directory that cannot be made shows up when the
    // pictures are saved.
    QDir().mkpath(BRISKO_SCREENSHOT_DIR);
    for (const bool dark : {false, true}) {
        CDigGate gate(Record);
        if (dark) {
            QPalette pal = gate.palette();
            pal.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            pal.setColor(QPalette::WindowText, QColor(0xdd, 0xdd, 0xdd));
            gate.setPalette(pal);
        }
        gate.resize(322, 21);
        for (int bit = 0; bit < 8; ++bit)
            gate.SetBitName(bit, QStringLiteral("DO%1").arg(bit));
        SetByte(gate, 0xA5);
        const QString base = QStringLiteral(BRISKO_SCREENSHOT_DIR) + (dark ? "/dig_gate_dark" : "/dig_gate");
        const QImage shot = gate.grab().toImage();
        EXPECT_TRUE(shot.save(base + ".png"));
        // Enlarged without smoothing, to judge single pixels.
        EXPECT_TRUE(shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(base + "_x3.png"));
    }
}

// Steps through the widths at which the division by eight runs out: below 8 the pitch is 0, from 8
// to 15 it is 1, and at 16 it is 2.
TEST_F(DigGate, NarrowGates)
{
    for (const int width : {0, 7}) {
        CDigGate gate(Record);
        gate.resize(width, 13);
        ui::ToolTips tips;
        gate.AddBitTip(3, tips, QStringLiteral("tip"));
        // With no cells there is no rectangle to attach a tip to, so none is registered.
        EXPECT_EQ(tips.Count(), 0) << width;
        for (int x = 0; x < width; ++x)
            QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
        EXPECT_TRUE(g_reports.empty()) << width;
        gate.SetCell(0, 1);
        (void)gate.grab(); // paints without cells
    }
    // Eight to fifteen pixels: cells of no width, yet each column still toggles its cell.
    {
        // With a pitch of 1 the cell width is 1 - 1 = 0. Column 7 is still cell 7 and reports
        // 0x01, while column 8 lies past the last cell, so only one report arrives.
        CDigGate gate(Record);
        gate.resize(15, 13);
        EXPECT_TRUE(gate.CellRect(0).isEmpty());
        QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(7, 5));
        QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(8, 5));
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].byte, 0x01);
        (void)gate.grab();
    }
    // Sixteen pixels give cells of one pixel each, and the gap columns still count.
    g_reports.clear();
    // With a pitch of 2, cell 7 starts at 7 * 2 = 14 and is one pixel wide; column 15 is its gap
    // and toggles it.
    CDigGate gate(Record);
    gate.resize(16, 13);
    EXPECT_EQ(gate.CellRect(7), QRect(14, 0, 1, 13));
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, QPoint(15, 5));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].byte, 0x01);
}

// The steps run in order on one gate, so focus and pending byte carry over. Left at cell 0 and
// Right at cell 7 stay where they are instead of wrapping round. Space gives 0x40 for cell 1, then
// 0x41 with cell 7, 0xC1 with cell 0, and 0x41 when cell 0 is toggled back.
TEST_F(DigGate, KeysMoveTheFocusCellAndSpaceTogglesIt)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    EXPECT_EQ(gate.focusPolicy(), Qt::StrongFocus);
    const struct {
        Qt::Key key;
        int cell;
        std::optional<uint8_t> report;
    } steps[] = {
        {Qt::Key_Left, 0, std::nullopt},  {Qt::Key_Right, 1, std::nullopt}, {Qt::Key_Space, 1, 0x40},
        {Qt::Key_End, 7, std::nullopt},   {Qt::Key_Right, 7, std::nullopt}, {Qt::Key_Space, 7, 0x41},
        {Qt::Key_Home, 0, std::nullopt},  {Qt::Key_Space, 0, 0xC1},         {Qt::Key_Space, 0, 0x41},
        {Qt::Key_Right, 1, std::nullopt}, {Qt::Key_Left, 0, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        // The list grows across the steps, so each one is judged by what it adds: one report for
        // Space, none for a move.
        const size_t before = g_reports.size();
        QTest::keyClick(&gate, step.key);
        EXPECT_EQ(gate.FocusCell(), step.cell);
        if (step.report) {
            ASSERT_EQ(g_reports.size(), before + 1);
            EXPECT_EQ(g_reports.back().gate, &gate);
            EXPECT_EQ(g_reports.back().byte, *step.report);
        } else {
            EXPECT_EQ(g_reports.size(), before);
        }
    }
    EXPECT_EQ(gate.ShownByte(), 0x00); // the picture waits for the board, as after a click
}

// The events are built by hand to set the auto-repeat flag, the last argument of the second one.
// If repeats toggled too, holding the key would flip the cell back and forth.
TEST_F(DigGate, AHeldSpaceTogglesOnce)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&gate, &first);
    QApplication::sendEvent(&gate, &repeat);
    QApplication::sendEvent(&gate, &repeat);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].byte, 0x80);
}

// The key clicks go straight to the widget although it takes no focus, so this checks that the
// gate itself refuses them. ToggleCell called from code is refused as well.
TEST_F(DigGate, InputGateTakesNoFocusAndNoKeys)
{
    CDigGate gate;
    gate.resize(322, 21);
    EXPECT_EQ(gate.focusPolicy(), Qt::NoFocus);
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_Space})
        QTest::keyClick(&gate, key);
    EXPECT_EQ(gate.FocusCell(), 0);
    gate.ToggleCell(3);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(gate.PendingByte(), 0x00);
}

// Mouse and keyboard share one focus cell. Cell 5 is bit 2, so the click reports 0x04, and Space
// then acts on the same cell and reports 0x00.
TEST_F(DigGate, AClickMovesTheFocusCellToTheClickedCell)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    QTest::mouseClick(&gate, Qt::LeftButton, Qt::NoModifier, gate.CellRect(5).center());
    EXPECT_EQ(gate.FocusCell(), 5);
    QTest::keyClick(&gate, Qt::Key_Space); // toggles the clicked cell back
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].byte, 0x04);
    EXPECT_EQ(g_reports[1].byte, 0x00);
}

namespace {

// A gate on a plain parent at a logical offset, as in a dialog; the parent's background and
// the palette are fixed so that every pixel of the picture is known.
struct GateOnParent {
    // Declared before the gate pointer because members are initialised in this order and the gate
    // is built with this widget as its parent. The parent also deletes the gate, so the raw
    // pointer needs no delete.
    QWidget parent;
    CDigGate* gate;
    GateOnParent(QPoint at, DigGateCallback callback = Record)
        : gate(new CDigGate(callback, &parent))
    {
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
        pal.setColor(QPalette::WindowText, Qt::black);
        parent.setPalette(pal);
        parent.setAutoFillBackground(true);
        parent.resize(at.x() + 340, at.y() + 30);
        // 323 pixels still give a pitch of 40, now with three unused columns on the right.
        gate->setGeometry(QRect(at, QSize(323, 21)));
    }
    // Draws the parent and the gate at any scale without needing a screen of that scale. The
    // picture is sized in device pixels, and its ratio lets the widgets go on painting in logical
    // ones.
    QImage Render(qreal ratio)
    {
        QImage picture((QSizeF(parent.size()) * ratio).toSize(), QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        // Neither the gate nor its parent uses red, so a spot left unpainted stands out.
        picture.fill(Qt::red);
        parent.render(&picture);
        return picture;
    }
    // The cell in the parent's logical coordinates, which are those of the rendered picture before
    // scaling.
    QRectF Cell(int i) const { return QRectF(gate->CellRect(i).translated(gate->pos())); }
};

} // namespace

class DigGateScales : public DigGate, public ::testing::WithParamInterface<qreal> {};

// At fractional ratios cell edges fall between device pixels: x 18 at 1.25 is 22.5. Several
// offsets give different fractions, and the frame must still be one closed line with no blended or
// missing pixels.
TEST_P(DigGateScales, FramesAreOneClosedDevicePixelLineWithTheFillInside)
{
    const qreal ratio = GetParam();
    for (const QPoint at : {QPoint(18, 37), QPoint(363, 37), QPoint(7, 3)}) {
        GateOnParent on(at);
        SetByte(*on.gate, 0xA5);
        const QImage picture = on.Render(ratio);
        const QColor background = on.parent.palette().color(QPalette::Window);
        for (int cell = 0; cell < 8; ++cell) {
            SCOPED_TRACE(testing::Message() << "at " << at.x() << "," << at.y() << " cell " << cell);
            const bool lit = (0xA5 >> (7 - cell)) & 1;
            const testsupport::CellPicture c = testsupport::ReadCell(picture, on.Cell(cell), Qt::black,
                                                                      lit ? kGreen : background, background);
            EXPECT_EQ(c.fault, "");
            // The gate has no focus here, so no cell may show the focus mark.
            EXPECT_EQ(c.markPixels, 0);
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in such names, so 1.25 becomes x125.
INSTANTIATE_TEST_SUITE_P(Ratios, DigGateScales, ::testing::Values(1.0, 1.25, 1.5, 1.75, 2.0),
                         [](const auto& info) { return "x" + std::to_string(int(info.param * 100)); });

TEST_F(DigGate, TheFocusedCellAloneShowsADottedMark)
{
    GateOnParent on(QPoint(10, 4));
    SetByte(*on.gate, 0x24); // cells 2 and 5 lit
    on.parent.show();
    on.parent.activateWindow();
    // A widget reports focus only while its window is active, so setFocus must come after this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&on.parent));
    on.gate->setFocus();
    ASSERT_TRUE(on.gate->hasFocus());
    const QColor background = on.parent.palette().color(QPalette::Window);
    // Cell 2 is lit and cell 6 is clear, so the mark is checked on both fills.
    for (const int focused : {2, 6}) {
        on.gate->SetFocusCell(focused);
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            const QImage picture = on.Render(ratio);
            for (int cell = 0; cell < 8; ++cell) {
                SCOPED_TRACE(testing::Message() << "focus " << focused << " ratio " << ratio << " cell " << cell);
                const bool lit = (0x24 >> (7 - cell)) & 1;
                const testsupport::CellPicture c = testsupport::ReadCell(picture, on.Cell(cell), Qt::black,
                                                                          lit ? kGreen : background, background);
                EXPECT_EQ(c.fault, "");
                if (cell != focused) {
                    EXPECT_EQ(c.markPixels, 0);
                    continue;
                }
                // A dotted rectangle clear of the frame: about every other pixel of its edge.
                EXPECT_TRUE(c.markOnItsEdge);
                // A distance of two from the one-pixel frame leaves at least one clear pixel
                // between frame and mark.
                EXPECT_GE(c.mark.left() - c.frame.left(), 2);
                EXPECT_GE(c.frame.bottom() - c.mark.bottom(), 2);
                // The pixels along the mark's outline, with the four corners counted once. A mark
                // of 33 by 15 has 2 * 48 - 4 = 92, so between 44 and 50 dots are accepted, which
                // leaves room for how the dots meet at the corners.
                const int edge = 2 * (c.mark.width() + c.mark.height()) - 4;
                EXPECT_GE(c.markPixels, edge / 2 - 2);
                EXPECT_LE(c.markPixels, edge / 2 + 4);
            }
        }
    }
    on.gate->clearFocus();
    // The focus cell is still 6, but the mark depends on the widget having the focus and must be
    // gone from every cell.
    const QImage unfocused = on.Render(1.0);
    for (int cell = 0; cell < 8; ++cell)
        EXPECT_EQ(testsupport::ReadCell(unfocused, on.Cell(cell), Qt::black, (0x24 >> (7 - cell)) & 1 ? kGreen : background,
                                        background)
                      .markPixels,
                  0)
            << cell;
}

// Children follow the cells from left to right, so child 0 is bit 7 and child 7 is bit 0. A
// caption becomes the child's name, and the port and bit then move to its description together
// with the tip. Without a caption, the port and bit are the name.
TEST_F(DigGate, CellsAreCheckBoxesNamedByCaptionOrPortAndBit)
{
    CDigGate gate(Record);
    gate.resize(322, 21);
    gate.setAccessibleName(QStringLiteral("Digital output port 3"));
    ui::ToolTips tips;
    gate.SetBitName(0, QStringLiteral("Lamp"));
    gate.AddBitTip(0, tips, QStringLiteral("Cabinet lamp"));
    // Qt's accessibility cache owns the interface, so the test must not delete it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&gate);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Digital output port 3"));
    ASSERT_EQ(iface->childCount(), 8);

    QAccessibleInterface* first = iface->child(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), QAccessible::CheckBox);
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("Digital output port 3, bit 7"));
    EXPECT_TRUE(first->state().checkable);
    EXPECT_FALSE(first->state().checked);
    EXPECT_TRUE(first->state().focusable);
    EXPECT_EQ(first->parent(), iface);
    QAccessibleInterface* last = iface->child(7);
    EXPECT_EQ(last->text(QAccessible::Name), QStringLiteral("Lamp"));
    EXPECT_EQ(last->text(QAccessible::Description), QStringLiteral("Digital output port 3, bit 0: Cabinet lamp"));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(iface->indexOfChild(iface->child(i)), i);
    // One past the last cell gives null rather than an interface for a cell that does not exist.
    EXPECT_EQ(iface->child(8), nullptr);

    gate.SetCell(7, 1);
    EXPECT_TRUE(last->state().checked);

    // A tool's toggle is the click's request, and moves the focus cell there.
    QAccessibleActionInterface* action = iface->child(2)->actionInterface();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    action->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_EQ(g_reports.size(), 1u);
    // Cell 7 was set above, so the pending byte was 0x01; toggling cell 2, which is bit 5, adds
    // 0x20. The shown byte stays at 0x01 until a confirmation.
    EXPECT_EQ(g_reports[0].byte, 0x21);
    EXPECT_EQ(gate.FocusCell(), 2);
    EXPECT_EQ(gate.ShownByte(), 0x01);

    // childAt and rect work in screen coordinates, so the gate is put on the screen before they
    // are compared.
    gate.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gate));
    const QPoint centre = gate.mapToGlobal(gate.CellRect(4).center());
    EXPECT_EQ(iface->childAt(centre.x(), centre.y()), iface->child(4));
    EXPECT_EQ(iface->child(4)->rect().center(), centre);
}

// Cell 3 is bit 7 - 3 = 4. With no accessible name on the gate, the child's name is the bit alone.
// Having no action interface keeps assistive tools from offering a toggle that an input gate would
// refuse.
TEST_F(DigGate, InputCellsAreReadOnlyWithoutActions)
{
    CDigGate gate;
    gate.resize(322, 21);
    QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(&gate)->child(3);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Bit 4"));
    EXPECT_TRUE(cell->state().readOnly);
    EXPECT_FALSE(cell->state().focusable);
    EXPECT_EQ(cell->actionInterface(), nullptr);
}
