// Loading description files into the real main window on the offscreen platform: captions,
// gate cell names and their tips, divisors and spin ranges, the edit clamping that writes to
// the virtual board over a pty, the file dialog of the button and the message box of a failure.
#include "tests/app/app_fixture.h"
#include "tests/descriptions/description_xml.h"

#include "app/brisko_app.h"
#include "board/catalogue.h"
#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"
#include "descriptions/description_loader.h"
#include "ui/tooltips.h"

#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include <algorithm>

#include <sys/stat.h>

using namespace apptest;
using namespace desctest;

namespace {

const std::string kExample = std::string(BRISKO_SOURCE_DIR) + "/descriptions/examples/board.xml";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Each test starts with a window that has loaded nothing, so the captions, the divisors of 1 and
// the empty tool list are the baseline that failed loads are compared with.
class DescriptionsWindowTest : public WindowTest {
protected:
    void SetUp() override { OpenWindow(); }

    // The message the load threw, empty when it succeeded.
    QString Load(const std::string& path)
    {
        // Only DescriptionError becomes a return value. Any other exception leaves the helper and
        // fails the test, so an empty result means that the load really returned.
        try {
            m_dlg->LoadDescriptions(QString::fromStdString(path).toStdU16String());
        } catch (const DescriptionError& e) {
            return QString::fromUtf16(e.message);
        }
        return {};
    }
    QString Load(const DescriptionXml& xml) { return Load(m_dir.File("d.xml", xml.Text())); }

    // Every caption a load can set: the 96 gate cells (cell order), the analog labels and the
    // TWI device buttons.
    QStringList Captions() const
    {
        // The order is fixed because tests index into the list: 0 to 47 input cells, 48 to 95
        // output cells, 96 to 119 analog input labels, 120 to 127 analog output labels and 128 to
        // 131 TWI buttons, 132 in all.
        QStringList out;
        for (int p = 0; p < 6; ++p)
            for (int c = 0; c < 8; ++c)
                out << m_dlg->InputGate(p)->CellName(c);
        for (int p = 0; p < 6; ++p)
            for (int c = 0; c < 8; ++c)
                out << m_dlg->OutputGate(p)->CellName(c);
        for (int i = 0; i < 24; ++i)
            out << m_dlg->ItemText(ids::IDC_AI_LABEL0 + i);
        for (int k = 0; k < 8; ++k)
            out << m_dlg->ItemText(ids::IDC_AO_LABEL0 + k);
        for (int j = 0; j < 4; ++j)
            out << m_dlg->ItemText(ids::IDC_TWI_DEVICE0 + j);
        return out;
    }

    // Digital channel i sits in gate i / 8, at cell 7 - i % 8 (cell 0 carries bit 7).
    QString InputCell(int i) const { return m_dlg->InputGate(i / 8)->CellName(7 - i % 8); }
    // Channel 47 gives gate 47 / 8 = 5 and cell 7 - 47 % 8 = 0. Channel 0 gives gate 0, cell 7.
    QString OutputCell(int i) const { return m_dlg->OutputGate(i / 8)->CellName(7 - i % 8); }
    QPoint InputCellCentre(int i) const { return m_dlg->InputGate(i / 8)->CellRect(7 - i % 8).center(); }
    // Asks at the middle of the control, which suits tools that cover a whole control. Gate cells
    // share one widget and need the point from InputCellCentre instead.
    QString TipOf(int id) const { return Tips().TipAt(Item(id), Item(id)->rect().center()); }
    // Fetched through m_dlg on each call, so a test that replaces the window reads the new
    // window's tips.
    ui::ToolTips& Tips() const { return *m_dlg->ToolTipControl(); }

    // What the file dialog of "Load descriptions" showed.
    struct FileDialogSeen {
        QStringList filters;
        QString selectedFilter;
        QString directory;
        bool existingOnly = false;
    };

