// What the operator does reaches the board: analog outputs typed, slid, stepped to their
// limits; output port cells and "Invert"; "Set RTC". The real window on the virtual board.
#include "tests/app/live_fixture.h"

#include "controls/num_spin_ctrl.h"
#include "stack/core.h"

#include <QTest>

#include <climits>

using namespace livetest;

namespace {

// Each test starts connected and after the first poll, whose analog outputs the window has written
// back. Each analog output thus has a first write of 0 on record, which the tests must allow for.
class LiveOutputsTest : public LiveTest {
protected:
    void SetUp() override
    {
        Connect();
        ASSERT_TRUE(WaitFirstRun());
    }

    // Selecting all first makes the text replace the old one. The keys arrive one by one, so "100"
    // passes through 1 and 10, and the board may be sent those as well; look at the last write,
    // not at the count.
    void Type(int k, const QString& text)
    {
        QLineEdit* edit = Edit(k);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // True as soon as the newest write of id has that value: values on the way are passed over,
    // and one that is already there counts at once.
    bool WaitWrite(uint32_t id, uint32_t value)
    {
        return WaitUntil([&] { return LastWriteIs(id, value); });
    }
};

} // namespace

TEST_F(LiveOutputsTest, TypedNumberMovesTheSliderAndWritesTheRawValue)
{
    Type(0, QStringLiteral("100"));
    EXPECT_EQ(m_dlg->AoSlider(0)->value(), 100);
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 0), 0x0064));
    EXPECT_EQ(WriteSizeOfLast(VarId(IO_ANALOG_OUT, 0)), 2u);
    EXPECT_EQ(m_board->GetValue(VarId(IO_ANALOG_OUT, 0)), 100u);
}

TEST_F(LiveOutputsTest, EditTextConvertsAsAtoiWithin32Bits)
{
    // Text the digits-only box would not let a user type still comes in by code.
    const struct {
        const char* text;
        int slider;
        // The 16 bits the board gets. Above the range they are 0xFFFF, but below zero only the
        // slider stops at 0: the raw value is the low half, so -65535, which is 0xFFFF0001, gives
        // 0x0001.
        uint32_t raw;
    } cases[] = {
        {"  +42xyz", 42, 42},
        {"\t-1", 0, 0xFFFF},           // the two's-complement low half of -1
        {"-65535", 0, 0x0001},
        {"abc", 0, 0},
        {"", 0, 0},
        {"65535", 65535, 0xFFFF},
        {"65536", 65536, 0xFFFF},
        {"99999999999999999999", 65536, 0xFFFF}, // the 32-bit limit, still above the range
        {"-99999999999999999999", 0, 0x0000},    // INT32_MIN: low half 0
        {"-2147483647", 0, 0x0001},
        {"70000", 65536, 0xFFFF},
        {"1", 1, 1},
    };
    for (const auto& c : cases) {
        m_dlg->SetItemText(ids::IDC_AO_EDIT0 + 4, QString::fromLatin1(c.text));
        EXPECT_EQ(m_dlg->AoSlider(4)->value(), c.slider) << c.text;
        EXPECT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 4), c.raw)) << c.text;
    }
}

TEST_F(LiveOutputsTest, LargerDivisorScalesTheTextAndClampsAtFullScale)
{
    // The text times the divisor is the slider's position: 16384 * 4 = 65536 is just full scale,
    // 100 * 4 = 400, and 20000 * 4 = 80000 is held at 65536. Full scale goes out as 0xFFFF.
    m_dlg->SetAODivide(4);
    Type(3, QStringLiteral("16384"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 3), 0xFFFF));
    EXPECT_EQ(m_dlg->AoSlider(3)->value(), 65536);
    Type(3, QStringLiteral("100"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 3), 400));
    Type(3, QStringLiteral("20000"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 3), 0xFFFF));
    EXPECT_EQ(m_dlg->AoSlider(3)->value(), 65536);
    // A large divisor times a large number does not overflow.
    m_dlg->SetAODivide(INT_MAX);
    // 3 * 2147483647 is 6442450941, beyond 32 bits, and still ends at full scale.
    Type(3, QStringLiteral("3"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 3), 0xFFFF));
}