    // Presses "Load descriptions" and answers its file dialog from inside its modal loop: with
    // the file, or an empty path to cancel. A message box is answered with OK.
    FileDialogSeen ChooseThroughTheButton(const std::string& choose)
    {
        // The queued step below fills this by reference while the click is still inside the
        // dialog's modal loop. The fields keep their defaults if no file dialog turns up.
        FileDialogSeen seen;
        m_boxes.autoClose = false;
        m_boxes.onShow = [this](QDialog* d) {
            // The hook is also called for dialogs that are not message boxes. The file dialog must
            // be left alone here, because the step below answers it.
            if (!qobject_cast<QMessageBox*>(d))
                return;
            // Qt gives the label of the informative text this internal object name. The box is
            // gone by the time the click returns, so the format has to be noted while it shows.
            if (auto* detail = d->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                m_detailFormat = detail->textFormat();
            // The close is queued so that it runs once the box's own loop is going, not in the
            // middle of showing it. The QPointer turns the call into a no-op if the box has been
            // destroyed by then.
            QMetaObject::invokeMethod(d, [box = QPointer<QDialog>(d)] { if (box) box->done(QDialog::Accepted); }, Qt::QueuedConnection);
        };
        const auto end = Clock::now() + kDeadline;
        // Polls from the event loop: each run looks for a visible file dialog, answers it and
        // stops, or queues itself again until the deadline. The deadline is captured by value and
        // stays the same across runs.
        std::function<void()> step = [&, end] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* fd = qobject_cast<QFileDialog*>(w);
                if (!fd || !fd->isVisible())
                    continue;
                // What the dialog shows has to be read before it is answered, since accepting or
                // rejecting it ends the modal loop.
                seen.filters = fd->nameFilters();
                seen.selectedFilter = fd->selectedNameFilter();
                seen.directory = fd->directory().absolutePath();
                seen.existingOnly = fd->fileMode() == QFileDialog::ExistingFile && fd->acceptMode() == QFileDialog::AcceptOpen;
                if (choose.empty()) {
                    fd->reject();
                } else {
                    fd->selectFile(Q(choose));
                    // QFileDialog::accept is protected while QDialog::accept is public. The call
                    // is virtual, so the file dialog's own checks on the chosen file still run.
                    static_cast<QDialog*>(fd)->accept();
                    // A file it refuses (one that does not exist) would leave it open for ever.
                    if (fd->isVisible()) {
                        // Recorded as a failure and then cancelled, so that the click returns and
                        // the test ends with a message instead of hanging.
                        ADD_FAILURE() << "the file dialog refused " << choose;
                        fd->reject();
                    }
                }
                // Leaves without queueing another run, so one press of the button answers one file
                // dialog.
                return;
            }
            if (Clock::now() < end)
                QMetaObject::invokeMethod(qApp, step, Qt::QueuedConnection);
        };
        // Must be queued before the click: the click does not come back until the dialog is
        // closed, so nothing after it could answer the dialog.
        QMetaObject::invokeMethod(qApp, step, Qt::QueuedConnection);
        Click(ids::IDC_LOAD_DESCRIPTIONS);
        return seen;
    }

    ScratchDir m_dir;
    // Starts as AutoText, so PlainText can only have come from a box whose detail label was found.
    Qt::TextFormat m_detailFormat = Qt::AutoText; // of the last box's detail
};

TEST_F(DescriptionsWindowTest, ExampleFileNamesEveryControlAndAttachesTheTips)
{
    const QStringList before = Captions();
    EXPECT_TRUE(Load(kExample).isEmpty());
    const QStringList after = Captions();
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        EXPECT_FALSE(after[i].isEmpty()) << i;
        // The gates start without names; labels and buttons had captions of their own.
        if (i >= 96) {
            // Index 96 is the first analog label, after 48 input and 48 output cells. From there
            // on a caption that was already there must have been replaced, not just be non-empty.
            EXPECT_NE(after[i], before[i]) << i;
        }
    }
    EXPECT_EQ(InputCell(0), QStringLiteral("Start"));
    EXPECT_EQ(InputCell(1), QStringLiteral("Stop"));
    EXPECT_EQ(InputCell(8), QStringLiteral("X-"));
    EXPECT_EQ(InputCell(47), QStringLiteral("In47"));
    EXPECT_EQ(OutputCell(0), QStringLiteral("Lamp"));
    EXPECT_EQ(OutputCell(47), QStringLiteral("Out47"));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AI_LABEL0), QStringLiteral("T1:"));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AO_LABEL0), QStringLiteral("Valve:"));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_TWI_DEVICE0), QStringLiteral("EEPROM"));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_TWI_DEVICE0 + 3), QStringLiteral("Display"));
    EXPECT_EQ(m_dlg->AIDivide(), 16);
    EXPECT_EQ(m_dlg->AODivide(), 1);

    ASSERT_TRUE(Tips().IsActive());
    // Each gate cell has its own tip; the analog tips cover label, value text and bar or slider.
    EXPECT_EQ(Tips().TipAt(m_dlg->InputGate(0), InputCellCentre(0)), QStringLiteral("Start push button"));
    EXPECT_EQ(Tips().TipAt(m_dlg->InputGate(0), InputCellCentre(1)), QStringLiteral("Stop push button"));
    // Output channel 47 is the last one: gate 5, cell 0.
    EXPECT_EQ(Tips().TipAt(m_dlg->OutputGate(5), m_dlg->OutputGate(5)->CellRect(0).center()),
              QStringLiteral("Spare digital output 47"));
    for (int id : {ids::IDC_AI_LABEL0, ids::IDC_AI_VALUE0, ids::IDC_AI_BAR0})
        EXPECT_EQ(TipOf(id), QStringLiteral("Temperature 1, coolant")) << id;
    EXPECT_EQ(TipOf(ids::IDC_AI_BAR0 + 23), QStringLiteral("Spare analog input 23"));
    for (int id : {ids::IDC_AO_LABEL0, ids::IDC_AO_SLIDER0})
        EXPECT_EQ(TipOf(id), QStringLiteral("Valve set point")) << id;
    // Not the edit box, the spin control or the TWI buttons.
    for (int id : {ids::IDC_AO_EDIT0, ids::IDC_AO_SPIN0, ids::IDC_TWI_DEVICE0})
        EXPECT_TRUE(Tips().ToolsFor(Item(id)).empty()) << id;
    // One tool for each of the 96 gate cells, three for each of the 24 analog inputs and two for
    // each of the 8 analog outputs: 96 + 72 + 16 = 184.
    EXPECT_EQ(Tips().Count(), 96 + 24 * 3 + 8 * 2);
}

TEST_F(DescriptionsWindowTest, HoveringAGateCellShowsItsTip)
{
    ASSERT_TRUE(Load(kExample).isEmpty());
    // The mouse move further down depends on a window that is really on screen, so the test waits
    // for that first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    CDigGate* gate = m_dlg->InputGate(0);
    const QPoint start = InputCellCentre(0);
    // Sending the help event straight to the gate skips Qt's hover delay. The local point picks
    // the cell, and the global one is where Qt would place the tip.
    QHelpEvent help(QEvent::ToolTip, start, gate->mapToGlobal(start));
    QApplication::sendEvent(gate, &help);
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Start push button"));

    // The mouse resting on the next cell brings that cell's tip through Qt's own tooltip wake-up.
    QToolTip::hideText();
    const QPoint stop = InputCellCentre(1);
    QTest::mouseMove(gate, stop);
    // Visibility alone is not enough: QToolTip hides with a short delay, so the first cell's tip
    // may still be up when the wait begins. The text tells the two apart.
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("Stop push button"); }))
        << QToolTip::text().toStdString();
    QToolTip::hideText();
}

TEST_F(DescriptionsWindowTest, SectionOrderAndCommentsBetweenChannelsLoadTheSame)
{
    DescriptionXml plain;
    ASSERT_TRUE(Load(plain).isEmpty());
    const QStringList reference = Captions();
    EXPECT_EQ(InputCell(13), Q(DescriptionXml::Name("DigIn", 13)));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AI_LABEL0 + 5), Q(DescriptionXml::Name("AnalogIn", 5)));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_TWI_DEVICE0 + 2), Q(DescriptionXml::Name("TwiDevices", 2)));

    // A new window makes sure that the captions compared below come from the shuffled file and are
    // not left over from the first load.
    m_dlg.reset();
    OpenWindow();
    DescriptionXml shuffled;
    shuffled.order = {"AODivide", "TwiDevices", "AnalogIn", "DigOut", "AIDivide", "AnalogOut", "DigIn"};
    shuffled.comments = true;
    ASSERT_TRUE(Load(shuffled).isEmpty());
    EXPECT_EQ(Captions(), reference);
    EXPECT_EQ(m_dlg->AIDivide(), 16);
}