TEST_F(LiveOutputsTest, SliderDragShowsEditUnitsAndWritesTheRoundedPosition)
{
    m_dlg->SetAODivide(4);
    QSlider* slider = m_dlg->AoSlider(2);
    // The handle is held while it moves, as in a drag. 1001 / 4 gives 250 as a whole number, and
    // 250 * 4 = 1000 is where the slider settles.
    slider->setSliderDown(true);
    slider->setSliderPosition(1001);
    slider->setSliderDown(false);
    EXPECT_EQ(Edit(2)->text(), QStringLiteral("250"));
    EXPECT_EQ(slider->value(), 1000);
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 2), 1000));
    EXPECT_EQ(m_board->GetValue(VarId(IO_ANALOG_OUT, 2)), 1000u);
    // 0 is the write-back of the first poll; the unrounded 1001 must not have gone out.
    for (uint32_t v : WritesTo(VarId(IO_ANALOG_OUT, 2)))
        EXPECT_TRUE(v == 0 || v == 1000) << v;
}

TEST_F(LiveOutputsTest, SliderKeysNotifyLikeADrag)
{
    QSlider* slider = m_dlg->AoSlider(5);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(Edit(5)->text(), QStringLiteral("65536"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 5), 0xFFFF));
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(Edit(5)->text(), QStringLiteral("0"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 5), 0));
}

TEST_F(LiveOutputsTest, MaxAndMinSetTheLimitsOfTheRange)
{
    Click(ids::IDC_AO_MAX0 + 7);
    EXPECT_EQ(Edit(7)->text(), QStringLiteral("65536"));
    EXPECT_EQ(m_dlg->AoSlider(7)->value(), 65536);
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 7), 0xFFFF));
    Click(ids::IDC_AO_MIN0 + 7);
    EXPECT_EQ(Edit(7)->text(), QStringLiteral("0"));
    EXPECT_EQ(m_dlg->AoSlider(7)->value(), 0);
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 7), 0));
    // "Max" again writes again, though the text was 65536 before.
    Click(ids::IDC_AO_MAX0 + 7);
    const size_t before = WritesTo(VarId(IO_ANALOG_OUT, 7)).size();
    Click(ids::IDC_AO_MAX0 + 7);
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(IO_ANALOG_OUT, 7)).size() >= before + 1; }));
    EXPECT_TRUE(LastWriteIs(VarId(IO_ANALOG_OUT, 7), 0xFFFF));

    m_dlg->SetAODivide(3);
    Click(ids::IDC_AO_MAX0 + 1);
    // 65536 / 3 = 21845 as a whole number, and 21845 * 3 = 65535 is what goes out.
    EXPECT_EQ(Edit(1)->text(), QStringLiteral("21845"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 1), 65535));
}

TEST_F(LiveOutputsTest, SpinArrowStepsTheEditAndWrites)
{
    CNumSpinCtrl* spin = m_dlg->AoSpin(6);
    spin->StepBy(+1);
    EXPECT_EQ(Edit(6)->text(), QStringLiteral("64"));
    ASSERT_TRUE(WaitWrite(VarId(IO_ANALOG_OUT, 6), 64));
    EXPECT_EQ(m_dlg->AoSlider(6)->value(), 64);
}

TEST_F(LiveOutputsTest, CellClickWritesThePendingByteAndLightsOnConfirmation)
{
    CDigGate* gate = m_dlg->OutputGate(3);
    ASSERT_TRUE(WaitUntil([&] { return m_board->Stats().answersSent >= 5; }));
    QTest::mouseClick(gate, Qt::LeftButton, {}, gate->CellRect(0).center());
    // Nothing has come back yet: the cell waits for the board.
    EXPECT_EQ(gate->PendingByte(), 0x80);
    EXPECT_EQ(gate->ShownByte(), 0x00);
    EXPECT_EQ(RenderedByte(gate), 0x00);
    ASSERT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0x80; }));
    // A single write: unlike the analog outputs, a digital port is not written back after the
    // first poll.
    EXPECT_EQ(WritesTo(VarId(IO_DIG_OUT, 3)), std::vector<uint32_t>{0x80});
    EXPECT_EQ(WriteSizeOfLast(VarId(IO_DIG_OUT, 3)), 1u);
    EXPECT_EQ(RenderedByte(gate), 0x80);
    // The board wires its outputs back to its inputs.
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->InputGate(3)->ShownByte() == 0x80; }));
}