TEST_F(DescriptionsWindowTest, ADigInWithFortyNineChannelsAppliesNothing)
{
    const QStringList before = Captions();
    DescriptionXml xml;
    // One channel more than the 48 the window has. The divisor of 8 differs from the initial 1, so
    // it would show if anything had been applied before the section was refused.
    xml.counts["DigIn"] = 49;
    xml.divisors["AIDivide"] = "Value='8'";
    EXPECT_EQ(Load(xml), QStringLiteral("Digital inputs section not found or wrong format"));
    EXPECT_EQ(Captions(), before);
    EXPECT_EQ(m_dlg->AIDivide(), 1);
    EXPECT_EQ(Tips().Count(), 0);
    EXPECT_FALSE(Tips().IsActive());
}

TEST_F(DescriptionsWindowTest, RootNamesOtherThanBriskoAreTheWrongFormat)
{
    const QStringList before = Captions();
    // The root name is matched with its case: "brisko" and "BRISKO" are refused just like an
    // unrelated name.
    for (const char* root : {"brisko", "BRISKO", "Board"}) {
        DescriptionXml xml;
        xml.root = root;
        EXPECT_EQ(Load(xml), QStringLiteral("Wrong file format")) << root;
    }
    // A file that does not exist and one whose end tag does not match share the opening message.
    // The format message is for well-formed XML with another root.
    EXPECT_EQ(Load(m_dir.Path() + "/none.xml"), QStringLiteral("Error opening specified file"));
    EXPECT_EQ(Load(m_dir.File("cut.xml", "<Brisko></Brisco>")), QStringLiteral("Error opening specified file"));
    EXPECT_EQ(Captions(), before);
}

TEST_F(DescriptionsWindowTest, AFileWithoutTwiDevicesFailsAfterNamesDivisorsAndRanges)
{
    ASSERT_TRUE(Load(kExample).isEmpty());
    ASSERT_TRUE(Tips().IsActive());
    DescriptionXml xml;
    // TwiDevices is the last section in the default order, so this drops it and leaves the others
    // complete.
    xml.order.pop_back();
    xml.divisors["AIDivide"] = "Value='32'";
    xml.divisors["AODivide"] = "Value='4'";
    // A load is not undone when it fails: the names, divisors and ranges handled before the TWI
    // check stay in the window, as the next lines show.
    EXPECT_EQ(Load(xml), QStringLiteral("TWI devices section not found or wrong format"));
    EXPECT_EQ(InputCell(0), Q(DescriptionXml::Name("DigIn", 0)));
    EXPECT_EQ(OutputCell(47), Q(DescriptionXml::Name("DigOut", 47)));
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AO_LABEL0 + 7), Q(DescriptionXml::Name("AnalogOut", 7)));
    EXPECT_EQ(m_dlg->AIDivide(), 32);
    EXPECT_EQ(m_dlg->AODivide(), 4);
    // The upper limit is 65536 divided by AODivide, here 65536 / 4 = 16384, set on all eight spin
    // controls.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(m_dlg->AoSpin(k)->Upper(), 16384.0) << k;
    // The earlier load's device names stay; no tip shows until a load succeeds.
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_TWI_DEVICE0), QStringLiteral("EEPROM"));
    EXPECT_FALSE(Tips().IsActive());
    EXPECT_TRUE(Tips().TipAt(m_dlg->InputGate(0), InputCellCentre(0)).isEmpty());

    // A failed load leaves nothing behind that blocks the next one: a good file brings the tips
    // back.
    ASSERT_TRUE(Load(kExample).isEmpty());
    EXPECT_TRUE(Tips().IsActive());
    EXPECT_EQ(Tips().TipAt(m_dlg->InputGate(0), InputCellCentre(0)), QStringLiteral("Start push button"));
}

TEST_F(DescriptionsWindowTest, AODivideFourClampsTheEditAndTheBoardGetsFullScale)
{
    VirtualBoard& board = StartBoard();
    const uint32_t ao2 = VarId(IO_ANALOG_OUT, 2);
    // With the initial divisor of 1 the edit box shows the raw value, so 20000 appears as it is.
    // It also lies above the 16384 that the later divisor allows, which is what forces the clamp.
    ASSERT_TRUE(board.Set(ao2, 20000));
    ASSERT_TRUE(ConnectToBoard());
    // The first reads bring the board's outputs into the edit boxes.
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->AoEdit(2)->text() == QStringLiteral("20000"); }));

    DescriptionXml xml;
    xml.divisors["AODivide"] = "Value='4'";
    ASSERT_TRUE(Load(xml).isEmpty());
    // The number in the box is clamped to the new range, not converted: 20000 becomes 16384, not
    // 20000 / 4 = 5000. Output 0 is within range and keeps its 0.
    EXPECT_EQ(m_dlg->AoEdit(2)->text(), QStringLiteral("16384"));
    EXPECT_EQ(m_dlg->AoEdit(0)->text(), QStringLiteral("0"));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(m_dlg->AoSpin(k)->Lower(), 0.0);
        EXPECT_EQ(m_dlg->AoSpin(k)->Upper(), 16384.0);
        EXPECT_EQ(m_dlg->AoSpin(k)->Step(), 16.0);
    }
    // 16384 edit units of 4 are 65536, which goes out as 0xFFFF.
    // The wait serves the window's events: the poll thread hands every value over synchronously.
    const BoardWrite full{ao2, {0xFF, 0xFF}};
    // Searches all recorded writes instead of looking at the last one, since writes for other
    // outputs may come before or after this one.
    ASSERT_TRUE(WaitUntil([&] {
        const BoardStats s = board.Stats();
        return std::any_of(s.writes.begin(), s.writes.end(),
                           [&](const BoardWrite& w) { return w.id == full.id && w.value == full.value; });
    }));
    EXPECT_EQ(board.GetValue(ao2), 0xFFFFu);
    // No other output got a value from the load.
    for (const BoardWrite& w : board.Stats().writes) {
        // Writes to the other outputs are allowed as long as they carry zero, the value those
        // outputs already had.
        if (VarNumber(w.id) == IO_ANALOG_OUT && w.id != ao2) {
            EXPECT_EQ(w.value, (std::vector<uint8_t>{0, 0})) << VarIndex(w.id);
        }
    }
    EXPECT_EQ(m_boxes.Count(), 0);
}

TEST_F(DescriptionsWindowTest, AODivideHundredGivesLimit655AndStepZero)
{
    // 700 is above the coming limit, so the load has to clamp it. No board is connected here,
    // which shows that the clamp does not depend on one.
    m_dlg->AoEdit(1)->setText(QStringLiteral("700"));
    DescriptionXml xml;
    xml.divisors["AODivide"] = "Value='100'";
    ASSERT_TRUE(Load(xml).isEmpty());
    // Whole-number division: 65536 / 100 is 655.36 and gives 655. The step, 16 at a divisor of 4,
    // comes down to 0 here.
    EXPECT_EQ(m_dlg->AoSpin(0)->Upper(), 655.0);
    EXPECT_EQ(m_dlg->AoSpin(0)->Step(), 0.0);
    EXPECT_EQ(m_dlg->AoEdit(1)->text(), QStringLiteral("655"));
    EXPECT_EQ(m_dlg->AoEdit(0)->text(), QStringLiteral("0"));
}