TEST_F(LiveOutputsTest, InvertWritesTheInvertedPendingByteEveryClick)
{
    ASSERT_TRUE(m_board->Set(VarId(IO_DIG_OUT, 0), 0x0F));
    CDigGate* gate = m_dlg->OutputGate(0);
    // A polled byte sets the pending cells as well as the shown ones, so the inversion starts from
    // 0x0F and gives 0xF0. An earlier click would invert the old byte.
    ASSERT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0x0F; }));
    Click(ids::kInvertBoxes[0]);
    ASSERT_TRUE(WaitWrite(VarId(IO_DIG_OUT, 0), 0xF0));
    ASSERT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0xF0; }));
    Click(ids::kInvertBoxes[0]);
    ASSERT_TRUE(WaitWrite(VarId(IO_DIG_OUT, 0), 0x0F));
    // The outer parentheses keep the macro from taking the comma between the values as the end of
    // its argument.
    EXPECT_EQ(WritesTo(VarId(IO_DIG_OUT, 0)), (std::vector<uint32_t>{0xF0, 0x0F}));
    ASSERT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0x0F; }));
    // Only the port of the box inverts.
    EXPECT_TRUE(WritesTo(VarId(IO_DIG_OUT, 1)).empty());
}

TEST_F(LiveOutputsTest, SetRtcSendsNowThenTheFixedTimeAlternately)
{
    // The button stays off until a time other than 0 has come from the board, and clicking a
    // disabled button does nothing.
    ASSERT_TRUE(WaitUntil([&] { return Item(ids::IDC_SET_RTC)->isEnabled(); }));
    const uint32_t before = LocalTimeSeconds();
    Click(ids::IDC_SET_RTC);
    const uint32_t after = LocalTimeSeconds();
    Click(ids::IDC_SET_RTC);
    Click(ids::IDC_SET_RTC);
    ASSERT_TRUE(WaitUntil([&] { return WritesTo(VarId(RTC_TIME)).size() >= 3; }));
    const std::vector<uint32_t> w = WritesTo(VarId(RTC_TIME));
    // The local time was taken just before and after the first click, so the first write must lie
    // between the two. The second is the fixed 01/01/09 12:00:00.
    EXPECT_GE(w[0], before);
    EXPECT_LE(w[0], after);
    EXPECT_EQ(w[1], 0x495CB040u);
    EXPECT_GE(w[2], before);
    EXPECT_EQ(WriteSizeOfLast(VarId(RTC_TIME)), 4u);
    for (const BoardWrite& bw : m_board->Stats().writes) {
        if (bw.id == VarId(RTC_TIME)) {
            EXPECT_EQ(bw.value.size(), 4u);
        }
    }
}

TEST(LiveOutputsOffline, WritesWhileDisconnectedGoNowhereAndChangeOnlyTheWindow)
{
    // Declared before the window, so the private tree is in place when the window is built and
    // goes only after it.
    PortTree ports;
    CBriskoDlg dlg;
    dlg.Build();
    dlg.OnInitDialog();
    dlg.show();
    dlg.SetItemText(ids::IDC_AO_EDIT0, QStringLiteral("500"));
    EXPECT_EQ(dlg.AoSlider(0)->value(), 500);
    dlg.OnDigOutRequest(nullptr, 0xFF);
    dlg.OnDigOutRequest(dlg.InputGate(0), 0xFF);
    OnDigOutRequest(dlg.OutputGate(1), 0x01);
    // -1 and 6 lie outside the output ports 0 to 5 and are ignored; only port 5 is inverted. Its
    // shown byte stays 0x00, as no board confirms.
    dlg.OnInvertPort(-1);
    dlg.OnInvertPort(6);
    dlg.OnInvertPort(5);
    EXPECT_EQ(dlg.OutputGate(5)->PendingByte(), 0xFF);
    EXPECT_EQ(dlg.OutputGate(5)->ShownByte(), 0x00);
    // 8, -1 and 9 are outside the analog outputs 0 to 7.
    dlg.OnAoSlider(8);
    dlg.OnAoMax(-1);
    dlg.OnAoEditChange(9);
    // Divisors below 1 count as 1.
    dlg.SetAODivide(0);
    dlg.OnAoMax(0);
    EXPECT_EQ(dlg.AoEdit(0)->text(), QStringLiteral("65536"));
    dlg.SetAODivide(-3);
    dlg.AoSlider(0)->setValue(500);
    dlg.OnAoSlider(0);
    EXPECT_EQ(dlg.AoEdit(0)->text(), QStringLiteral("500"));
    EXPECT_EQ(dlg.AoSlider(0)->value(), 500);
}