TEST_F(DescriptionsWindowTest, DivisorsReadLikeWcstolAndValuesBelowOneAreRefused)
{
    DescriptionXml xml;
    // As with wcstol, the leading space is skipped, the digits give 16 and reading stops at the
    // "a" without an error.
    xml.divisors["AIDivide"] = "Value=' 16abc'";
    ASSERT_TRUE(Load(xml).isEmpty());
    EXPECT_EQ(m_dlg->AIDivide(), 16);

    xml.divisors["AIDivide"] = "Value='0'";
    EXPECT_EQ(Load(xml), QStringLiteral("AIDivide value not valid"));
    // The refused 0 does not replace the 16 from the load before.
    EXPECT_EQ(m_dlg->AIDivide(), 16);
    EXPECT_FALSE(Tips().IsActive());

    xml.divisors["AIDivide"] = "Value='2'";
    // The sign is read as part of the number, so this is -4 and fails the check for 1 or more.
    xml.divisors["AODivide"] = "Value='-4'";
    EXPECT_EQ(Load(xml), QStringLiteral("AODivide value not valid"));
    // AIDivide is applied before AODivide is checked, so the 2 stays although the load fails.
    // AODivide keeps its 1 and the spin range its 65536.
    EXPECT_EQ(m_dlg->AIDivide(), 2);
    EXPECT_EQ(m_dlg->AODivide(), 1);
    EXPECT_EQ(m_dlg->AoSpin(0)->Upper(), 65536.0);
}

TEST_F(DescriptionsWindowTest, EmptyAndMissingNamesEmptyTheCaption)
{
    DescriptionXml xml;
    xml.attributes[{"AnalogIn", 0}] = "Name='' Tip='t'";
    // A missing Name has the same effect as an empty one: the caption is cleared, not kept. The
    // tip does not depend on the name and is still attached.
    xml.attributes[{"AnalogOut", 1}] = "Tip='no name'";
    xml.attributes[{"TwiDevices", 3}] = "Name=''";
    xml.attributes[{"DigIn", 0}] = "Name='' Tip=''";
    ASSERT_TRUE(Load(xml).isEmpty());
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AI_LABEL0), QString());
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AO_LABEL0 + 1), QString());
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_TWI_DEVICE0 + 3), QString());
    EXPECT_EQ(InputCell(0), QString());
    EXPECT_EQ(TipOf(ids::IDC_AO_SLIDER0 + 1), QStringLiteral("no name"));
    EXPECT_TRUE(Tips().TipAt(m_dlg->InputGate(0), InputCellCentre(0)).isEmpty());
}

TEST_F(DescriptionsWindowTest, WideAndEightBitFilesGiveTheSameCaptions)
{
    const std::string text = ReadFile(kExample);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(Load(m_dir.File("ansi.xml", text)).isEmpty());
    const QStringList ansi = Captions();
    EXPECT_EQ(InputCell(0), QStringLiteral("Start"));

    // The second encoding goes into a new window, so equal captions cannot be the first load's.
    m_dlg.reset();
    OpenWindow();
    ASSERT_TRUE(Load(m_dir.File("wide.xml", Utf16File(text))).isEmpty());
    EXPECT_EQ(Captions(), ansi);

    // Beyond ASCII the wide file carries any character.
    QString wide = Q(DescriptionXml{}.Text());
    // Swaps the quoted Name of the first analog input for a degree sign and a Greek delta. If the
    // generated text held no such name, nothing would be replaced and the last check would fail.
    wide.replace(QStringLiteral("'AnalogIn 0'"), QString::fromUtf16(u"'T\u00B0\u0394:'"));
    // The byte order mark for little-endian UTF-16. The loop then writes the low byte of each unit
    // first: U+0394 becomes 94 03.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : wide.toStdU16String()) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    ASSERT_TRUE(Load(m_dir.File("sign.xml", bytes)).isEmpty());
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AI_LABEL0), QString::fromUtf16(u"T\u00B0\u0394:"));
}

TEST_F(DescriptionsWindowTest, TheButtonOpensAFileDialogAndReportsAFailureInABox)
{
    const QStringList before = Captions();
    // The empty path cancels the dialog, so this run only collects what it showed, and the
    // captions must stay as they were.
    const FileDialogSeen seen = ChooseThroughTheButton({});
    EXPECT_EQ(seen.filters, (QStringList{QStringLiteral("XML files (*.xml)"), QStringLiteral("All files (*.*)")}));
    EXPECT_EQ(seen.selectedFilter, QStringLiteral("XML files (*.xml)"));
    EXPECT_EQ(seen.directory, QDir::currentPath());
    EXPECT_TRUE(seen.existingOnly);
    EXPECT_EQ(Captions(), before);
    EXPECT_EQ(m_boxes.Count(), 1); // the file dialog alone

    ChooseThroughTheButton(kExample);
    EXPECT_EQ(m_dlg->ItemText(ids::IDC_AI_LABEL0), QStringLiteral("T1:"));
    EXPECT_TRUE(Tips().IsActive());
    // The count covers file dialogs as well as message boxes. Only the second file dialog was
    // added, so the successful load raised no box.
    EXPECT_EQ(m_boxes.Count(), 2);

    DescriptionXml xml;
    xml.counts["AnalogOut"] = 7;
    m_boxes.Clear();
    ChooseThroughTheButton(m_dir.File("seven.xml", xml.Text()));
    // Counted from zero after the Clear: the file dialog first, then the message box with the
    // failure, which is why the last one is examined.
    ASSERT_EQ(m_boxes.Count(), 2);
    const CaughtBox box = m_boxes.Last();
    EXPECT_TRUE(box.isMessageBox);
    EXPECT_EQ(box.text, QStringLiteral("Analog outputs section not found or wrong format"));
    EXPECT_EQ(box.detail, QStringLiteral("<AnalogOut> holds 7 channel elements; expected 8."));
    EXPECT_EQ(box.title, CBriskoApp::AppName());
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_FALSE(Tips().IsActive());
}

// Each kind of failure: the box keeps the fixed message and says what was wrong below it, as
// plain text (a root named "b" is no bold tag).
TEST_F(DescriptionsWindowTest, EveryKindOfFailureShowsItsFixedTextAndItsDetail)
{
    const auto file = [&](const char* name, const std::function<void(DescriptionXml&)>& change) {
        DescriptionXml xml;
        change(xml);
        return m_dir.File(name, xml.Text());
    };
    // The file dialog offers only files that exist; one that is there but cannot be read.
    const std::string fifo = m_dir.Path() + "/fifo.xml";
    // A fifo exists, so the file dialog accepts it, yet it is no regular file. The loader has to
    // refuse it by its type, since opening a fifo for reading can block until something writes to
    // it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* text;
        std::string detail;
    } cases[] = {
        {m_dir.File("csv.xml", "Name,Tip\n"), "Error opening specified file", "The file holds no XML element."},
        {m_dir.File("cut.xml", "<Brisko>\n  <DigIn>\n</Brisco>"), "Error opening specified file",
         "Line 3, column 10: '<DigIn> ... </Brisco>' is not well-formed."},
        {fifo, "Error opening specified file", fifo + ": not a regular file"},
        {file("root.xml", [](DescriptionXml& x) { x.root = "b"; }), "Wrong file format", "The root element is <b>; expected <Brisko>."},
        {file("digin.xml", [](DescriptionXml& x) { x.counts["DigIn"] = 49; }), "Digital inputs section not found or wrong format",
         "<DigIn> holds 49 channel elements; expected 48."},
        {file("twi.xml", [](DescriptionXml& x) { x.order.pop_back(); }), "TWI devices section not found or wrong format",
         "No <TwiDevices> element under <Brisko>; expected one with 4 channel elements."},
        {file("divide.xml", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value='0'"; }), "AODivide value not valid",
         "<AODivide Value=\"0\">: expected a whole number of 1 or more."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared for each case, so the count of two means this case's file dialog and its message
        // box.
        m_boxes.Clear();
        ChooseThroughTheButton(c.path);
        ASSERT_EQ(m_boxes.Count(), 2);
        const CaughtBox box = m_boxes.Last();
        EXPECT_EQ(box.text, QString::fromLatin1(c.text));
        EXPECT_EQ(box.detail, Q(c.detail));
        // As rich text, the <b> in the root element's detail would be taken as markup and vanish
        // from the message.
        EXPECT_EQ(m_detailFormat, Qt::PlainText);
        EXPECT_FALSE(Tips().IsActive());
    }
}

} // namespace
